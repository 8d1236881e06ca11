#pragma once
// The fixed-layout EPUB of one volume: a page document per page image, the stylesheet, the
// navigation and package documents, and the ZIP container (also used for CBZ output).
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "options/conversion_context.hpp"
#include "writers/epub_documents.hpp"

namespace pagelark {

namespace image {
class Cover;
}

// The shared stylesheet of the page documents (OEBPS/Text/style.css).
[[nodiscard]] std::string stylesheet(const ConversionOptions& options);

// Builds every file of one volume's EPUB inside the volume folder `path`, whose OEBPS/Images
// holds the finished pages. `tomenumber` is the volume number (0 for a single volume),
// `len_tomes` the volume count, `ischunked` whether there are several volumes. Appends
// (cover, uuid) to context.options.covers; may add entries to `chapternames`.
void buildEPUB(const std::filesystem::path& path, ChapterNames& chapternames, int tomenumber,
               bool ischunked, const std::shared_ptr<const image::Cover>& cover,
               const std::string& originalpath, ConversionContext& context, int len_tomes);

// Writes the page document of `imgfile` (lying in the folder `path` below OEBPS/Images);
// `imgfile2` names the "-below" partner shown under it. Returns the page-list entry.
PageEntry buildHTML(const std::filesystem::path& path, const std::string& imgfile,
                    const std::filesystem::path& imgfilepath,
                    const std::optional<std::string>& imgfile2, const ConversionOptions& options);

// The magnified size of a page for two-panel view: the device width and the proportional
// height (truncated).
[[nodiscard]] std::pair<int, int> getPanelViewResolution(std::pair<int, int> imagesize,
                                                         std::pair<int, int> deviceres);

// The percentage offsets (x, y) that centre a magnified image of `size` on the screen.
[[nodiscard]] std::pair<std::string, std::string> getPanelViewSize(std::pair<int, int> deviceres,
                                                                   std::pair<int, int> size);

// Packs the contents of `basedir` into `zipfilename`, every entry stored; as an EPUB container
// ("mimetype" first, replacing a "mimetype" file at the top of `basedir`) when `isepub`. 7-Zip
// packs when it is available, the built-in writer otherwise. The archive appears at `zipfilename`
// only once complete: a failure leaves nothing there. An existing file is never replaced: when
// `zipfilename` was taken meanwhile (another conversion), the book takes the next free name. The
// lock file of a temporary folder at the top of `basedir` is not packed. Returns where the book
// is.
std::filesystem::path makeZIP(const std::filesystem::path& zipfilename,
                              const std::filesystem::path& basedir,
                              const ConversionContext& context, bool isepub);

// makeZIP's packing with a chosen packer and without the timing line. Fails with an I/O failure
// (7-Zip missing or exiting non-zero, a file that cannot be read or written). `Preferred` is
// makeZIP's choice: 7-Zip when it can be started, else the built-in writer.
enum class ZipPacker { SevenZip, BuiltIn, Preferred };
std::filesystem::path pack_zip(const std::filesystem::path& zipfilename,
                               const std::filesystem::path& basedir, bool isepub, ZipPacker packer);

}  // namespace pagelark
