/*
 * Reads finished books back into plain records: ZIP entries through libzip, XML through pugixml,
 * and the findings of epubcheck and MuPDF through child processes whose printed output is matched
 * line by line or by regular expression. read_epub ties the EPUB half together: the container
 * names the package document, which gives the manifest and spine, which in turn lead to the NCX
 * and navigation document. Links found on the way become ZIP entry names through resolve, and XML
 * names are compared without their namespace prefix. The archive is opened anew for each entry
 * read, so no open handle is shared between calls.
 */
#include "support/book_reading.hpp"

#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <pugixml.hpp>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "core/subprocess.hpp"
#include "image/image_size.hpp"
#include "support/temp_dir.hpp"

namespace pagelark::testing {

namespace fs = std::filesystem;

namespace {

// Because this does not return, the checks that call it need no return or else branch after them.
[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

// ---- ZIP ----

using ZipHandle = std::unique_ptr<zip_t, decltype(&zip_discard)>;

// A failed zip_open leaves no archive to ask for a message, just a numeric code, so the code is
// turned into text by way of a temporary zip_error_t. The text is copied into a string before
// zip_error_fini releases it.
ZipHandle open_zip(const fs::path& path) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (archive == nullptr) {
    zip_error_t details;
    zip_error_init_with_code(&details, error);
    const std::string message = zip_error_strerror(&details);
    zip_error_fini(&details);
    fail("cannot open " + path.string() + " as a ZIP: " + message);
  }
  // zip_discard closes the archive without writing anything back, so the book under test stays as
  // it was.
  return {archive, &zip_discard};
}

// ---- XML ----

std::string_view local_name(std::string_view name) {
  // "dc:title" gives "title", and a name without a colon comes back whole. The result is a view
  // into the caller's characters.
  const auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The descendants of `root` whose name without namespace prefix is `name`, in document order.
std::vector<pugi::xml_node> descendants_named(const pugi::xml_node& root, std::string_view name) {
  // pugixml visits the nodes depth first and calls for_each for the descendants but not for the
  // starting node, so `root` itself is not among the results. The nodes collected are handles into
  // the document, which has to outlive them.
  struct Collector : pugi::xml_tree_walker {
    std::string_view wanted;
    std::vector<pugi::xml_node> found;
    bool for_each(pugi::xml_node& node) override {
      if (node.type() == pugi::node_element && local_name(node.name()) == wanted) {
        found.push_back(node);
      }
      // Returning false would end the whole walk. Going on also finds matches nested in other
      // matches, such as a navPoint inside a navPoint.
      return true;
    }
  } collector;
  collector.wanted = name;
  // traverse is not a const member, so it is called on a copy. Copying an xml_node copies the
  // handle, not the tree.
  pugi::xml_node start = root;
  start.traverse(collector);
  return collector.found;
}

// Gives a null node when nothing matches. pugixml lets a null node be searched like an empty one,
// so lookups can be chained and a missing element ends as an empty string or list.
pugi::xml_node first_named(const pugi::xml_node& root, std::string_view name) {
  const auto found = descendants_named(root, name);
  return found.empty() ? pugi::xml_node{} : found.front();
}

// An attribute by local name, whatever its prefix ("epub:type", "opf:scheme").
std::string attribute(const pugi::xml_node& node, std::string_view name) {
  for (const auto& candidate : node.attributes()) {
    if (local_name(candidate.name()) == name) return candidate.value();
  }
  // A missing attribute and an empty one look the same to the caller.
  return {};
}

// All text below `node`, with runs of white space collapsed to one space and trimmed.
std::string text_of(const pugi::xml_node& node) {
  std::string raw;
  for (const auto& found : node.select_nodes(".//text()")) raw += found.node().value();
  std::string out;
  // A pending space is written just before the next visible character. " A \n B " therefore gives
  // "A B": the leading space is dropped because `out` is still empty, and the trailing one is
  // never written.
  bool space = false;
  for (const char c : raw) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      space = !out.empty();
    } else {
      if (space) out += ' ';
      out += c;
      space = false;
    }
  }
  return out;
}

// load_buffer makes its own copy of the text, so the document stays valid after `content` is gone.
// A missing entry already fails in zip_read.
pugi::xml_document parse(const fs::path& book, const std::string& entry) {
  const std::string content = zip_read(book, entry);
  pugi::xml_document document;
  const auto parsed = document.load_buffer(content.data(), content.size());
  if (!parsed)
    fail(entry + " in " + book.string() + " is not well-formed: " + parsed.description());
  return document;
}

// ---- EPUB paths ----

std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Two characters must follow the percent sign: "a%2" has one, so its "%" is copied as it
    // stands.
    if (text[i] == '%' && i + 2 < text.size()) {
      const std::string hex(text.substr(i + 1, 2));
      char* end = nullptr;
      const long value = std::strtol(hex.c_str(), &end, 16);
      // strtol must have used both characters. "%20" gives 32, a space, while "%2G" stops after
      // the 2 and stays as written.
      if (end == hex.c_str() + 2) {
        out += static_cast<char>(value);
        // Steps over the two digits; the loop's own increment steps over the percent sign.
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// The ZIP entry that `href`, written in the document stored at entry `from`, points to.
std::string resolve(const std::string& from, std::string_view href) {
  // The fragment is cut off before decoding, so a "%23" in a file name becomes "#" without being
  // taken for the start of a fragment. Without a "#", substr takes the whole href.
  const auto hash = href.find('#');
  const std::string target = percent_decoded(href.substr(0, hash));
  // A bare "#ch2" points into the document it is written in.
  if (target.empty()) return from;
  // The path is worked out on the text alone, without touching the disk. From "OEBPS/toc.ncx",
  // "Text/../Images/a%20b.jpg" gives "OEBPS/Images/a b.jpg", with forward slashes as ZIP entry
  // names have them.
  return (fs::path(from).parent_path() / target).lexically_normal().generic_string();
}

std::vector<TocEntry> read_ncx(const fs::path& book, const std::string& ncx_path) {
  const auto document = parse(book, ncx_path);
  std::vector<TocEntry> entries;
  for (const auto& point : descendants_named(document, "navPoint")) {
    TocEntry entry;
    // Takes the first navLabel below the point, which is its own as long as the label stands
    // before any nested navPoint.
    entry.label = text_of(first_named(first_named(point, "navLabel"), "text"));
    // The point's own content, not one of a nested point's.
    for (const auto& child : point.children()) {
      if (local_name(child.name()) == "content") entry.src = attribute(child, "src");
    }
    entry.path = resolve(ncx_path, entry.src);
    // Depth starts at 1 and grows by one for each enclosing navPoint, so a point inside two others
    // gets 3. The climb ends at the null parent above the document node.
    for (auto parent = point.parent(); !parent.empty(); parent = parent.parent()) {
      if (local_name(parent.name()) == "navPoint") ++entry.depth;
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Compares whole words of a white-space separated list: "toc" is found in "toc landmarks", but
// "nav" is not found in "navigation".
bool has_token(const std::string& list, std::string_view token) {
  std::istringstream words(list);
  std::string word;
  while (words >> word) {
    if (word == token) return true;
  }
  return false;
}

// A navigation document may hold several nav elements, such as landmarks or a page list. The first
// one typed "toc" is chosen, and just the links below it are collected.
std::vector<TocEntry> read_nav(const fs::path& book, const std::string& nav_path) {
  const auto document = parse(book, nav_path);
  pugi::xml_node toc;
  for (const auto& nav : descendants_named(document, "nav")) {
    if (has_token(attribute(nav, "type"), "toc")) {
      toc = nav;
      break;
    }
  }
  // read_epub comes here when the manifest declares a navigation document, so a missing toc is an
  // error and not an empty result.
  if (!toc) fail(nav_path + " in " + book.string() + " has no toc nav");
  std::vector<TocEntry> entries;
  for (const auto& link : descendants_named(toc, "a")) {
    TocEntry entry;
    entry.label = text_of(link);
    entry.src = attribute(link, "href");
    entry.path = resolve(nav_path, entry.src);
    for (auto parent = link.parent(); !parent.empty() && parent != toc; parent = parent.parent()) {
      if (local_name(parent.name()) == "ol") ++entry.depth;
    }
    entry.depth = std::max(1, entry.depth);
    entries.push_back(std::move(entry));
  }
  return entries;
}

// ---- epubcheck ----

int count_lines_starting(const std::string& text, std::string_view prefix) {
  int count = 0;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // The prefix has to open the line; the same word further along in a message does not count.
    if (line.starts_with(prefix)) ++count;
  }
  return count;
}

// Asks MuPDF for every page's bounds. The first branch is the scripting interface of MuPDF
// 1.22 and later, the second that of earlier releases.
constexpr const char* kPageSizesScript = R"(
var doc = (typeof Document.openDocument === "function") ? Document.openDocument(scriptArgs[0])
                                                         : new Document(scriptArgs[0]);
if (doc.needsPassword()) throw new Error("the document needs a password");
var count = doc.countPages();
for (var i = 0; i < count; ++i) {
  var page = doc.loadPage(i);
  var b = (typeof page.getBounds === "function") ? page.getBounds() : page.bound();
  print("page " + (b[2] - b[0]) + " " + (b[3] - b[1]));
}
print("pages " + count);
)";

}  // namespace

std::vector<ZipEntry> zip_entries(const fs::path& zip) {
  const auto archive = open_zip(zip);
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  std::vector<ZipEntry> entries;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(i), 0, &stat) != 0) {
      fail("cannot read entry " + std::to_string(i) + " of " + zip.string());
    }
    // stat.name belongs to the open archive, so it is copied into the entry's string while
    // `archive` is still alive.
    entries.push_back({stat.name, stat.comp_method, stat.size, stat.comp_size});
  }
  return entries;
}

