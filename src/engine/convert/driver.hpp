#pragma once
// The book conversion driver: one source in, finished books out.
#include <string>
#include <vector>

#include "options/conversion_context.hpp"

namespace pagelark {

// Converts `source` (a folder, archive, PDF or EPUB) and returns the written book paths, one
// per volume.
std::vector<std::string> makeBook(const std::string& source, ConversionContext& context);

}  // namespace pagelark
