/*
 * Sorts file positions by size, measuring each file once up front so that the comparisons do no
 * file access.
 */
#include "core/work_order.hpp"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <system_error>

namespace pagelark {

std::vector<std::size_t> largest_first(const std::vector<std::filesystem::path>& files) {
  std::vector<std::uintmax_t> sizes;
  sizes.reserve(files.size());
  for (const auto& file : files) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    // On failure file_size returns the largest value, which would sort an unreadable file first.
    sizes.push_back(ec ? 0 : size);
  }
  std::vector<std::size_t> order(files.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Sizes 5, 9, 5 give positions 1, 0, 2.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return sizes[a] > sizes[b]; });
  return order;
}

}  // namespace pagelark
