/*
 * Reads and writes comic metadata and works out the title, authors, chapters and series data of a
 * book. MetadataParser loads ComicInfo.xml from a plain file or from inside an archive into an XML
 * tree, and parseXML copies the known fields into `data`. Saving runs the other way:
 * update_document puts `data` back into the same tree, so that elements it does not know survive,
 * and serialize turns the tree into text. getMetadata uses the parser on an extracted folder, then
 * fills gaps from the PDF or EPUB the book came from.
 */
#include "sources/metadata.hpp"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <utility>

#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"
#include "sources/comic_archive.hpp"
#include "sources/epub_info.hpp"
#include "sources/pdf_source.hpp"

namespace pagelark {

namespace fs = std::filesystem;

// Holds the loaded tree between parsing and saving. A null rawdata_ means no XML was loaded;
// reading then yields empty fields, and saving starts a new tree.
struct MetadataParser::Document {
  pugi::xml_document xml;
};

namespace {

// Comments, processing instructions and white space are kept so that a loaded document is
// written back as it was apart from the fields that changed.
constexpr unsigned int PARSE_OPTIONS = pugi::parse_default | pugi::parse_ws_pcdata |
                                       pugi::parse_comments | pugi::parse_pi |
                                       pugi::parse_declaration | pugi::parse_doctype;

constexpr const char* XSD_NAMESPACE = "http://www.w3.org/2001/XMLSchema";
constexpr const char* XSI_NAMESPACE = "http://www.w3.org/2001/XMLSchema-instance";

// The comparison is case-sensitive, so callers that accept ".PDF" lower the text first. The size
// test comes first because the subtraction would wrap around for a text shorter than the suffix.
bool ends_with(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Texts written by the metadata editor hold "&", "<" and ">" escaped once more than XML needs;
// undo that extra level.
std::string unescape(std::string text) {
  text = replace_all(std::move(text), "&lt;", "<");
  text = replace_all(std::move(text), "&gt;", ">");
  // Has to come last: "&amp;lt;" then becomes "&lt;", one level less. Done first, it would produce
  // an "&lt;" that the earlier replacement would turn into "<", removing two levels.
  text = replace_all(std::move(text), "&amp;", "&");
  return text;
}

// The first element named `name` anywhere in the document, in document order.
pugi::xml_node find_element(const pugi::xml_document& document, const char* name) {
  return document.find_node([name](pugi::xml_node node) {
    return node.type() == pugi::node_element && std::string_view(node.name()) == name;
  });
}

// A null node gives an empty string, so a missing element and an empty one read the same.
std::string element_text(pugi::xml_node node) { return node.text().get(); }

// Splits on comma and space, unescaping each name after the split. The set drops duplicates and
// sorts, so "Bob, Ann, Bob" gives Ann, Bob; the order in the file is not kept. Empty text gives an
// empty list, not a list with one empty name.
std::vector<std::string> split_people(const std::string& text) {
  std::set<std::string> names;
  if (!text.empty()) {
    std::size_t start = 0;
    while (true) {
      const std::size_t separator = text.find(", ", start);
      // For the last name `separator` is npos, and substr cuts the oversized length down to the
      // end of the text.
      names.insert(unescape(text.substr(start, separator - start)));
      if (separator == std::string::npos) break;
      start = separator + 2;
    }
  }
  return {names.begin(), names.end()};
}

// Accepts an optional sign and decimal digits with white space around them: " +12 " gives 12,
// while "", "-", "1.5" and "3a" give nothing. The digits are checked by hand because stoi alone
// would read "3a" as 3.
std::optional<int> whole_number(std::string text) {
  const auto not_space = [](unsigned char c) { return !std::isspace(c); };
  text.erase(text.begin(), std::find_if(text.begin(), text.end(), not_space));
  text.erase(std::find_if(text.rbegin(), text.rend(), not_space).base(), text.end());
  std::size_t digits = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
  if (digits == text.size()) return std::nullopt;
  for (std::size_t i = digits; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  }
  try {
    return std::stoi(text);
  } catch (const std::out_of_range&) {
    // All digits, but too large for an int.
    return std::nullopt;
  }
}

// The inverse of split_people for names that do not themselves contain the separator; an empty
// list gives an empty string, which update_document treats as a field to remove.
std::string join_people(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

void write_escaped(std::string& out, std::string_view text) {
  append_xml_escaped(out, text, false);
}

// Writes `node` without added indentation; elements without content close themselves.
void write_node(std::string& out, pugi::xml_node node) {
  switch (node.type()) {
    case pugi::node_element: {
      out += '<';
      out += node.name();
      for (const auto attribute : node.attributes()) {
        out += ' ';
        out += attribute.name();
        out += "=\"";
        write_escaped(out, attribute.value());
        out += '"';
      }
      // An element written as an open and close pair with nothing between comes out in the short
      // form, <Page></Page> as <Page/>.
      if (!node.first_child()) {
        out += "/>";
        break;
      }
      out += '>';
      for (const auto child : node.children()) write_node(out, child);
      out += "</";
      out += node.name();
      out += '>';
      break;
    }
    // The parser has decoded entities in text and attribute values, so these are escaped again on
    // output. CDATA, comments and instructions were never decoded and go out as they are.
    case pugi::node_pcdata: write_escaped(out, node.value()); break;
    case pugi::node_cdata:
      out += "<![CDATA[";
      out += node.value();
      out += "]]>";
      break;
    case pugi::node_comment:
      out += "<!--";
      out += node.value();
      out += "-->";
      break;
    case pugi::node_pi:
      out += "<?";
      out += node.name();
      if (*node.value() != '\0') {
        out += ' ';
        out += node.value();
      }
      out += "?>";
      break;
    case pugi::node_doctype:
      out += "<!DOCTYPE ";
      out += node.value();
      out += '>';
      break;
    default: break;  // the declaration is written by the caller
  }
}

// Written beside the file and renamed over it, so that a failed write never leaves half a file.
void write_file_replacing(const fs::path& path, const std::string& content) {
  // The suffix is added to the full path, which keeps the temporary file in the same folder, so
  // the rename need not cross file systems.
  const fs::path temporary = path.string() + ".tav-tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << content;
    // Flushing brings out buffered write errors before the rename; a stream that failed to open is
    // caught here too. The enclosing block then closes the file before it is renamed.
    if (!out.flush()) {
      std::error_code ec;
      fs::remove(temporary, ec);
      throw io_failure("Cannot write " + path.string());
    }
  }
  std::error_code ec;
  fs::rename(temporary, path, ec);
  if (ec) {
    fs::remove(temporary, ec);
    throw io_failure("Cannot write " + path.string());
  }
}

}  // namespace

// A path ending in ".xml" may name a file that does not exist yet: `data` stays empty and saveXML
// creates it. Malformed XML throws there, whereas an archive without usable ComicInfo.xml just
// leaves rawdata_ null. I/O failures from the archive become user warnings; failures of other
// kinds pass through unchanged.
MetadataParser::MetadataParser(std::string path) : source(std::move(path)) {
  if (ends_with(source, ".xml")) {
    std::error_code ec;
    if (!fs::exists(source, ec)) return;
    auto document = std::make_unique<Document>();
    const auto result = document->xml.load_file(source.c_str(), PARSE_OPTIONS);
    if (!result) {
      throw general_failure("ComicInfo.xml is not well-formed XML: " +
                            std::string(result.description()));
    }
    rawdata_ = std::move(document);
  } else {
    try {
      ComicArchive archive(source);
      if (const auto xml = archive.extractMetadata()) {
        auto document = std::make_unique<Document>();
        if (document->xml.load_buffer(xml->data(), xml->size(), PARSE_OPTIONS)) {
          rawdata_ = std::move(document);
        }
      }
      format = archive.type();
    } catch (const Failure& failure) {
      if (failure.kind() != FailureKind::Io) throw;
      throw user_warning(failure.what());
    }
  }
  parseXML();
}

// Defined here because destroying the tree needs the complete Document type.
MetadataParser::~MetadataParser() = default;

void MetadataParser::parseXML() {
  const auto read = [&](const char* name, bool unescaped) {
    const auto node = rawdata_ ? find_element(rawdata_->xml, name) : pugi::xml_node();
    const std::string text = element_text(node);
    return unescaped ? unescape(text) : text;
  };
  data.Series = read("Series", true);
  data.Volume = read("Volume", false);
  data.Number = read("Number", false);
  // People are read still escaped because split_people unescapes each name; doing it in both
  // places would remove two levels.
  data.Writers = split_people(read("Writer", false));
  data.Pencillers = split_people(read("Penciller", false));
  data.Inkers = split_people(read("Inker", false));
  data.Colorists = split_people(read("Colorist", false));
  data.Summary = read("Summary", true);
  data.Title = read("Title", true);
  data.Bookmarks.clear();
  if (!rawdata_) return;
  // Only pages carrying both attributes count as bookmarks. An Image that is not a whole number
  // throws rather than being skipped.
  for (const auto& found : rawdata_->xml.select_nodes("//Page[@Image and @Bookmark]")) {
    const auto page = found.node();
    const auto image = whole_number(page.attribute("Image").value());
    if (!image) {
      throw general_failure("ComicInfo.xml has a Page whose Image is not a whole number: " +
                            std::string(page.attribute("Image").value()));
    }
    data.Bookmarks.emplace_back(*image, page.attribute("Bookmark").value());
  }
}

// Brings the tree in line with `data`. A filled field replaces its element's content or is
// appended under the root, and an empty one removes its element. Bookmarks are not among the rows,
// so Page elements stay as loaded.
void MetadataParser::update_document() {
  const std::vector<std::pair<const char*, std::string>> rows = {
      {"Series", data.Series},
      {"Volume", data.Volume},
      {"Number", data.Number},
      {"Writer", join_people(data.Writers)},
      {"Penciller", join_people(data.Pencillers)},
      {"Inker", join_people(data.Inkers)},
      {"Colorist", join_people(data.Colorists)},
      {"Summary", data.Summary},
      {"Title", data.Title},
  };
  if (!rawdata_) {
    rawdata_ = std::make_unique<Document>();
    auto root = rawdata_->xml.append_child("ComicInfo");
    root.append_attribute("xmlns:xsd") = XSD_NAMESPACE;
    root.append_attribute("xmlns:xsi") = XSI_NAMESPACE;
  }
  auto root = find_element(rawdata_->xml, "ComicInfo");
  if (!root) throw general_failure("ComicInfo.xml has no ComicInfo element; it cannot be saved.");
  for (const auto& [name, value] : rows) {
    auto element = find_element(rawdata_->xml, name);
    if (element) {
      if (value.empty()) {
        element.parent().remove_child(element);
      } else {
        while (element.first_child()) element.remove_child(element.first_child());
        // The old children are removed first, since setting the text would replace only one text
        // node and leave other content beside it.
        element.text().set(value.c_str());
      }
    } else if (!value.empty()) {
      root.append_child(name).text().set(value.c_str());
    }
  }
}

std::string MetadataParser::serialize() {
  update_document();
  // The declaration is written fresh here, and write_node skips the loaded one, so the output has
  // exactly one.
  std::string out = R"(<?xml version="1.0" encoding="utf-8"?>)";
  for (const auto child : rawdata_->xml.children()) write_node(out, child);
  return out;
}

void MetadataParser::saveXML() {
  const std::string xml = serialize();
  if (ends_with(source, ".xml")) {
    write_file_replacing(source, xml);
    return;
  }
  const TempFolder folder = make_temp_folder("TAV-", system_temp_dir());
  // addFile stores a file under its own name, so the temporary file must be called ComicInfo.xml
  // to replace the archive's entry.
  const fs::path file = folder.path() / "ComicInfo.xml";
  write_file_replacing(file, xml);
  try {
    ComicArchive(source).addFile(file.string());
  } catch (const Failure& failure) {
    if (failure.kind() != FailureKind::Io) throw;
    throw user_warning(failure.what());
  }
}

// Zeros go after a sign, and the sign counts towards the width: "7" at width 3 gives "007" and
// "-5" gives "-05". Longer text is returned whole, never cut.
std::string zero_pad(const std::string& text, std::size_t width) {
  if (text.size() >= width) return text;
  const std::size_t sign = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
  return text.substr(0, sign) + std::string(width - text.size(), '0') + text.substr(sign);
}

void getMetadata(const std::string& path, const std::string& originalpath,
                 ConversionOptions& options) {
  options.comicinfo_chapters.clear();
  options.comicinfo_xml.reset();
  options.summary.clear();
  options.volume.clear();
  options.number.clear();
  options.series.clear();
  std::string title_suffix;

  fs::path source(originalpath);
  // A path with a trailing slash has no file name, so "books/Saga/" is reduced to "books/Saga"
  // first. A folder then keeps its full name, as "Saga Vol. 1" would lose ". 1" if treated like a
  // file extension.
  if (!source.has_filename()) source = source.parent_path();
  std::error_code source_ec;
  const std::string source_name =
      fs::is_directory(source, source_ec) ? source.filename().string() : source.stem().string();
  bool default_title = false;
  if (options.title == "defaulttitle") {
    options.title = source_name;
    default_title = true;
  }
  bool comicinfo_title = false;
  bool comicinfo_authors = false;
  bool default_author = false;
  if (options.author == "defaultauthor") {
    options.authors = {"Pagelark"};
    default_author = true;
  } else {
    options.authors = {options.author};
  }

  const fs::path xml = fs::path(path) / "ComicInfo.xml";
  std::error_code ec;
  if (fs::exists(xml, ec)) {
    std::unique_ptr<MetadataParser> parser;
    try {
      parser = std::make_unique<MetadataParser>(xml.string());
    } catch (const std::exception&) {
      // An unreadable ComicInfo.xml is dropped; the book is made without its metadata.
      fs::remove(xml, ec);
      return;
    }
    const ComicInfoData& info = parser->data;
    // Asked for the ComicInfo title but it has none: the title the series data gives, as
    // without the option. A book is never left without a title.
    if (options.metadatatitle == 2 && !info.Title.empty()) {
      options.title = info.Title;
      comicinfo_title = true;
    } else if (default_title) {
      // Records whether ComicInfo adds anything to the title; if it does, a document title cannot
      // replace it below unless `metadatatitle` is set.
      comicinfo_title = !info.Series.empty() || !info.Volume.empty() || !info.Number.empty() ||
                        (options.metadatatitle == 1 && !info.Title.empty());
      // Series "Saga", volume 3, number 7 and title "Home" give "Saga Vol. 03 #007: Home" when
      // `metadatatitle` is 1. Without a series, the suffixes follow the source name.
      if (!info.Series.empty()) options.title = info.Series;
      if (!info.Volume.empty()) {
        title_suffix += " Vol. " + zero_pad(info.Volume, 2);
        options.volume = info.Volume;
      }
      if (!info.Number.empty()) {
        title_suffix += " #" + zero_pad(info.Number, 3);
        options.number = info.Number;
      }
      if (options.metadatatitle == 1 && !info.Title.empty()) title_suffix += ": " + info.Title;
      options.title += title_suffix;
    }
    if (default_author) {
      // The set merges the four roles, so someone who both writes and inks is listed once, and the
      // authors come out in alphabetical order.
      std::set<std::string> people;
      for (const auto* list : {&info.Writers, &info.Pencillers, &info.Inkers, &info.Colorists}) {
        people.insert(list->begin(), list->end());
      }
      options.authors.assign(people.begin(), people.end());
      comicinfo_authors = !options.authors.empty();
      if (options.authors.empty()) options.authors = {"Pagelark"};
    }
    if (!info.Bookmarks.empty()) options.comicinfo_chapters = info.Bookmarks;
    if (!info.Summary.empty()) options.summary = info.Summary;
    if (!info.Series.empty()) options.series = info.Series;
    if (options.keepcomicinfo != 0 && options.format == "CBZ") {
      // Takes the file's bytes as they are, not the parsed tree, and must do so before the file is
      // removed below.
      std::ifstream in(xml, std::ios::binary);
      options.comicinfo_xml = std::string(std::istreambuf_iterator<char>(in), {});
    }
    // `info` refers into the parser and must not be used after this point.
    parser.reset();
    fs::remove(xml, ec);
  }

  // What the source document says of itself counts where ComicInfo said nothing: its title
  // replaces the file name, its authors the placeholder, its outline gives the chapters.
  // With `metadatatitle` the document's title wins over everything else.
  std::string document_title;
  std::vector<std::string> document_authors;
  // The outline serves as chapters only when ComicInfo gave no bookmarks.
  if (ends_with(ascii_lower(originalpath), ".pdf")) {
    PdfDocumentInfo info = read_pdf_info(originalpath);
    document_title = std::move(info.title);
    if (!info.author.empty()) document_authors = {info.author};
    if (options.comicinfo_chapters.empty()) options.comicinfo_chapters = std::move(info.outline);
  } else if (ends_with(ascii_lower(originalpath), ".epub")) {
    EpubDocumentInfo info = read_epub_info(originalpath);
    document_title = std::move(info.title);
    document_authors = std::move(info.authors);
  }
  if (!trim(document_title).empty() &&
      (options.metadatatitle != 0 || (default_title && !comicinfo_title))) {
    options.title = document_title;
  }
  // Authors the caller named are kept; the document's replace only the placeholder, and only when
  // ComicInfo listed nobody.
  if (default_author && !comicinfo_authors && !document_authors.empty()) {
    options.authors = std::move(document_authors);
  }
  // Readers show an empty title as a nameless book, and EPUB forbids it.
  if (trim(options.title).empty())
    options.title = trim(source_name).empty() ? "Untitled" : source_name;
}

}  // namespace pagelark
