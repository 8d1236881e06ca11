#pragma once
// The built-in Kindle book writer: turns one of our fixed-layout EPUB books into a MOBI file that
// holds a MOBI 6 part for the oldest Kindles and a KF8 part for every later one, joined by a
// boundary record, the layout KindleGen writes. Page images are stored as they are.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace pagelark {

// The largest image record written: Kindles do not show bigger images.
inline constexpr std::uintmax_t MAX_MOBI_IMAGE_BYTES = 5 * 1024 * 1024;

// What the writer takes from the EPUB.
struct EpubBook {
  struct Resource {
    std::string path;  // inside the EPUB
    std::string media_type;
    std::string data;
  };
  struct Page {
    std::string path;  // of the page document inside the EPUB
    std::string idref;
    std::string properties;  // of its spine entry: the page-spread side
    std::string xhtml;
  };
  struct TocEntry {
    std::string label;
    std::string path;  // the page document it points to
    int depth = 0;
    int parent = -1;
  };
  std::string title;
  std::vector<std::string> authors;
  std::string language;
  std::string uuid;  // without "urn:uuid:"
  std::string description;
  std::vector<std::pair<std::string, std::string>> meta;  // <meta name content> in order
  std::string page_progression_direction;                 // "ltr" or "rtl"
  std::vector<Resource> images;                           // in manifest order
  int cover = -1;                                         // index into images
  std::string css;
  std::string css_path;
  std::vector<Page> pages;  // in spine order
  std::vector<TocEntry> toc;

  [[nodiscard]] std::string meta_value(const std::string& name) const;
};

// Reads the package document, navigation, pages, stylesheet and images of the EPUB. Fails with a
// user warning naming what is missing or unusable (an image type Kindles cannot show, an image
// too large, a page without body).
[[nodiscard]] EpubBook read_epub_book(const std::filesystem::path& epub);

// The file's bytes as records, the first one the MOBI 6 header record. `content_type` is "PDOC"
// or "EBOK".
[[nodiscard]] std::vector<std::string> mobi_records(const EpubBook& book,
                                                    const std::string& content_type);

// Writes `mobi` from `epub`: complete or not at all (it is written under a hidden name beside it
// and renamed). Fails with a user warning on a book the format cannot hold, or an I/O failure.
void write_mobi(const std::filesystem::path& epub, const std::filesystem::path& mobi,
                const std::string& content_type);

}  // namespace pagelark
