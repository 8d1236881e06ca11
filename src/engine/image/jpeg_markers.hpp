#pragma once
// Finding the markers in a JPEG's entropy-coded data, where 0xFF bytes mostly stand for data
// (followed by a stuffed zero) or restarts (followed by 0xD0-0xD7): sixteen bytes at a time
// rather than one 0xFF at a time.
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pagelark::image {

// The first 0xFF in [p, end) that is followed by neither a stuffed zero nor a restart code (a
// marker, or fill bytes before one), or a 0xFF that is the last byte; `end` when there is none.
// Reads nothing at or after `end`.
[[nodiscard]] inline const std::uint8_t* next_marker(const std::uint8_t* p,
                                                     const std::uint8_t* end) {
  const auto is_data = [](std::uint8_t next) { return next == 0 || (next & 0xF8U) == 0xD0; };
#if defined(__SSE2__)
  const __m128i ff = _mm_set1_epi8(static_cast<char>(0xFF));
  const __m128i zero = _mm_setzero_si128();
  const __m128i restart_mask = _mm_set1_epi8(static_cast<char>(0xF8));
  const __m128i restart = _mm_set1_epi8(static_cast<char>(0xD0));
  // Each step looks at sixteen bytes and the byte after each of them.
  while (end - p > 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
    const __m128i data = _mm_or_si128(_mm_cmpeq_epi8(next, zero),
                                      _mm_cmpeq_epi8(_mm_and_si128(next, restart_mask), restart));
    const int found = _mm_movemask_epi8(_mm_andnot_si128(data, _mm_cmpeq_epi8(bytes, ff)));
    if (found != 0) return p + __builtin_ctz(static_cast<unsigned>(found));
    p += 16;
  }
#endif
  for (; p < end; ++p) {
    if (*p == 0xFF && (end - p < 2 || !is_data(p[1]))) return p;
  }
  return end;
}

}  // namespace pagelark::image
