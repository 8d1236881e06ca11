#pragma once
// A 16 x 16 byte transpose in SSE2 registers, for the pixel loops that turn rows into columns.
#if defined(__SSE2__)
#include <emmintrin.h>

#include <array>
#include <cstddef>

namespace pagelark::image {

// Transposes 16 rows of 16 bytes in place. Four rounds each interleave row i with row i + 8, in
// units of 1, 2, 4 and 8 bytes; taken in bit-reversed order, the rows then come out as the
// columns.
inline void transpose16(__m128i* rows) {
  static constexpr std::array<int, 16> BIT_REVERSED{0, 8, 4, 12, 2, 10, 6, 14,
                                                    1, 9, 5, 13, 3, 11, 7, 15};
  __m128i a[16];  // NOLINT(modernize-avoid-c-arrays): registers; std::array drops their alignment
  __m128i b[16];  // NOLINT(modernize-avoid-c-arrays)
  for (std::size_t i = 0; i < 16; ++i) a[i] = rows[BIT_REVERSED[i]];
  // One round: row i interleaved with row i + 8, low halves to row 2 i, high halves to 2 i + 1.
  const auto round = [](const __m128i* in, __m128i* out, auto low, auto high) {
    for (std::size_t i = 0; i < 8; ++i) {
      out[2 * i] = low(in[i], in[i + 8]);
      out[2 * i + 1] = high(in[i], in[i + 8]);
    }
  };
  round(
      a, b, [](__m128i x, __m128i y) { return _mm_unpacklo_epi8(x, y); },
      [](__m128i x, __m128i y) { return _mm_unpackhi_epi8(x, y); });
  round(
      b, a, [](__m128i x, __m128i y) { return _mm_unpacklo_epi16(x, y); },
      [](__m128i x, __m128i y) { return _mm_unpackhi_epi16(x, y); });
  round(
      a, b, [](__m128i x, __m128i y) { return _mm_unpacklo_epi32(x, y); },
      [](__m128i x, __m128i y) { return _mm_unpackhi_epi32(x, y); });
  round(
      b, rows, [](__m128i x, __m128i y) { return _mm_unpacklo_epi64(x, y); },
      [](__m128i x, __m128i y) { return _mm_unpackhi_epi64(x, y); });
}

}  // namespace pagelark::image
#endif
