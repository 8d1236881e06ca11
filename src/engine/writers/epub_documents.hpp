#pragma once
// The navigation and package documents of one EPUB volume: the NCX table of contents, the
// navigation document, the package document (metadata, manifest, spine with page-spread sides)
// and the container file.
//
// The writers take plain lists: the pages in book order and the chapter starts, each entry an
// absolute folder below <volume>/OEBPS and a file name. The page documents must already exist.
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "options/conversion_options.hpp"

namespace pagelark {

// One page of the book: the folder of its image (below OEBPS/Images) and the image's file name.
struct PageEntry {
  std::filesystem::path folder;
  std::string file;
};

// One chapter start: the folder of its page documents (below OEBPS/Text) and the file name of
// its first image.
struct ChapterEntry {
  std::filesystem::path folder;
  std::string file;
};

// Chapter folder name -> display name; with ComicInfo bookmarks, image file name -> bookmark.
using ChapterNames = std::map<std::string, std::string>;

// The page-document folder matching an image folder: the "OEBPS/Images" part of the path becomes
// "OEBPS/Text". Only that part: the same name higher up in the path stays.
[[nodiscard]] std::filesystem::path text_folder_of(const std::filesystem::path& image_folder);

// The manifest key of a page: its image location below OEBPS joined to the image's stem, with
// every "/" and "\" turned into "_" (Images_chapter-1_tav-0007-tav-b).
[[nodiscard]] std::string page_item_key(const std::filesystem::path& dstdir, const PageEntry& page);

struct BookmarkChapters {
  std::vector<ChapterEntry> chapters;
  // Bookmarks whose page, after the shift for split spreads, lies outside the book; left out.
  std::vector<std::pair<int, std::string>> skipped;
};

// Chapter starts from ComicInfo bookmarks (source page index counted from 0, name). Each index is
// moved on past the extra pages that split spreads ("-tav-b" halves) put before it; `splitter`
// tells how many extra pages a split spread makes. Sets `chapternames`[first image] = name.
[[nodiscard]] BookmarkChapters comicinfo_chapter_list(
    const std::vector<PageEntry>& filelist,
    const std::vector<std::pair<int, std::string>>& bookmarks, int splitter,
    ChapterNames& chapternames);

enum class SpreadSide { Left, Right, Center };

// The page-spread side of every page, given the pages' manifest keys in book order.
[[nodiscard]] std::vector<SpreadSide> page_spread_sides(const std::vector<std::string>& keys,
                                                        const ConversionOptions& options,
                                                        const std::string& originalpath);

// The spread attributes of one spine entry.
[[nodiscard]] std::string pageSpreadProperty(SpreadSide pageside, const ConversionOptions& options);

// The documents as text. `now` is the modification time written into the package document.
[[nodiscard]] std::string ncx_document(const std::filesystem::path& dstdir,
                                       const std::string& title,
                                       const std::vector<ChapterEntry>& chapters,
                                       const ChapterNames& chapternames,
                                       const ConversionOptions& options);
[[nodiscard]] std::string nav_document(const std::filesystem::path& dstdir,
                                       const std::string& title,
                                       const std::vector<ChapterEntry>& chapters,
                                       const ChapterNames& chapternames,
                                       const ConversionOptions& options);
[[nodiscard]] std::string opf_document(const std::filesystem::path& dstdir,
                                       const std::string& title,
                                       const std::vector<PageEntry>& filelist,
                                       const std::string& originalpath, bool has_cover,
                                       const ConversionOptions& options, std::time_t now);
[[nodiscard]] std::string container_document();

// Write OEBPS/toc.ncx, OEBPS/nav.xhtml, and OEBPS/content.opf plus META-INF/container.xml inside
// the volume folder `dstdir`. buildOPF fails with an I/O failure when META-INF already exists.
void buildNCX(const std::filesystem::path& dstdir, const std::string& title,
              const std::vector<ChapterEntry>& chapters, const ChapterNames& chapternames,
              const ConversionOptions& options);
void buildNAV(const std::filesystem::path& dstdir, const std::string& title,
              const std::vector<ChapterEntry>& chapters, const ChapterNames& chapternames,
              const ConversionOptions& options);
void buildOPF(const std::filesystem::path& dstdir, const std::string& title,
              const std::vector<PageEntry>& filelist, const std::string& originalpath,
              bool has_cover, const ConversionOptions& options);

}  // namespace pagelark
