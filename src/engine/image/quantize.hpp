#pragma once
// Floyd-Steinberg error diffusion onto a fixed palette.
#include <cstdint>
#include <vector>

#include "image/image.hpp"

namespace pagelark::image {

// Maps the image (converted to RGB) onto `palette` (R, G, B triples, at most 256 entries) with
// Floyd-Steinberg dithering, each pixel taking the nearest entry by squared RGB distance (the
// lowest index on ties). The result is a P image whose palette is exactly `palette`.
[[nodiscard]] Image quantize_floyd_steinberg(const Image& image,
                                             const std::vector<std::uint8_t>& palette);

}  // namespace pagelark::image
