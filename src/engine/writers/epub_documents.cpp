/*
 * Turns the page list and the chapter starts into the XML texts of an EPUB volume and writes them
 * below dstdir. The *_document functions build strings; the build* functions at the end store
 * them. Cross references rest on shared helpers: chapter_lines feeds both tables of contents,
 * page_item_key names a page in manifest and spine alike, and oebps_location makes links relative
 * to OEBPS. The page keys also carry the "-tav-" markers from which page_spread_sides works out
 * left, right or centre.
 */
#include "writers/epub_documents.hpp"

#include <algorithm>
#include <sstream>

#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/natural_order.hpp"
#include "core/text.hpp"
#include "core/version.hpp"

namespace pagelark {

namespace fs = std::filesystem;

namespace {

std::string slashes_to_underscores(std::string text) {
  std::replace(text.begin(), text.end(), '/', '_');
  std::replace(text.begin(), text.end(), '\\', '_');
  return text;
}

// The location of `folder` below <dstdir>/OEBPS with "/" separators ("Images", "Text/ch-1").
std::string oebps_location(const fs::path& dstdir, const fs::path& folder) {
  // Works on the path text alone, without touching the disk. Both sides are normalised first,
  // because lexically_relative compares part by part and a stray "." would spoil the match.
  std::string location = folder.lexically_normal()
                             .lexically_relative((dstdir / "OEBPS").lexically_normal())
                             .generic_string();
  std::replace(location.begin(), location.end(), '\\', '/');
  while (!location.empty() && location.front() == '/') location.erase(0, 1);
  if (location == ".") location.clear();
  return location;
}

std::string stem_of(const std::string& file) { return getImageFileName(file).first; }

SpreadSide flip(SpreadSide side) {
  return side == SpreadSide::Left ? SpreadSide::Right : SpreadSide::Left;
}

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(), text.end() - static_cast<long>(suffix.size()),
                    [](char a, char b) {
                      // std::tolower is undefined for negative values other than EOF, and a plain
                      // char may be negative, hence the casts.
                      return std::tolower(static_cast<unsigned char>(a)) ==
                             std::tolower(static_cast<unsigned char>(b));
                    });
}

std::string media_type(const std::string& file) {
  // The extension is compared with its leading dot. One that matches none of the three, even an
  // empty one, is reported as JPEG.
  const std::string ext = getImageFileName(file).second;
  if (ext == ".png") return "image/png";
  if (ext == ".gif") return "image/gif";
  if (ext == ".webp") return "image/webp";
  return "image/jpeg";
}

// One chapter line's parts, shared by the NCX and the navigation document.
struct ChapterLine {
  std::string id;
  std::string label;  // escaped
  std::string target;
};

