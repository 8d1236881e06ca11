#pragma once
#include <cstdint>
#include <filesystem>
#include <vector>

namespace pagelark::image {
// Writes next to the target under a temporary name and renames it into place, so that a failed
// write never leaves a half-written file behind. Fails with an I/O failure.
void write_atomically(const std::filesystem::path& target, const std::vector<std::uint8_t>& bytes);
}  // namespace pagelark::image
