#pragma once
// PDF output: one page per page image, each page exactly as large as its image (one pixel per
// point).
#include <filesystem>
#include <string>

#include "options/conversion_context.hpp"

namespace pagelark {

// Writes the pages below <path>/OEBPS/Images (each folder's own files in natural order, then its
// sub-folders) to `output_file` with `title` and the first of the options' authors as metadata,
// and returns where the file is. The file appears only once complete: it is written under a
// temporary name beside it and renamed, never over an existing file (the next free name is
// taken instead, as for makeZIP). A page that cannot be read is a failure that leaves no
// file behind.
std::filesystem::path buildPDF(const std::filesystem::path& path, const std::string& title,
                               const ConversionContext& context,
                               const std::filesystem::path& output_file);

}  // namespace pagelark