std::string zip_read(const fs::path& zip, const std::string& name) {
  const auto archive = open_zip(zip);
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat(archive.get(), name.c_str(), 0, &stat) != 0) {
    fail(zip.string() + " has no entry " + name);
  }
  // Opening by the index just found reads the very entry whose size was reported, without a second
  // search by name.
  zip_file_t* file = zip_fopen_index(archive.get(), stat.index, 0);
  if (file == nullptr) fail("cannot open " + name + " in " + zip.string());
  std::string content(stat.size, '\0');
  const zip_int64_t read = zip_fread(file, content.data(), content.size());
  // Closed before the result is checked, since fail throws and would skip the close.
  zip_fclose(file);
  // zip_fread gives -1 on an error. A count short of the uncompressed size is also refused, so a
  // partly read entry is not returned.
  if (read < 0 || static_cast<zip_uint64_t>(read) != stat.size) {
    fail("cannot read " + name + " in " + zip.string());
  }
  return content;
}

bool epubcheck_available() { return find_program("java") && find_program("epubcheck"); }

// Problems in the book are handed back in the result, even when the exit status is not zero. An
// exception here means that epubcheck or java could not be found.
EpubcheckResult epubcheck(const fs::path& book) {
  const auto jar = find_program("epubcheck");
  if (!jar) fail("epubcheck is not installed (Debian package epubcheck)");
  const auto run = subprocess_run({"java", "-jar", *jar, book.string()});
  if (run.program_not_found) fail("java is not installed");
  EpubcheckResult result;
  result.status = run.returncode;
  result.output = run.output;
  // The plural "s" is optional: "Messages: 0 fatals / 2 errors / 1 warning" gives 0, 2 and 1.
  static const std::regex summary(R"(Messages: (\d+) fatals? / (\d+) errors? / (\d+) warnings?)");
  std::smatch match;
  if (std::regex_search(run.output, match, summary)) {
    result.fatals = std::stoi(match[1]);
    result.errors = std::stoi(match[2]);
    result.warnings = std::stoi(match[3]);
  } else {
    result.fatals = count_lines_starting(run.output, "FATAL");
    result.errors = count_lines_starting(run.output, "ERROR");
    result.warnings = count_lines_starting(run.output, "WARNING");
  }
  return result;
}

