#pragma once
// The order in which a batch of files is handed to the workers.
#include <cstddef>
#include <filesystem>
#include <vector>

namespace pagelark {

// Positions of `files`, largest file first (a file whose size cannot be read counts as empty;
// equal sizes keep their order). With the big pages started first, no worker is left with one
// long page while the others have run out of work.
[[nodiscard]] std::vector<std::size_t> largest_first(
    const std::vector<std::filesystem::path>& files);

}  // namespace pagelark
