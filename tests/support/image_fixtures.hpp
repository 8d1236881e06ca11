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

// libjpeg's own baseline JPEG of an L or RGB image (RGB as 4:2:0 YCbCr), with optimised Huffman
// tables (what the JPEG writer must give byte for byte) or the standard ones.
[[nodiscard]] std::vector<std::uint8_t> libjpeg_baseline(const image::Image& image, int quality,
                                                         bool optimised = true);

// A valid progressive JPEG of an RGB image whose scans never send the last bit of the AC
// coefficients; libjpeg smooths such blocks when it decodes them.
[[nodiscard]] std::vector<std::uint8_t> unrefined_progressive(const image::Image& rgb);

}  // namespace pagelark::test