// The pointer leads into `manifest`, so it is good only while this Epub lives and its manifest is
// not changed. With duplicate ids the first item wins.
const ManifestItem* Epub::item(std::string_view id) const {
  for (const auto& candidate : manifest) {
    if (candidate.id == id) return &candidate;
  }
  return nullptr;
}

std::string Epub::meta_value(std::string_view key) const {
  for (const auto& [name, value] : meta) {
    if (name == key) return value;
  }
  return {};
}

// The pointers come from item() and have the same lifetime, so keep the Epub in a variable while
// using them.
std::vector<const ManifestItem*> Epub::spine_items() const {
  std::vector<const ManifestItem*> items;
  for (const auto& itemref : spine) {
    const ManifestItem* found = item(itemref.idref);
    if (found == nullptr)
      fail("the spine names " + itemref.idref + ", which is not in the manifest");
    items.push_back(found);
  }
  return items;
}

Epub read_epub(const fs::path& book) {
  Epub epub;
  const auto container = parse(book, "META-INF/container.xml");
  // With several rootfile elements, the first one is the package that is read.
  epub.opf_path = attribute(first_named(container, "rootfile"), "full-path");
  if (epub.opf_path.empty()) fail(book.string() + " names no package document");

  // `package`, `metadata` and `spine` below are handles into this document, so it must stay in
  // scope to the end of the function.
  const auto package_document = parse(book, epub.opf_path);
  const auto package = first_named(package_document, "package");
  epub.version = attribute(package, "version");
  const auto metadata = first_named(package, "metadata");
  epub.title = text_of(first_named(metadata, "title"));
  epub.language = text_of(first_named(metadata, "language"));
  for (const auto& meta : descendants_named(metadata, "meta")) {
    // A property attribute marks the EPUB 3 form, whose value is the element's text. Without one,
    // the EPUB 2 form with its name and content attributes is assumed.
    const std::string property = attribute(meta, "property");
    if (!property.empty()) {
      epub.meta.emplace_back(property, text_of(meta));
    } else {
      epub.meta.emplace_back(attribute(meta, "name"), attribute(meta, "content"));
    }
  }

  for (const auto& node : descendants_named(first_named(package, "manifest"), "item")) {
    ManifestItem item{attribute(node, "id"),
                      attribute(node, "href"),
                      attribute(node, "media-type"),
                      attribute(node, "properties"),
                      {}};
    // Manifest links are relative to the package document, not to the root of the archive.
    item.path = resolve(epub.opf_path, item.href);
    if (epub.nav_path.empty() && has_token(item.properties, "nav")) epub.nav_path = item.path;
    epub.manifest.push_back(std::move(item));
  }

  const auto spine = first_named(package, "spine");
  epub.spine_toc = attribute(spine, "toc");
  epub.page_progression_direction = attribute(spine, "page-progression-direction");
  for (const auto& node : descendants_named(spine, "itemref")) {
    // An itemref without a linear attribute counts as linear; just the value "no" turns it off.
    epub.spine.push_back({attribute(node, "idref"), attribute(node, "properties"),
                          attribute(node, "linear") != "no"});
  }

  // The manifest must be complete by now, as `ncx` points into it and a later push_back could move
  // the items.
  const ManifestItem* ncx = epub.item(epub.spine_toc);
  if (ncx == nullptr) {
    // When the spine's toc attribute names no item, the NCX is looked for by media type. The loop
    // runs to the end, so the last item of that type is used.
    for (const auto& item : epub.manifest) {
      if (item.media_type == "application/x-dtbncx+xml") ncx = &item;
    }
  }
  if (ncx != nullptr) {
    epub.ncx_path = ncx->path;
    epub.ncx = read_ncx(book, epub.ncx_path);
  }
  if (!epub.nav_path.empty()) epub.nav = read_nav(book, epub.nav_path);
  return epub;
}

