#pragma once
// The work folder: a private copy of a source's pages in <work folder>/OEBPS/Images.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "options/conversion_context.hpp"

namespace pagelark {

// Fills a new "TAV-" work folder (beside the source with `tempdir`, else in the system's
// temporary folder) with the pages of `afile`: a folder of images, a PDF, a comic archive or an
// EPUB book, and returns the work folder. With `workdir`, the pages go straight into `workdir`
// instead, unless they had to be re-homed into a new work folder, which is then returned.
std::filesystem::path getWorkFolder(const std::string& afile, ConversionContext& context,
                                    const std::optional<std::filesystem::path>& workdir = {});

// A new empty folder named `prefix` + random part for temporary files of `source`: beside it
// with `tempdir`, else in the system's temporary folder. `context` holds it against sweeps.
std::filesystem::path new_work_folder(const std::filesystem::path& source,
                                      ConversionContext& context,
                                      const std::string& prefix = "TAV-");

// Whether `free_bytes` leave room for a source of `source_bytes`: it needs 2.5 times its size.
[[nodiscard]] bool has_room_for(std::uintmax_t free_bytes, std::uintmax_t source_bytes);

// The size PDF pages are rendered for: the screen, enlarged by 1.2 for margin cropping and by
// 1.25 for margin and page-number cropping, so that cropped pages still fill the screen.
[[nodiscard]] std::pair<double, double> pdf_render_size(const ConversionOptions& options);

// Joins several sources, in the given order, into one folder source (each source one chapter
// folder of numbered pages) and returns its path.
std::string makeFusion(const std::vector<std::string>& sources, ConversionContext& context);

}  // namespace pagelark
