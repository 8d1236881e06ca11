#pragma once
// The work folder: a private copy of a source's pages in <work folder>/OEBPS/Images.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "convert/context.hpp"

namespace pagelark {

// Fills a new "TAV-" work folder (beside the source with `tempdir`, else in the system's
// temporary folder) with the pages of `afile`: a folder of images, a PDF, a comic archive or an
// EPUB book, and returns the work folder. With `workdir`, the pages go straight into `workdir`
// instead, unless they had to be re-homed into a new work folder, which is then returned.
std::filesystem::path getWorkFolder(const std::string& afile, ConversionContext& context,
                                    const std::optional<std::filesystem::path>& workdir = {});

// Joins several sources, in the given order, into one folder source (each source one chapter
// folder of numbered pages) and returns its path.
std::string makeFusion(const std::vector<std::string>& sources, ConversionContext& context);

}  // namespace pagelark