std::pair<int, int> pixel_size(std::string_view encoded) {
  return image::image_size({reinterpret_cast<const std::uint8_t*>(encoded.data()), encoded.size()});
}

std::pair<int, int> file_pixel_size(const fs::path& image) { return image::read_image_size(image); }

// mutool runs a small script that prints one "page W H" line for each page and a closing "pages N"
// line. The temporary directory holding the script is declared first, so it is still there while
// mutool runs.
std::vector<PdfPageSize> pdf_page_sizes(const fs::path& pdf) {
  const TempDir scratch;
  const auto script = scratch.write("page-sizes.js", kPageSizesScript);
  const auto run = subprocess_run({"mutool", "run", script.string(), pdf.string()});
  if (run.program_not_found) fail("mutool is not installed (Debian package mupdf-tools)");
  if (run.returncode != 0) fail("mutool cannot measure " + pdf.string() + ": " + run.output);

  // MuPDF's warnings are mixed in; only the script's own lines count.
  static const std::regex page_line(R"(^page ([0-9.eE+-]+) ([0-9.eE+-]+)$)");
  static const std::regex count_line(R"(^pages (\d+)$)");
  std::vector<PdfPageSize> pages;
  bool complete = false;
  std::istringstream lines(run.output);
  std::string line;
  std::smatch match;
  while (std::getline(lines, line)) {
    if (std::regex_match(line, match, page_line)) {
      pages.push_back({std::stod(match[1]), std::stod(match[2])});
    } else if (std::regex_match(line, match, count_line)) {
      // The closing count must equal the pages read so far. "pages 3" after two page lines leaves
      // this false, as does output that breaks off before the count, and both fail below instead
      // of giving a short list.
      complete = std::stoul(match[1]) == pages.size();
    }
  }
  if (!complete) fail("unexpected output of mutool for " + pdf.string() + ": " + run.output);
  return pages;
}

}  // namespace pagelark::testing
