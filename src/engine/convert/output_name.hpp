#pragma once
#include <optional>
#include <string>

#include "options/conversion_options.hpp"

namespace pagelark {

// Where a finished book goes: beside the source, or at/inside the `output` path (`wantedname`),
// never over an existing file. `tomenumber` is the volume suffix (" 3") or empty. For MOBI
// conversions the EPUB is also named so that the MOBI made from it overwrites nothing.
[[nodiscard]] std::string getOutputFilename(const ConversionOptions& options, std::string srcpath,
                                            const std::optional<std::string>& wantedname,
                                            std::string ext, const std::string& tomenumber);

}  // namespace pagelark
