#pragma once
// ComicInfo.xml metadata: reading it from a file or a comic archive, writing it back, and
// deriving a book's title, authors, series data and chapters from it during a conversion.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "options/conversion_options.hpp"

namespace pagelark {

// The ComicInfo fields this program reads and writes, named as their keys.
struct ComicInfoData {
  std::string Series;
  std::string Volume;
  std::string Number;
  std::vector<std::string> Writers;
  std::vector<std::string> Pencillers;
  std::vector<std::string> Inkers;
  std::vector<std::string> Colorists;
  std::string Summary;
  std::vector<std::pair<int, std::string>> Bookmarks;  // (page index, bookmark name)
  std::string Title;

  bool operator==(const ComicInfoData&) const = default;
};

class MetadataParser {
 public:
  // Reads at once. `source` ending in ".xml" is a ComicInfo.xml file (nothing to read when it
  // does not exist); any other path is a comic archive, whose I/O failures become user
  // warnings with the same message. A file that is not well-formed XML, or a Page whose Image
  // is not a whole number, fails.
  explicit MetadataParser(std::string source);
  ~MetadataParser();
  MetadataParser(const MetadataParser&) = delete;
  MetadataParser& operator=(const MetadataParser&) = delete;

  std::string source;
  ComicInfoData data;
  // The archive type ("ZIP", "7Z", "RAR", "RAR5", ...); absent for an .xml source.
  std::optional<std::string> format;

  [[nodiscard]] bool has_rawdata() const { return rawdata_ != nullptr; }

  // Fills `data` from the loaded document.
  void parseXML();
  // Writes `data` back to `source`: over the .xml file, or into the archive as ComicInfo.xml.
  void saveXML();
  // The document as saveXML writes it.
  [[nodiscard]] std::string serialize();

 private:
  struct Document;
  void update_document();
  std::unique_ptr<Document> rawdata_;
};

// Derives the book metadata from `path`/ComicInfo.xml (`path` is the top of the page tree) and,
// for a PDF `originalpath`, from the PDF's document information. Sets title, authors, series,
// volume, number, summary, comicinfo_chapters and comicinfo_xml of `options`; deletes the
// ComicInfo.xml so that it never becomes a page.
void getMetadata(const std::string& path, const std::string& originalpath,
                 ConversionOptions& options);

// Pads `text` on the left with zeros to `width` characters, after a leading sign.
[[nodiscard]] std::string zero_pad(const std::string& text, std::size_t width);

}  // namespace pagelark
