/*
 * Converts an EPUB into one MOBI file that holds the book twice: a MOBI 6 part with the page
 * images only, and a KF8 part with the full page documents, which shares the images of the first.
 * read_epub_book loads the whole book into memory, mobi_records lays out all records, and
 * write_mobi saves them through a partial file. Each part's header record is built after the rest
 * of that part, since it stores record numbers known only then. Content that cannot be carried
 * over stops the conversion with a user_warning.
 */
#include "writers/mobi_writer.hpp"

#include <pugixml.hpp>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>

#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"
#include "core/zip_reader.hpp"
#include "writers/mobi_format.hpp"

namespace pagelark {

namespace {

using mobi::Bytes;
using mobi::NULL_INDEX;

// Written into the header record too, so the split in text_records and the declared size stay
// equal.
constexpr std::size_t TEXT_RECORD_SIZE = 4096;
// Counted from the "MOBI" mark at byte 16, so the header ends at byte 280; the last field set in
// header_record, at 0x110, ends at 276.
constexpr std::uint32_t MOBI_HEADER_LENGTH = 264;
constexpr std::size_t HEADER_RECORD_PADDING = 8192;  // room for later EXTH edits in place

// Two fixed records every Kindle book carries; their content is not read by readers.
Bytes flis_record() {
  Bytes out = "FLIS";
  for (const std::uint32_t v : {8U, 0x00410000U, 0U, NULL_INDEX, 0x00010003U, 3U, 1U, NULL_INDEX}) {
    mobi::put32(out, v);
  }
  return out;
}

// `text_length` must be the length of the same text whose size goes into that part's header
// record.
Bytes fcis_record(std::size_t text_length) {
  Bytes out = "FCIS";
  for (const std::uint32_t v : {0x14U, 0x10U, 1U, 0U, static_cast<std::uint32_t>(text_length), 0U,
                                0x20U, 8U, 0x00010001U, 0U}) {
    mobi::put32(out, v);
  }
  return out;
}

// --- reading the EPUB --------------------------------------------------------------------------

std::string read_member(const ZipReader& zip, const std::string& name) {
  ZipReader::Read read = zip.read(name);
  if (!read.data) throw user_warning("The EPUB has no readable " + name + ": " + read.error);
  return std::move(*read.data);
}

// load_buffer keeps its own copy of the text, so callers may pass a temporary and use the document
// afterwards.
pugi::xml_document parse(const std::string& text, const std::string& name) {
  pugi::xml_document document;
  if (!document.load_buffer(text.data(), text.size())) {
    throw user_warning("The EPUB's " + name + " is not well-formed XML.");
  }
  return document;
}

// A member path from a reference inside the member `from` (relative to its folder); fragments
// and queries dropped.
std::string resolve(const std::string& from, const std::string& href) {
  // From "OEBPS/Text/a.xhtml", "../Images/1.jpg#x" becomes "OEBPS/Images/1.jpg". The path is
  // worked out as text only, so that it compares equal to the manifest paths resolved the same
  // way.
  std::string target = href.substr(0, href.find_first_of("#?"));
  const fs::path base = fs::path(from).parent_path();
  return (base / target).lexically_normal().generic_string();
}

// Elements by local name, whatever namespace prefix the document uses.
bool is(const pugi::xml_node& node, const char* local) {
  const std::string name = node.name();
  const auto colon = name.find(':');
  return (colon == std::string::npos ? name : name.substr(colon + 1)) == local;
}

// Gives a null node when nothing matches; pugixml answers queries on such a node with empty
// values, so calls can be chained without checks.
pugi::xml_node child(const pugi::xml_node& parent, const char* local) {
  for (const auto& node : parent.children()) {
    if (is(node, local)) return node;
  }
  return {};
}

// Walks depth first and stores each point before its children, so a parent's index is always lower
// than those of its children. `up` is the parent's index in `toc`, -1 at the top level.
void read_toc(const pugi::xml_node& parent, const std::string& ncx_path, int depth, int up,
              std::vector<EpubBook::TocEntry>& toc) {
  for (const auto& point : parent.children()) {
    if (!is(point, "navPoint")) continue;
    EpubBook::TocEntry entry;
    entry.label = child(child(point, "navLabel"), "text").text().get();
    entry.path = resolve(ncx_path, child(point, "content").attribute("src").value());
    entry.depth = depth;
    entry.parent = up;
    toc.push_back(entry);
    // The point just added is the last element at this moment, so its index is size - 1; the call
    // below appends its children after it.
    read_toc(point, ncx_path, depth + 1, static_cast<int>(toc.size()) - 1, toc);
  }
}

bool shown_by_kindles(const std::string& media_type) {
  return media_type == "image/jpeg" || media_type == "image/png" || media_type == "image/gif";
}

// --- the KF8 text ------------------------------------------------------------------------------

// Points every image and stylesheet reference of a page document at the KF8 resource or flow.
std::string kindle_references(const EpubBook& book, const EpubBook::Page& page,
                              const std::map<std::string, std::size_t>& image_numbers) {
  // `pos` marks the start of the text not yet copied. Each round finds the nearer of the two
  // attributes, copies up to its value and writes the replacement, so everything else in the page
  // stays byte for byte.
  std::string out;
  std::size_t pos = 0;
  const std::string& text = page.xhtml;
  while (true) {
    std::size_t found = std::string::npos;
    std::size_t value_start = 0;
    for (const char* attribute : {" src=", " href="}) {
      const std::size_t at = text.find(attribute, pos);
      if (at < found) {
        found = at;
        value_start = at + std::char_traits<char>::length(attribute);
      }
    }
    if (found == std::string::npos || value_start >= text.size()) break;
    const char quote = text[value_start];
    const std::size_t value_end = text.find(quote, value_start + 1);
    // Without a quoted value there is nothing to replace: the attribute name is copied and the
    // search goes on behind it.
    if ((quote != '"' && quote != '\'') || value_end == std::string::npos) {
      out.append(text, pos, value_start - pos);
      pos = value_start;
      continue;
    }
    const std::string value = text.substr(value_start + 1, value_end - value_start - 1);
    const std::string target = resolve(page.path, value);
    std::string replacement = value;
    // Image numbers start at 1, so the list index is one less. Image 33 gives "kindle:embed:0011"
    // before its media type.
    if (const auto image = image_numbers.find(target); image != image_numbers.end()) {
      replacement = "kindle:embed:" + mobi::base32(static_cast<std::uint32_t>(image->second), 4) +
                    "?mime=" + book.images[image->second - 1].media_type;
    } else if (!book.css_path.empty() && target == book.css_path) {
      // Flow 0 is the page text and flow 1 the stylesheet, in the order mobi_records joins them
      // and lists them in the FDST record.
      replacement = "kindle:flow:0001?mime=text/css";
    } else if (value.find("://") == std::string::npos && !value.starts_with("#")) {
      // Web addresses and references within the page stay as they are. Other targets, a link to
      // another page included, end the conversion, as they would lead nowhere in the MOBI.
      throw user_warning("The page " + page.path + " refers to " + value +
                         ", which is not an image of the book.");
    }
    out.append(text, pos, value_start + 1 - pos);
    out += replacement;
    // Continues at the closing quote, which the next round copies with the text after it.
    pos = value_end;
  }
  out.append(text, pos, std::string::npos);
  return out;
}

// The result of kf8_text: the joined text and the index entries that describe it. Positions in the
// entries are byte offsets into `flow`, so the flow must not change in front of its end
// afterwards; mobi_records only appends the stylesheet.
struct Kf8Text {
  std::string flow;  // every page document, skeleton then fragment
  std::vector<mobi::IndexEntry> skeletons;
  std::vector<mobi::IndexEntry> fragments;
  std::vector<std::size_t> page_starts;  // where each page's content begins in the flow
  mobi::Cncx selectors;
};

// Splits each page into a skeleton, the document with an empty body, and one fragment, the body's
// content. With inner_start 250, a skeleton of 300 bytes and a fragment of 80, page 0 starts at 0
// and has its insert position at 250; an equal page 1 starts at 380 and has 630.
Kf8Text kf8_text(const EpubBook& book) {
  std::map<std::string, std::size_t> image_numbers;
  // Numbered from 1 in manifest order, the order in which mobi_records stores the images.
  for (std::size_t i = 0; i < book.images.size(); ++i) image_numbers[book.images[i].path] = i + 1;
  Kf8Text out;
  for (std::size_t i = 0; i < book.pages.size(); ++i) {
    std::string xhtml = kindle_references(book, book.pages[i], image_numbers);
    const std::string aid = mobi::base32(static_cast<std::uint32_t>(i), 1);
    const std::size_t body = xhtml.find("<body");
    const std::size_t body_open_end = body == std::string::npos ? body : xhtml.find('>', body);
    const std::size_t body_close = xhtml.rfind("</body>");
    // Also catches a self-closing body, which has no closing tag to cut at.
    if (body_open_end == std::string::npos || body_close == std::string::npos ||
        body_close < body_open_end) {
      throw user_warning("The page " + book.pages[i].path + " has no body.");
    }
    // Kindles find the fragment's place by the aid of the element it goes into.
    const std::string attribute = " aid=\"" + aid + "\"";
    xhtml.insert(body_open_end, attribute);
    // The attribute went in before the '>', so the content starts one byte after it; the closing
    // tag moved by the attribute's length as well.
    const std::size_t inner_start = body_open_end + attribute.size() + 1;
    const std::size_t inner_end = body_close + attribute.size();
    const std::string skeleton = xhtml.substr(0, inner_start) + xhtml.substr(inner_end);
    const std::string fragment = xhtml.substr(inner_start, inner_end - inner_start);
    const auto start = static_cast<std::uint32_t>(out.flow.size());
    const auto skeleton_length = static_cast<std::uint32_t>(skeleton.size());
    const auto insert = static_cast<std::uint32_t>(start + inner_start);
    const auto number = static_cast<std::uint32_t>(i);
    char label[32];
    std::snprintf(label, sizeof label, "SKEL%010u", number);
    // Each page has one fragment. Both groups of values are written twice, and the two-bit masks
    // given in mobi_records count the two occurrences.
    out.skeletons.push_back({label, {{1, 1}, {start, skeleton_length, start, skeleton_length}}});
    // Zero-padded to ten digits so that the order of the labels is the order of the positions, as
    // build_index requires.
    std::snprintf(label, sizeof label, "%010u", insert);
    const std::uint32_t selector = out.selectors.add("P-//*[@aid='" + aid + "']");
    // With one fragment per page, the page number serves as both skeleton and fragment number.
    out.fragments.push_back(
        {label,
         {{selector}, {number}, {number}, {0, static_cast<std::uint32_t>(fragment.size())}}});
    // This is where the body's content begins, not the skeleton; ncx_index takes its positions and
    // lengths from here.
    out.page_starts.push_back(insert);
    out.flow += skeleton;
    out.flow += fragment;
  }
  return out;
}

// The KF8 table of contents: one entry per navigation point, in document order.
std::vector<Bytes> ncx_index(const EpubBook& book, const Kf8Text& text) {
  std::map<std::string, std::size_t> page_of;
  // emplace keeps the first page when the spine lists a document twice, so contents entries lead
  // to its first appearance.
  for (std::size_t i = 0; i < book.pages.size(); ++i) page_of.emplace(book.pages[i].path, i);
  mobi::Cncx labels;
  std::vector<mobi::IndexEntry> entries;
  // Labels are hexadecimal and of one width, so they sort in entry order: 12 entries give width 3,
  // and entry 11 is "00B".
  const std::size_t width = std::max<std::size_t>(2, std::to_string(book.toc.size()).size() + 1);
  for (std::size_t i = 0; i < book.toc.size(); ++i) {
    const auto& entry = book.toc[i];
    const auto page = page_of.find(entry.path);
    if (page == page_of.end()) {
      throw user_warning("The table of contents points to " + entry.path +
                         ", which is not a page of the book.");
    }
    const auto fragment = static_cast<std::uint32_t>(page->second);
    const auto offset = static_cast<std::uint32_t>(text.page_starts[page->second]);
    // The entry runs to the next entry's page, the last one to the end of the text.
    std::size_t end = text.flow.size();
    // Looks for the next entry that starts later in the text, so entries on the same page share
    // one end: starts 250, 250 and 630 give the first two a length of 380.
    for (std::size_t j = i + 1; j < book.toc.size(); ++j) {
      const auto next = page_of.find(book.toc[j].path);
      if (next != page_of.end() && text.page_starts[next->second] > offset) {
        end = text.page_starts[next->second];
        break;
      }
    }
    // Both lists stay empty for an entry without children, which makes encode_entry leave their
    // tags out.
    std::vector<std::uint32_t> first_child;
    std::vector<std::uint32_t> last_child;
    for (std::size_t j = i + 1; j < book.toc.size(); ++j) {
      if (book.toc[j].parent != static_cast<int>(i)) continue;
      if (first_child.empty()) first_child.push_back(static_cast<std::uint32_t>(j));
      last_child = {static_cast<std::uint32_t>(j)};
    }
    char label[16];
    std::snprintf(label, sizeof label, "%0*zX", static_cast<int>(width), i);
    std::vector<std::uint32_t> parent;
    // A top-level entry has parent -1, which must not be written as a number; its tag is left out.
    if (entry.parent >= 0) parent.push_back(static_cast<std::uint32_t>(entry.parent));
    entries.push_back({label,
                       {{offset},
                        {static_cast<std::uint32_t>(end - offset)},
                        {labels.add(entry.label)},
                        {static_cast<std::uint32_t>(entry.depth)},
                        parent,
                        first_child,
                        last_child,
                        {fragment, 0}}});
  }
  // The rows must stay in the order of the value lists above, since build_index pairs them by
  // position. Eight one-bit masks fill the control byte, so there is no room for another tag.
  return mobi::build_index({{1, 1, 0x01},
                            {2, 1, 0x02},
                            {3, 1, 0x04},
                            {4, 1, 0x08},
                            {21, 1, 0x10},
                            {22, 1, 0x20},
                            {23, 1, 0x40},
                            {6, 2, 0x80}},
                           entries, labels);
}

// Text records of 4096 bytes, each followed by its trailing entry: the bytes of a character
// that runs on into the next record, then their count.
std::vector<Bytes> text_records(const std::string& text) {
  // Splits at fixed byte positions, even inside a character. If a three-byte character starts at
  // byte 4095, record 0 holds 4096 bytes, the 2 missing ones and the count 2, 4099 in all; record
  // 1 still starts at byte 4096, so those two bytes appear in both.
  std::vector<Bytes> records;
  for (std::size_t pos = 0; pos < text.size(); pos += TEXT_RECORD_SIZE) {
    Bytes record = text.substr(pos, TEXT_RECORD_SIZE);
    const std::size_t end = pos + TEXT_RECORD_SIZE;
    std::size_t overlap = 0;
    // Bytes of the form 10xxxxxx continue a UTF-8 character, and at most three can follow its
    // first byte.
    while (end + overlap < text.size() && overlap < 3 &&
           (static_cast<unsigned char>(text[end + overlap]) & 0xC0) == 0x80) {
      ++overlap;
    }
    // The last record has nothing after it, and append would throw for a start beyond the end of
    // the text.
    if (end < text.size()) record.append(text, end, overlap);
    // Written even when it is 0, because the header declares this entry for the text records.
    record += static_cast<char>(overlap);
    records.push_back(std::move(record));
  }
  return records;
}

// --- header records ----------------------------------------------------------------------------

// The Windows language identifier of a language code, as MOBI headers carry it.
std::uint32_t locale_of(const std::string& language) {
  static const std::map<std::string, std::uint32_t> LOCALES = {
      {"ar", 1},  {"zh", 4},  {"cs", 5},  {"da", 6},  {"de", 7},  {"el", 8},
      {"en", 9},  {"es", 10}, {"fi", 11}, {"fr", 12}, {"he", 13}, {"hu", 14},
      {"it", 16}, {"ja", 17}, {"ko", 18}, {"nl", 19}, {"no", 20}, {"pl", 21},
      {"pt", 22}, {"ru", 25}, {"sv", 29}, {"tr", 31}, {"uk", 34}, {"vi", 42}};
  // Only the part before '-' or '_' counts: "pt-BR" is looked up as "pt" and gives 22. An unlisted
  // language gives 0.
  const std::string primary = ascii_lower(language.substr(0, language.find_first_of("-_")));
  const auto found = LOCALES.find(primary);
  return found == LOCALES.end() ? 0 : found->second;
}

// What differs between the two header records. Record numbers count from the header record of
// their own part, and those left at NULL_INDEX mean that the part has no such record, such as
// `ncx` for a book without a table of contents.
struct HeaderFields {
  std::uint32_t version = 6;
  std::size_t text_length = 0;
  std::size_t text_records = 0;
  std::uint32_t first_non_text = NULL_INDEX;
  std::uint32_t first_resource = NULL_INDEX;
  std::uint32_t content_or_fdst = NULL_INDEX;  // MOBI 6: first and last content record
  std::uint32_t fdst_count = 1;
  std::uint32_t fcis = NULL_INDEX;
  std::uint32_t flis = NULL_INDEX;
  std::uint32_t ncx = NULL_INDEX;
  std::uint32_t fragments = NULL_INDEX;
  std::uint32_t skeletons = NULL_INDEX;
  std::uint32_t exth_flags = 0x50;
  std::uint32_t unique_id = 0;
  std::uint32_t locale = 0;
};

// Builds record 0 of a part: 16 bytes of text information, the MOBI header, the EXTH block, the
// title and the spare room. Offsets in the tables below count from the start of the record, not
// from the "MOBI" mark.
Bytes header_record(const HeaderFields& f, const mobi::Exth& exth, const std::string& title) {
  Bytes out;
  mobi::put16(out, 1);  // no compression
  mobi::put16(out, 0);
  mobi::put32(out, static_cast<std::uint32_t>(f.text_length));
  mobi::put16(out, static_cast<std::uint32_t>(f.text_records));
  mobi::put16(out, TEXT_RECORD_SIZE);
  mobi::put32(out, 0);  // no encryption
  out += "MOBI";
  // Zeroes the whole header up to byte 280, so fields not named below read 0, and set32 has bytes
  // to overwrite.
  out.resize(16 + MOBI_HEADER_LENGTH, '\0');
  const Bytes exth_bytes = exth.bytes();
  // The title follows the EXTH block directly, so anything put between the two must be added here.
  const auto title_offset = static_cast<std::uint32_t>(out.size() + exth_bytes.size());
  const std::vector<std::pair<std::size_t, std::uint32_t>> fields = {
      {0x14, MOBI_HEADER_LENGTH},
      {0x18, 2},  // a book
      {0x1C, 65001},
      {0x20, f.unique_id},
      {0x24, f.version},
      {0x50, f.first_non_text},
      {0x54, title_offset},
      {0x58, static_cast<std::uint32_t>(title.size())},
      {0x5C, f.locale},
      {0x68, f.version},
      {0x6C, f.first_resource},
      {0x80, f.exth_flags},
      {0xC0, f.content_or_fdst},
      {0xC4, f.fdst_count},
      {0xC8, f.fcis},
      {0xCC, 1},
      {0xD0, f.flis},
      {0xD4, 1},
      {0xE4, 0},
      {0xF0, 1},  // text records end with a multibyte-overlap entry
      {0xF4, f.ncx},
      {0xF8, f.fragments},
      {0xFC, f.skeletons},
  };
  // Fields that are unused here take all bits set rather than the 0 left by the resize.
  for (const std::size_t offset : {0x28, 0x2C, 0x30, 0x34, 0x38, 0x3C, 0x40, 0x44, 0x48, 0x4C, 0xA4,
                                   0xA8, 0xE0, 0xE8, 0xEC, 0x100, 0x104, 0x108, 0x110}) {
    mobi::set32(out, offset, NULL_INDEX);
  }
  for (const auto& [offset, value] : fields) mobi::set32(out, offset, value);
  out += exth_bytes;
  out += title;
  mobi::pad4(out);
  out.append(HEADER_RECORD_PADDING, '\0');
  return out;
}

// The metadata both parts carry.
mobi::Exth book_exth(const EpubBook& book, const std::string& content_type,
                     std::size_t resource_count) {
  // Called for each part, so both carry equal metadata; mobi_records then adds one more record to
  // the MOBI 6 copy.
  mobi::Exth exth;
  // One record per author, in the order of the EPUB.
  for (const auto& author : book.authors) exth.add(100, author);
  if (!book.description.empty()) exth.add(103, book.description);
  exth.add(113, book.uuid);
  exth.add(501, content_type);
  exth.add(503, book.title);
  exth.add(524, book.language);
  // Kindle-era generator fields: readers enable KF8 features by them.
  exth.add32(204, 201);
  exth.add32(205, 2);
  exth.add32(206, 9);
  exth.add32(207, 0);
  exth.add(535, "0730-890adc2");
  const std::vector<std::pair<std::uint32_t, const char*>> fixed_layout = {
      {122, "fixed-layout"},        {123, "book-type"},           {124, "orientation-lock"},
      {126, "original-resolution"}, {127, "zero-gutter"},         {128, "zero-margin"},
      {132, "region-mag"},          {525, "primary-writing-mode"}};
  for (const auto& [type, name] : fixed_layout) {
    const std::string value = book.meta_value(name);
    // A missing entry and an empty one look the same from meta_value, and neither gets a record.
    if (!value.empty()) exth.add(type, value);
  }
  exth.add(527, book.page_progression_direction.empty() ? "ltr" : book.page_progression_direction);
  // Two ways of counting: records 201 and 202 take the cover's index from 0, the embed address its
  // number from 1. Cover 0 gives 0 and "kindle:embed:0001". A negative index means no cover.
  if (book.cover >= 0) {
    exth.add32(201, static_cast<std::uint32_t>(book.cover));
    exth.add32(202, static_cast<std::uint32_t>(book.cover));
    exth.add(129, "kindle:embed:" + mobi::base32(static_cast<std::uint32_t>(book.cover + 1), 4));
  }
  exth.add32(125, static_cast<std::uint32_t>(resource_count));
  exth.add32(131, 0);
  return exth;
}

// The spine as the KF8 part keeps it: each page document by its skeleton number, with its
// page-spread side.
Bytes spine_record(const EpubBook& book) {
  // The skelid numbers must match kf8_text, which numbers its skeletons in the same order of
  // pages.
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<package version=\"3.0\" "
      "xmlns=\"http://www.idpf.org/2007/opf\" unique-identifier=\"BookID\">\n"
      "<metadata>\n";
  for (const auto& [name, content] : book.meta) {
    // Metadata comes from the EPUB with its entities already decoded, so it has to be escaped
    // again to keep this XML well-formed.
    xml += "<meta name=\"" + html_escape(name) + "\" content=\"" + html_escape(content) + "\"/>\n";
  }
  xml += "</metadata>\n<spine page-progression-direction=\"" +
         (book.page_progression_direction.empty() ? std::string("ltr")
                                                  : book.page_progression_direction) +
         "\" toc=\"ncx\">\n";
  for (std::size_t i = 0; i < book.pages.size(); ++i) {
    const auto& page = book.pages[i];
    xml +=
        "<itemref idref=\"" + html_escape(page.idref) + "\" skelid=\"" + std::to_string(i) + "\"";
    if (!page.properties.empty()) xml += " properties=\"" + html_escape(page.properties) + "\"";
    xml += "/>\n";
  }
  xml += "</spine>\n</package>\n";
  Bytes out = "RESC";
  for (const std::uint32_t v : {1U, 16U, 1U}) mobi::put32(out, v);
  // The size is that of the XML alone, in base 32, so it can only be written once the XML is
  // complete: 1000 bytes give "V8".
  out += "size=" + mobi::base32(static_cast<std::uint32_t>(xml.size()), 1) + "&version=1&type=1";
  out += xml;
  out += '\0';
  return out;
}

// A 32-bit FNV-1a hash: the same uuid gives the same number on every build. The cast keeps bytes
// above 0x7F from being sign-extended, and the unsigned product wraps.
std::uint32_t unique_id_of(const std::string& uuid) {
  std::uint32_t hash = 2166136261U;
  for (const char c : uuid) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619U;
  return hash;
}

// The MOBI 6 text: every page's images, a page break after each page.
std::string mobi6_text(const EpubBook& book) {
  // Text and styling of the pages are dropped here. Images are named by their number from 1, the
  // same numbering kf8_text uses, because both parts share the records.
  std::map<std::string, std::size_t> image_numbers;
  for (std::size_t i = 0; i < book.images.size(); ++i) image_numbers[book.images[i].path] = i + 1;
  std::string out = "<html><head><guide></guide></head><body>";
  for (const auto& page : book.pages) {
    std::size_t pos = 0;
    while ((pos = page.xhtml.find("<img", pos)) != std::string::npos) {
      const std::size_t src = page.xhtml.find(" src=\"", pos);
      const std::size_t tag_end = page.xhtml.find('>', pos);
      // Moves past the tag before any `continue`, so the loop advances even when a tag is skipped.
      pos = tag_end;
      // A src found behind the end of this tag belongs to a later element.
      if (src == std::string::npos || src > tag_end) continue;
      const std::size_t value_end = page.xhtml.find('"', src + 6);
      const auto found =
          image_numbers.find(resolve(page.path, page.xhtml.substr(src + 6, value_end - src - 6)));
      // Images outside the book, such as web addresses, have no record and are left out.
      if (found == image_numbers.end()) continue;
      char recindex[8];
      std::snprintf(recindex, sizeof recindex, "%05zu", found->second);
      out += "<p height=\"0pt\" width=\"0pt\" align=\"center\"><img recindex=\"";
      out += recindex;
      out += "\"/></p>";
    }
    out += "<mbp:pagebreak/>";
  }
  out += "</body></html>";
  return out;
}

}  // namespace

// The first entry wins when a name occurs more than once; an unknown name gives an empty string.
std::string EpubBook::meta_value(const std::string& name) const {
  for (const auto& [key, value] : meta) {
    if (key == name) return value;
  }
  return {};
}

// Follows the EPUB's own chain: the container names the package, whose metadata, manifest and
// spine are read in that order, then the table of contents. Metadata has to come before the
// manifest, because the cover is recognised by a metadata entry.
EpubBook read_epub_book(const fs::path& epub) {
  const ZipReader zip(epub);
  const auto container = parse(read_member(zip, "META-INF/container.xml"), "container file");
  const std::string opf_path =
      container.select_node("//*[local-name()='rootfile']").node().attribute("full-path").value();
  if (opf_path.empty()) throw user_warning("The EPUB's container file names no package.");
  const auto opf = parse(read_member(zip, opf_path), "package document");
  const pugi::xml_node package = opf.document_element();
  const pugi::xml_node metadata = child(package, "metadata");

  EpubBook book;
  for (const auto& node : metadata.children()) {
    const std::string text = node.text().get();
    // The first title, language and identifier win, each creator is kept, and a later description
    // replaces an earlier one.
    if (is(node, "title") && book.title.empty()) book.title = text;
    if (is(node, "creator")) book.authors.push_back(text);
    if (is(node, "language") && book.language.empty()) book.language = text;
    if (is(node, "description")) book.description = text;
    if (is(node, "identifier") && book.uuid.empty()) {
      // Drops the nine characters of "urn:uuid:", leaving the bare identifier.
      book.uuid = text.starts_with("urn:uuid:") ? text.substr(9) : text;
    }
    if (is(node, "meta") && node.attribute("name")) {
      book.meta.emplace_back(node.attribute("name").value(), node.attribute("content").value());
    }
  }
  if (book.title.empty()) book.title = epub.stem().string();

  struct Item {
    std::string path;
    std::string media_type;
  };
  std::map<std::string, Item> items;
  std::string ncx_id;
  for (const auto& node : child(package, "manifest").children()) {
    if (!is(node, "item")) continue;
    // References in the manifest are relative to the package document, not to the root of the
    // EPUB.
    const Item item{resolve(opf_path, node.attribute("href").value()),
                    node.attribute("media-type").value()};
    items[node.attribute("id").value()] = item;
    if (item.media_type.starts_with("image/")) {
      if (!shown_by_kindles(item.media_type)) {
        throw user_warning(item.path + " is a " + item.media_type +
                           " image, which Kindles do not show. Use JPEG or PNG pages.");
      }
      std::string data = read_member(zip, item.path);
      if (data.size() > MAX_MOBI_IMAGE_BYTES) {
        throw user_warning(item.path + " has " + std::to_string(data.size()) +
                           " bytes; Kindles show images of at most " +
                           std::to_string(MAX_MOBI_IMAGE_BYTES) + " bytes.");
      }
      // The cover is marked either by a property of the manifest item or by a metadata entry with
      // its id. The index is taken before the image is added, so it is that image's own; a later
      // match replaces it.
      if (std::string(node.attribute("properties").value()).find("cover-image") !=
              std::string::npos ||
          book.meta_value("cover") == node.attribute("id").value()) {
        book.cover = static_cast<int>(book.images.size());
      }
      book.images.push_back({item.path, item.media_type, std::move(data)});
    } else if (item.media_type == "text/css" && book.css_path.empty()) {
      book.css_path = item.path;
      book.css = read_member(zip, item.path);
    } else if (item.media_type == "application/x-dtbncx+xml") {
      ncx_id = node.attribute("id").value();
    }
  }

  const pugi::xml_node spine = child(package, "spine");
  book.page_progression_direction = spine.attribute("page-progression-direction").value();
  // The spine decides the order of the pages, and a document listed twice becomes two pages.
  for (const auto& node : spine.children()) {
    if (!is(node, "itemref")) continue;
    const auto found = items.find(node.attribute("idref").value());
    if (found == items.end()) {
      throw user_warning("The spine names " + std::string(node.attribute("idref").value()) +
                         ", which the manifest does not list.");
    }
    book.pages.push_back({found->second.path, node.attribute("idref").value(),
                          node.attribute("properties").value(),
                          read_member(zip, found->second.path)});
  }
  // Also reached when the package has no spine, as a null node has no children.
  if (book.pages.empty()) throw user_warning("The EPUB has no pages.");

  // The spine's own choice goes first, otherwise the item found by its media type. When neither
  // names a listed item, `toc` stays empty and the book gets no contents index.
  const std::string toc_id = spine.attribute("toc") ? spine.attribute("toc").value() : ncx_id;
  if (const auto ncx = items.find(toc_id); ncx != items.end()) {
    const auto document = parse(read_member(zip, ncx->second.path), "table of contents");
    read_toc(child(document.document_element(), "navMap"), ncx->second.path, 0, -1, book.toc);
  }
  return book;
}

// For one MOBI 6 text record and two images the list is: 0 header, 1 text, 2 and 3 images, 4
// spine, 5 FLIS, 6 FCIS, 7 boundary, 8 KF8 header. The order matters, because both headers refer
// to records by number.
std::vector<std::string> mobi_records(const EpubBook& book, const std::string& content_type) {
  const Kf8Text kf8 = kf8_text(book);
  // The stylesheet goes behind all pages, so the positions kf8_text stored remain right.
  const std::string kf8_flow = kf8.flow + book.css;
  const std::string old_text = mobi6_text(book);
  const std::size_t resource_count = book.images.size() + 1;  // with the spine record
  const std::uint32_t unique_id = unique_id_of(book.uuid);
  const std::uint32_t locale = locale_of(book.language);

  std::vector<Bytes> records(1);  // the MOBI 6 header record, made last
  for (auto& record : text_records(old_text)) records.push_back(std::move(record));
  // Less one for the header's empty place at the front.
  const auto old_text_records = records.size() - 1;
  // Resources start here; without images this is the spine record.
  const auto first_image = static_cast<std::uint32_t>(records.size());
  for (const auto& image : book.images) records.push_back(image.data);
  records.push_back(spine_record(book));
  const auto last_content = static_cast<std::uint32_t>(records.size() - 1);
  const auto old_flis = static_cast<std::uint32_t>(records.size());
  records.push_back(flis_record());
  records.push_back(fcis_record(old_text.size()));
  // Must stand directly before the KF8 header record, whose number is taken next.
  records.push_back("BOUNDARY");

  // The KF8 part; its record numbers count from its own header record.
  const std::size_t kf8_start = records.size();
  // Built as a list of its own so that each size of `part` is already a number relative to the KF8
  // header; indexes into `records` would be too high by kf8_start.
  std::vector<Bytes> part(1);
  for (auto& record : text_records(kf8_flow)) part.push_back(std::move(record));
  HeaderFields kf8_fields;
  kf8_fields.version = 8;
  kf8_fields.text_length = kf8_flow.size();
  kf8_fields.text_records = part.size() - 1;
  // The skeleton index comes right after the text, so this number and `skeletons` are the same.
  kf8_fields.first_non_text = static_cast<std::uint32_t>(part.size());
  // Returns the number of the first record added, which is the one a header field or index
  // reference needs.
  const auto append = [&part](const std::vector<Bytes>& more) {
    const auto at = static_cast<std::uint32_t>(part.size());
    part.insert(part.end(), more.begin(), more.end());
    return at;
  };
  // Two-bit masks, since kf8_text gives both tags two occurrences; the fragment and contents
  // indexes have one each.
  kf8_fields.skeletons = append(mobi::build_index({{1, 1, 0x03}, {6, 2, 0x0C}}, kf8.skeletons, {}));
  kf8_fields.fragments = append(mobi::build_index(
      {{2, 1, 0x01}, {3, 1, 0x02}, {4, 1, 0x04}, {6, 2, 0x08}}, kf8.fragments, kf8.selectors));
  if (!book.toc.empty()) kf8_fields.ncx = append(ncx_index(book, kf8));
  Bytes fdst = "FDST";
  mobi::put32(fdst, 12);
  mobi::put32(fdst, 2);
  // Start and end of each flow: 10000 bytes of pages and 500 of CSS give 0, 10000, 10000, 10500.
  for (const std::size_t v : {std::size_t{0}, kf8.flow.size(), kf8.flow.size(), kf8_flow.size()}) {
    mobi::put32(fdst, static_cast<std::uint32_t>(v));
  }
  kf8_fields.content_or_fdst = append({fdst});
  kf8_fields.fdst_count = 2;
  // The KF8 part has no resources of its own: it shares those of the MOBI 6 part.
  kf8_fields.first_resource = static_cast<std::uint32_t>(part.size());
  kf8_fields.flis = append({flis_record()});
  kf8_fields.fcis = append({fcis_record(kf8_flow.size())});
  kf8_fields.unique_id = unique_id;
  kf8_fields.locale = locale;
  // Made only now that the record numbers in kf8_fields are known; it fills the place kept at the
  // front of `part`.
  part.front() =
      header_record(kf8_fields, book_exth(book, content_type, resource_count), book.title);
  // `part` is moved from here on and must not be read again.
  records.insert(records.end(), std::make_move_iterator(part.begin()),
                 std::make_move_iterator(part.end()));
  records.push_back("\xE9\x8E\x0D\x0A");  // end of file

  HeaderFields old_fields;
  old_fields.version = 6;
  old_fields.text_length = old_text.size();
  old_fields.text_records = old_text_records;
  old_fields.first_non_text = first_image;
  old_fields.first_resource = first_image;
  // First content record 1 in the upper 16 bits, the last one in the lower: with last_content 4
  // the field is 0x00010004.
  old_fields.content_or_fdst = (1U << 16) | last_content;
  old_fields.fdst_count = 1;
  old_fields.flis = old_flis;
  // FCIS is added directly after FLIS above; a record put between them would break this.
  old_fields.fcis = old_flis + 1;
  old_fields.exth_flags = 0x850;
  old_fields.unique_id = unique_id;
  old_fields.locale = locale;
  mobi::Exth old_exth = book_exth(book, content_type, resource_count);
  // Leads readers that know KF8 to the header record of that part. It counts from the start of the
  // file, unlike the numbers inside the KF8 part.
  old_exth.add32(121, static_cast<std::uint32_t>(kf8_start));
  records.front() = header_record(old_fields, old_exth, book.title);
  return records;
}

// The book is read and laid out before a file is created, so one that is refused there leaves
// nothing on disk.
void write_mobi(const fs::path& epub, const fs::path& mobi_path, const std::string& content_type) {
  const EpubBook book = read_epub_book(epub);
  const std::vector<Bytes> records = mobi_records(book, content_type);
  const fs::path partial = partial_path_beside(mobi_path);
  try {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    if (!out) throw io_failure("Cannot create " + partial.string());
    mobi::write_palm_database(out, mobi::database_name(book.title), records);
    // Closing flushes what is still buffered, so a full disk shows up in the check below, before
    // the rename puts the file in place.
    out.close();
    if (!out) throw io_failure("Cannot write " + partial.string());
    fs::rename(partial, mobi_path);
  } catch (...) {
    // The stream is already closed here, as it belongs to the try block. The error code keeps a
    // failed removal from replacing the exception that is passed on.
    std::error_code ec;
    fs::remove(partial, ec);
    throw;
  }
}

}  // namespace pagelark
