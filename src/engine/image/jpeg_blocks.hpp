#pragma once
// What the JPEG writer and the progressive-to-baseline copy share about coefficient blocks.
#include <array>
#include <bit>
#include <cstdint>

namespace pagelark::image::detail {

// Position in coding (zigzag) order -> position in the block's rows.
inline constexpr std::array<std::uint8_t, 64> NATURAL_ORDER{
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The size category a coefficient or DC difference is coded with: the bits of its magnitude.
inline int magnitude_bits(int value) {
  return static_cast<int>(std::bit_width(static_cast<unsigned>(value < 0 ? -value : value)));
}

}  // namespace pagelark::image::detail