// Resolves the chapters to link, label and id, in the order given. The keys of `chapternames`
// depend on the mode: image file names with bookmarks, folder names without. A chapter list made
// for the other mode can miss its lookup, which throws and gives no document.
std::vector<ChapterLine> chapter_lines(const fs::path& dstdir, const std::string& title,
                                       const std::vector<ChapterEntry>& chapters,
                                       const ChapterNames& chapternames,
                                       const ConversionOptions& options) {
  const bool from_bookmarks = !options.comicinfo_chapters.empty();
  const auto lookup = [&](const std::string& key) -> const std::string& {
    const auto found = chapternames.find(key);
    if (found == chapternames.end()) {
      throw general_failure("No chapter name is known for " + key + ".");
    }
    return found->second;
  };
  std::vector<ChapterLine> lines;
  for (const auto& chapter : chapters) {
    const std::string location = oebps_location(dstdir, chapter.folder);
    ChapterLine line;
    line.target = location + "/" + stem_of(chapter.file) + ".xhtml";
    if (from_bookmarks) {
      line.label = html_escape(lookup(chapter.file));
      // Several bookmarks may fall into one folder, so the page is part of the id. The 6 cut off
      // is the length of ".xhtml": "Text/ch-1/p-001.xhtml" becomes "Text_ch-1_p-001".
      line.id = slashes_to_underscores(line.target.substr(0, line.target.size() - 6));
    } else {
      // Pages lying directly in Text have no chapter folder, so the book title labels them without
      // a lookup. Otherwise the last folder name is the key: "Text/part/ch-1" is looked up as
      // "ch-1".
      line.label =
          html_escape(location != "Text" ? lookup(chapter.folder.filename().string()) : title);
      line.id = slashes_to_underscores(location);
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

std::string utc_timestamp(std::time_t now) {
  std::tm parts{};
  gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

std::string writing_mode(const ConversionOptions& options) {
  std::string mode = options.vertical4panel ? "vertical" : "horizontal";
  // invertdirection turns the reading direction round, so this is an exclusive or: righttoleft
  // alone gives "-rl", both flags together give "-lr".
  const bool rl = options.invertdirection ? !options.righttoleft : options.righttoleft;
  return mode + (rl ? "-rl" : "-lr");
}

}  // namespace

fs::path text_folder_of(const fs::path& image_folder) {
  std::vector<fs::path> parts(image_folder.begin(), image_folder.end());
  // Runs from the last part down to index 1, since index 0 has no parent to compare. The innermost
  // pair wins: in "/Images/x/OEBPS/Images/ch-1" just the second "Images" becomes "Text". A path
  // without the pair comes back unchanged.
  for (std::size_t i = parts.size(); i-- > 1;) {
    if (parts[i] == "Images" && parts[i - 1] == "OEBPS") {
      parts[i] = "Text";
      fs::path out;
      for (const auto& part : parts) out /= part;
      return out;
    }
  }
  return image_folder;
}

std::string page_item_key(const fs::path& dstdir, const PageEntry& page) {
  // Manifest ids and spine idrefs are both made from this text, so they change together. The stem
  // must stay in it, because page_spread_sides searches the key for markers such as "-tav-b".
  return slashes_to_underscores(oebps_location(dstdir, page.folder) + "/" + stem_of(page.file));
}

BookmarkChapters comicinfo_chapter_list(const std::vector<PageEntry>& filelist,
                                        const std::vector<std::pair<int, std::string>>& bookmarks,
                                        int splitter, ChapterNames& chapternames) {
  // Extra files counted per split spread: one for splitter 0, two for splitter 2. With other
  // values the bookmarks are not shifted.
  const long step = splitter == 0 ? 1 : splitter == 2 ? 2 : 0;
  const long pages = static_cast<long>(filelist.size());
  BookmarkChapters result;
  long carried = 0;
  // With splitter 0 and the files p0, p1-tav-b, p1-tav-c, p2, p3, a bookmark on source page 2
  // searches positions 0 to 2, finds one "-tav-b" and moves to position 3, which is p2. The next
  // bookmark, on page 3, searches up to 3 + 1 = 4 and lands on p3.
  for (const auto& [bookmark_index, name] : bookmarks) {
    long index = bookmark_index;
    const long previous = carried;
    carried = 0;
    // Fixed before the loop, so moving `index` inside does not stretch the search. The cap keeps
    // the access in range; for an empty file list it is at most -1 and the loop does not run.
    const long last = std::min(index + previous, pages - 1);
    for (long position = 0; position <= last; ++position) {
      if (contains(filelist[static_cast<std::size_t>(position)].file, "-tav-b")) {
        index += step;
        carried += step;
      }
    }
    if (index < 0 || index >= pages) {
      // Keeps the original index, not the shifted one, so the entry still matches the bookmark as
      // it was passed in.
      result.skipped.emplace_back(bookmark_index, name);
      continue;
    }
    const PageEntry& page = filelist[static_cast<std::size_t>(index)];
    result.chapters.push_back({text_folder_of(page.folder), page.file});
    // chapter_lines looks the name up by this same file name. A later bookmark with an equal file
    // name replaces the earlier name.
    chapternames[page.file] = name;
  }
  return result;
}

std::vector<SpreadSide> page_spread_sides(const std::vector<std::string>& keys,
                                          const ConversionOptions& options,
                                          const std::string& originalpath) {
  const bool rtl = options.righttoleft;
  // The side on which the first pass begins. The two conditions below flip it and cancel each
  // other out: left-to-right starts Left, a PDF source makes that Right, and spreadshift on top
  // gives Left again.
  SpreadSide first = (rtl != options.invertdirection) ? SpreadSide::Right : SpreadSide::Left;
  if (ends_with_ignoring_case(originalpath, ".pdf") ||
      ends_with_ignoring_case(originalpath, ".epub")) {
    first = flip(first);
  }
  if (options.spreadshift) first = flip(first);

  // First pass: alternate sides, with spreads and their halves on fixed sides.
  std::vector<SpreadSide> sides(keys.size());
  SpreadSide current = first;
  // The side where a new pair begins after a spread. It follows righttoleft alone; invertdirection
  // affects just the starting side above.
  const SpreadSide home = rtl ? SpreadSide::Right : SpreadSide::Left;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::string& key = keys[i];
    if (contains(key, "-tav-a") || contains(key, "-tav-d")) {
      sides[i] = SpreadSide::Center;
      current = home;
    } else if (contains(key, "-tav-b")) {
      // The "-tav-b" half takes the side where a pair begins and "-tav-c" the other one, so the
      // two halves face each other.
      sides[i] = rtl ? SpreadSide::Right : SpreadSide::Left;
      current = home;
    } else if (contains(key, "-tav-c")) {
      sides[i] = rtl ? SpreadSide::Left : SpreadSide::Right;
      current = home;
    } else {
      sides[i] = current;
      current = flip(current);
    }
  }

  // Second pass, from the end: re-pair each run of ordinary pages that leads up to a spread so
  // that the page right before the spread closes a pair.
  bool special_seen = false;
  // Left-to-right example with the keys x, x, x, b, c, x: the first pass gives L R L L R L. Going
  // back, the last x has no spread after it and stays L. At c and b the side is reset to Right, so
  // the three pages before them become R L R, and the first page stands alone on the right.
  for (std::size_t i = keys.size(); i-- > 0;) {
    // A key without any "-tav-" marker also counts as special here and keeps its side from the
    // first pass.
    if (!contains(keys[i], "-tav-x")) {
      special_seen = true;
      current = rtl ? SpreadSide::Left : SpreadSide::Right;
    } else if (special_seen) {
      sides[i] = current;
      current = flip(current);
    }
  }

  if (options.onepagelandscape) std::fill(sides.begin(), sides.end(), SpreadSide::Center);
  return sides;
}

std::string pageSpreadProperty(SpreadSide pageside, const ConversionOptions& options) {
  // The names every EPUB 3 version defines, so that validators and reading systems agree:
  // "page-spread-left/right" from the default vocabulary, the centre only in the rendition one.
  const char* property = pageside == SpreadSide::Left    ? "page-spread-left"
                         : pageside == SpreadSide::Right ? "page-spread-right"
                                                         : "rendition:page-spread-center";
  const std::string attribute = std::string("properties=\"") + property + "\"";
  return options.iskindle ? "linear=\"yes\" " + attribute : attribute;
}

std::string ncx_document(const fs::path& dstdir, const std::string& title,
                         const std::vector<ChapterEntry>& chapters,
                         const ChapterNames& chapternames, const ConversionOptions& options) {
  // The uid repeats the dc:identifier of the package document; both come from options.uuid and
  // have to agree. Depth 1 fits the flat navMap, in which no navPoint holds another.
  std::ostringstream out;
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<ncx version=\"2005-1\" xml:lang=\"" << html_escape(options.language)
      << "\" xmlns=\"http://www.daisy.org/z3986/2005/ncx/\">\n"
      << "<head>\n"
      << "<meta name=\"dtb:uid\" content=\"urn:uuid:" << options.uuid << "\"/>\n"
      << "<meta name=\"dtb:depth\" content=\"1\"/>\n"
      << "<meta name=\"dtb:totalPageCount\" content=\"0\"/>\n"
      << "<meta name=\"dtb:maxPageNumber\" content=\"0\"/>\n"
      << "<meta name=\"generated\" content=\"true\"/>\n"
      << "</head>\n"
      << "<docTitle><text>" << html_escape(title) << "</text></docTitle>\n"
      << "<navMap>\n";
  for (const auto& line : chapter_lines(dstdir, title, chapters, chapternames, options)) {
    // The label arrives escaped from chapter_lines. Escaping it again would make an ampersand show
    // up as its entity.
    out << "<navPoint id=\"" << line.id << "\"><navLabel><text>" << line.label
        << "</text></navLabel><content src=\"" << line.target << "\"/></navPoint>\n";
  }
  out << "</navMap>\n"
      << "</ncx>";
  return out.str();
}

std::string nav_document(const fs::path& dstdir, const std::string& title,
                         const std::vector<ChapterEntry>& chapters,
                         const ChapterNames& chapternames, const ConversionOptions& options) {
  std::ostringstream items;
  for (const auto& line : chapter_lines(dstdir, title, chapters, chapternames, options)) {
    items << "<li><a href=\"" << line.target << "\">" << line.label << "</a></li>\n";
  }
  std::ostringstream out;
  out << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      << "<!DOCTYPE html>\n"
      << "<html xmlns=\"http://www.w3.org/1999/xhtml\" "
         "xmlns:epub=\"http://www.idpf.org/2007/ops\">\n"
      << "<head>\n"
      << "<title>" << html_escape(title) << "</title>\n"
      << "<meta charset=\"utf-8\"/>\n"
      << "</head>\n"
      << "<body>\n"
      << "<nav xmlns:epub=\"http://www.idpf.org/2007/ops\" epub:type=\"toc\" id=\"toc\">\n"
      << "<ol>\n"
      << items.str() << "</ol>\n"
      << "</nav>\n"
      << "<nav epub:type=\"page-list\">\n"
      << "<ol>\n"
      << items.str() << "</ol>\n"
      << "</nav>\n"
      << "</body>\n"
      << "</html>";
  return out.str();
}

std::string opf_document(const fs::path& dstdir, const std::string& title,
                         const std::vector<PageEntry>& filelist, const std::string& originalpath,
                         bool has_cover, const ConversionOptions& options, std::time_t now) {
  // The manifest loop collects the page keys that the spine needs afterwards, so the two parts
  // cannot be swapped. The time comes in as an argument and the clock is not read here.
  std::ostringstream out;
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<package version=\"3.0\" unique-identifier=\"BookID\" "
         "xmlns=\"http://www.idpf.org/2007/opf\">\n"
      << "<metadata xmlns:opf=\"http://www.idpf.org/2007/opf\" "
         "xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
      << "<dc:title>" << html_escape(title) << "</dc:title>\n"
      << "<dc:language>" << html_escape(options.language) << "</dc:language>\n"
      << "<dc:identifier id=\"BookID\">urn:uuid:" << options.uuid << "</dc:identifier>\n"
      << "<dc:contributor id=\"contributor\">Tavlo-" << VERSION << "</dc:contributor>\n";
  if (!options.summary.empty()) {
    out << "<dc:description>" << html_escape(options.summary) << "</dc:description>\n";
  }
  for (const auto& author : options.authors) {
    out << "<dc:creator>" << html_escape(author) << "</dc:creator>\n";
  }
  if (!options.iskindle && !options.series.empty()) {
    out << "<meta property=\"belongs-to-collection\" id=\"c02\">" << html_escape(options.series)
        << "</meta>\n"
        << "<meta refines=\"#c02\" property=\"collection-type\">series</meta>\n";
    std::string position;
    // Volume "3" and number "12" give "3.12". With one of them empty the other stands alone, and
    // with both empty no position is written.
    if (!options.volume.empty() && !options.number.empty()) {
      position = options.volume + "." + options.number;
    } else {
      position = options.volume.empty() ? options.number : options.volume;
    }
    if (!position.empty()) {
      out << "<meta refines=\"#c02\" property=\"group-position\">" << html_escape(position)
          << "</meta>\n";
    }
  }
  out << "<meta property=\"dcterms:modified\">" << utc_timestamp(now) << "</meta>\n";
  if (has_cover) out << "<meta name=\"cover\" content=\"cover\"/>\n";
  if (options.iskindle && options.profile != "Custom") {
    const auto [width, height] = options.kfx_resolution.value_or(
        std::pair{options.profileData.width, options.profileData.height});
    out << "<meta name=\"fixed-layout\" content=\"true\"/>\n"
        << "<meta name=\"original-resolution\" content=\"" << width << "x" << height << "\"/>\n"
        << "<meta name=\"book-type\" content=\"comic\"/>\n"
        << "<meta name=\"primary-writing-mode\" content=\"" << writing_mode(options) << "\"/>\n"
        << "<meta name=\"zero-gutter\" content=\"true\"/>\n"
        << "<meta name=\"zero-margin\" content=\"true\"/>\n"
        << "<meta name=\"ke-border-color\" content=\"#FFFFFF\"/>\n"
        << "<meta name=\"ke-border-width\" content=\"0\"/>\n"
        << "<meta name=\"orientation-lock\" content=\"none\"/>\n"
        << "<meta name=\"region-mag\" content=\"" << (options.kfx ? "false" : "true") << "\"/>\n";
  }
  out << "<meta property=\"rendition:spread\">landscape</meta>\n"
      << "<meta property=\"rendition:layout\">pre-paginated</meta>\n"
      << "</metadata>\n";

  out << "<manifest>\n"
      << "<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>\n"
      << "<item id=\"nav\" href=\"nav.xhtml\" properties=\"nav\" "
         "media-type=\"application/xhtml+xml\"/>\n";
  if (has_cover) {
    out << "<item id=\"cover\" href=\"Images/cover.jpg\" media-type=\"image/jpeg\" "
           "properties=\"cover-image\"/>\n";
  }
  std::vector<std::string> keys;
  keys.reserve(filelist.size());
  for (const auto& page : filelist) {
    const std::string key = page_item_key(dstdir, page);
    const std::string image_location = oebps_location(dstdir, page.folder);
    const std::string page_location = oebps_location(dstdir, text_folder_of(page.folder));
    const std::string type = media_type(page.file);
    // Document and image share the key, so the prefixes keep their ids apart. The document's name
    // must match the one buildHTML writes: the image's stem plus ".xhtml".
    out << "<item id=\"page_" << key << "\" href=\"" << page_location << "/" << stem_of(page.file)
        << ".xhtml\" media-type=\"application/xhtml+xml\"/>\n"
        << "<item id=\"img_" << key << "\" href=\"" << image_location << "/" << page.file
        << "\" media-type=\"" << type << "\"/>\n";
    // buildEPUB leaves the lower image out of the page list, so it is declared here beside its
    // partner: "p-3-above.png" adds an item for "p-3-below.png", with the same media type and no
    // page document.
    if (contains(page.file, "above")) {
      out << "<item id=\"img_" << replace_all(key, "above", "below") << "\" href=\""
          << image_location << "/" << replace_all(page.file, "above", "below") << "\" media-type=\""
          << type << "\"/>\n";
    }
    keys.push_back(key);
  }
  out << "<item id=\"css\" href=\"Text/style.css\" media-type=\"text/css\"/>\n"
      << "</manifest>\n";

  const bool rtl_spine = options.righttoleft != options.invertdirection;
  out << "<spine page-progression-direction=\"" << (rtl_spine ? "rtl" : "ltr")
      << "\" toc=\"ncx\">\n";
  const auto sides = page_spread_sides(keys, options, originalpath);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    out << "<itemref idref=\"page_" << keys[i] << "\" " << pageSpreadProperty(sides[i], options)
        << "/>\n";
  }
  out << "</spine>\n"
      << "</package>\n";
  return out.str();
}

std::string container_document() {
  // full-path is counted from the root of the container and has to match the place where buildOPF
  // writes content.opf.
  return "<?xml version=\"1.0\"?>\n"
         "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n"
         "<rootfiles>\n"
         "<rootfile full-path=\"OEBPS/content.opf\" "
         "media-type=\"application/oebps-package+xml\"/>\n"
         "</rootfiles>\n"
         "</container>";
}

void buildNCX(const fs::path& dstdir, const std::string& title,
              const std::vector<ChapterEntry>& chapters, const ChapterNames& chapternames,
              const ConversionOptions& options) {
  write_text_file(dstdir / "OEBPS" / "toc.ncx",
                  ncx_document(dstdir, title, chapters, chapternames, options));
}

void buildNAV(const fs::path& dstdir, const std::string& title,
              const std::vector<ChapterEntry>& chapters, const ChapterNames& chapternames,
              const ConversionOptions& options) {
  write_text_file(dstdir / "OEBPS" / "nav.xhtml",
                  nav_document(dstdir, title, chapters, chapternames, options));
}

void buildOPF(const fs::path& dstdir, const std::string& title,
              const std::vector<PageEntry>& filelist, const std::string& originalpath,
              bool has_cover, const ConversionOptions& options) {
  write_text_file(
      dstdir / "OEBPS" / "content.opf",
      opf_document(dstdir, title, filelist, originalpath, has_cover, options, std::time(nullptr)));
  const fs::path meta_inf = dstdir / "META-INF";
  std::error_code error;
  // create_directory also returns false, with no error set, when the folder is already there, so
  // both outcomes end in the exception. By then content.opf has been written.
  if (!fs::create_directory(meta_inf, error)) {
    throw io_failure("Cannot create the folder " + meta_inf.string() + ": " +
                     (error ? error.message() : std::string("it already exists")) + ".");
  }
  write_text_file(meta_inf / "container.xml", container_document());
}

}  // namespace pagelark
