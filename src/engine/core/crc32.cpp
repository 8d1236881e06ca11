/*
 * Computes a CRC-32 that matches zlib's and can continue from an earlier value, using carry-less
 * multiplication where the processor offers it. Large buffers go through fold_blocks in whole
 * 16-byte units, and zlib finishes the tail from the value reached so far. Short buffers, and
 * builds or processors without the instructions, use zlib alone.
 */
#include "core/crc32.hpp"

#include <zlib.h>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define PAGELARK_HAS_CLMUL_CODE 1
#endif

namespace pagelark {

namespace {

#ifdef PAGELARK_HAS_CLMUL_CODE

// Folding constants of the bit-reflected polynomial 0x04C11DB7 (x^(4*128+32), x^(4*128-32),
// x^(128+32), x^(128-32) and x^64 modulo it, reflected), then the polynomial and the Barrett
// constant floor(x^64 / P), both reflected, for the final reduction.
constexpr long long K1 = 0x154442bd4;
constexpr long long K2 = 0x1c6e41596;
constexpr long long K3 = 0x1751997d0;
constexpr long long K4 = 0x0ccaa009e;
constexpr long long K5 = 0x163cd6124;
constexpr long long POLY = 0x1db710641;
constexpr long long BARRETT = 0x1f7011641;
constexpr std::size_t BLOCK = 64;

// Carries x forward by the distance the constants in k encode and adds the data found there. Each
// 64-bit half needs its own constant, as the halves lie at different distances from the target.
__attribute__((target("pclmul,sse4.1"))) inline __m128i fold(__m128i x, __m128i k, __m128i next) {
  const __m128i low = _mm_clmulepi64_si128(x, k, 0x00);
  const __m128i high = _mm_clmulepi64_si128(x, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

// The unfinished CRC state (zlib's value inverted) after `size` bytes, a multiple of 16 and at
// least BLOCK.
__attribute__((target("pclmul,sse4.1"))) std::uint32_t fold_blocks(std::uint32_t state,
                                                                   const unsigned char* p,
                                                                   std::size_t size) {
  const auto load = [](const unsigned char* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  };
  // Starting from a state equals XORing it into the first four bytes of the data.
  __m128i x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(state)));
  __m128i x2 = load(p + 16);
  __m128i x3 = load(p + 32);
  __m128i x4 = load(p + 48);
  p += BLOCK;
  size -= BLOCK;
  const __m128i k12 = _mm_set_epi64x(K2, K1);
  // Four independent lanes each advance 64 bytes per round. With size 144, the loads above take
  // 64, one round takes 64, and the 16-byte loop below takes the last 16.
  while (size >= BLOCK) {
    x1 = fold(x1, k12, load(p));
    x2 = fold(x2, k12, load(p + 16));
    x3 = fold(x3, k12, load(p + 32));
    x4 = fold(x4, k12, load(p + 48));
    p += BLOCK;
    size -= BLOCK;
  }
  const __m128i k34 = _mm_set_epi64x(K4, K3);
  // The lanes sit 16 bytes apart, so they merge in data order with the 16-byte constants.
  x1 = fold(x1, k34, x2);
  x1 = fold(x1, k34, x3);
  x1 = fold(x1, k34, x4);
  while (size >= 16) {
    x1 = fold(x1, k34, load(p));
    p += 16;
    size -= 16;
  }
  // 128 bits to 64, then to 32 with the polynomial's Barrett reduction.
  const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(k34, x1, 0x01), _mm_srli_si128(x1, 8));
  const __m128i k5 = _mm_set_epi64x(0, K5);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k5, 0x00),
                     _mm_srli_si128(x1, 4));
  const __m128i reduce = _mm_set_epi64x(BARRETT, POLY);
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), reduce, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), reduce, 0x00);
  return static_cast<std::uint32_t>(_mm_extract_epi32(_mm_xor_si128(x1, t), 1));
}

bool clmul_available() {
  // The processor is queried once, on the first call.
  static const bool available =
      __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return available;
}

#endif

}  // namespace

std::uint32_t crc32_portable(std::uint32_t crc, const void* data, std::size_t size) {
  return static_cast<std::uint32_t>(crc32_z(crc, static_cast<const Bytef*>(data), size));
}

std::uint32_t crc32(std::uint32_t crc, const void* data, std::size_t size) {
#ifdef PAGELARK_HAS_CLMUL_CODE
  // fold_blocks loads 64 bytes unconditionally, so shorter input must not reach it.
  if (size >= BLOCK && clmul_available()) {
    const auto* p = static_cast<const unsigned char*>(data);
    // For 150 bytes this gives 144, leaving 6 to zlib.
    const std::size_t folded = size & ~std::size_t{15};
    crc = ~fold_blocks(~crc, p, folded);
    return crc32_portable(crc, p + folded, size - folded);
  }
#endif
  return crc32_portable(crc, data, size);
}

}  // namespace pagelark
