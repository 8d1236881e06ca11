#pragma once
// Encoded page images with the traits real files from cameras and newer tools have.
#include <cstdint>
#include <vector>

#include "image/image.hpp"

namespace pagelark::test {

// A lossless JPEG XL of an L or RGB image, tagged with `orientation` (1-8).
[[nodiscard]] std::vector<std::uint8_t> encode_jxl(const image::Image& image, int orientation = 1);

// The JPEG with an Exif block carrying `orientation` put right after its start marker, in
// Motorola (big-endian) or Intel byte order.
[[nodiscard]] std::vector<std::uint8_t> with_exif_orientation(std::vector<std::uint8_t> jpeg,
                                                              int orientation,
                                                              bool big_endian = false);

}  // namespace pagelark::test
