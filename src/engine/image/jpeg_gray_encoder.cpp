// Gray JPEGs with optimised Huffman tables in one pass over the pixels.
//
// Asked for optimised tables, libjpeg transforms the whole page, walks every block a second time
// to count the symbols it will write (a scalar walk that costs more than the transform and the
// final coding together), builds the tables and only then codes the page. Here each block is
// transformed, quantised and counted in one go, with libjpeg's own integer DCT and divisions, and
// libjpeg codes the finished coefficients with tables built from those counts the way it builds
// them: the file is byte for byte the one libjpeg writes with optimize_coding.
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define PAGELARK_JPEG_AVX2 1
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

#include "image/codec_internal.hpp"

namespace pagelark::image::detail {
namespace {

// libjpeg's slow-but-accurate integer DCT: constants are cosines scaled by 2^13.
constexpr int CONST_BITS = 13;
constexpr int PASS1_BITS = 2;
constexpr std::int32_t FIX_0_298631336 = 2446;
constexpr std::int32_t FIX_0_390180644 = 3196;
constexpr std::int32_t FIX_0_541196100 = 4433;
constexpr std::int32_t FIX_0_765366865 = 6270;
constexpr std::int32_t FIX_0_899976223 = 7373;
constexpr std::int32_t FIX_1_175875602 = 9633;
constexpr std::int32_t FIX_1_501321110 = 12299;
constexpr std::int32_t FIX_1_847759065 = 15137;
constexpr std::int32_t FIX_1_961570560 = 16069;
constexpr std::int32_t FIX_2_053119869 = 16819;
constexpr std::int32_t FIX_2_562915447 = 20995;
constexpr std::int32_t FIX_3_072711026 = 25172;

// Position in coding (zigzag) order -> position in the block's rows.
constexpr std::array<int, 64> NATURAL_ORDER = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// For byte i of a block's nonzero mask in row order: its bits moved to their coding positions.
constexpr std::array<std::array<std::uint64_t, 256>, 8> ZIGZAG_BITS = [] {
  std::array<int, 64> zigzag{};
  for (int k = 0; k < 64; ++k) zigzag[NATURAL_ORDER[k]] = k;
  std::array<std::array<std::uint64_t, 256>, 8> bits{};
  for (int i = 0; i < 8; ++i) {
    for (int b = 0; b < 256; ++b) {
      for (int j = 0; j < 8; ++j) {
        if (((b >> j) & 1) != 0) bits[i][b] |= std::uint64_t{1} << zigzag[8 * i + j];
      }
    }
  }
  return bits;
}();

// libjpeg-turbo divides by a quantiser step through a reciprocal: q = (|x| + corr) * recip >>
// shift, with the sign put back. Steps are the table's values times 8 (the DCT's scale).
struct Quantiser {
  alignas(32) std::array<std::uint32_t, 64> recip;
  alignas(32) std::array<std::uint32_t, 64> corr;
  alignas(32) std::array<std::uint32_t, 64> shift;
};

Quantiser make_quantiser(const JQUANT_TBL& table) {
  Quantiser q{};
  for (int i = 0; i < 64; ++i) {
    const std::uint32_t divisor = static_cast<std::uint32_t>(table.quantval[i]) << 3;
    int r = 16 + static_cast<int>(std::bit_width(divisor)) - 1;
    std::uint32_t fq = (std::uint32_t{1} << r) / divisor;
    const std::uint32_t fr = (std::uint32_t{1} << r) % divisor;
    std::uint32_t c = divisor / 2;
    if (fr == 0) {  // a power of two
      fq >>= 1;
      --r;
    } else if (fr <= divisor / 2) {
      ++c;
    } else {
      ++fq;
    }
    q.recip[i] = fq;
    q.corr[i] = c;
    q.shift[i] = static_cast<std::uint32_t>(r);
  }
  return q;
}

struct SymbolCounts {
  std::array<long, 257> dc{};
  std::array<long, 257> ac{};
  int last_dc = 0;
};

int magnitude_bits(int value) {
  return static_cast<int>(std::bit_width(static_cast<unsigned>(value < 0 ? -value : value)));
}

// The symbols libjpeg writes for a block: the DC difference's size, then for each nonzero AC
// coefficient in coding order the run of zeros before it (in 16s: ZRL) with its size, and an
// end of block after the last nonzero one unless it is the 63rd.
void count_block(const JCOEF* block, std::uint64_t nonzero, SymbolCounts& counts) {
  ++counts.dc[magnitude_bits(block[0] - counts.last_dc)];
  counts.last_dc = block[0];
  std::uint64_t coded = 0;
  for (int i = 0; i < 8; ++i) coded |= ZIGZAG_BITS[i][(nonzero >> (8 * i)) & 0xff];
  coded &= ~std::uint64_t{1};
  int previous = 0;
  while (coded != 0) {
    const int k = std::countr_zero(coded);
    coded &= coded - 1;
    int run = k - previous - 1;
    for (; run > 15; run -= 16) ++counts.ac[0xf0];
    ++counts.ac[(run << 4) + magnitude_bits(block[NATURAL_ORDER[k]])];
    previous = k;
  }
  if (previous < 63) ++counts.ac[0];
}

std::int32_t descale(std::int32_t x, int n) { return (x + (1 << (n - 1))) >> n; }

// One 8-point pass of the DCT over p[0], p[stride], ..., p[7 * stride], in place.
void dct_pass(std::int32_t* p, int stride, bool rows) {
  auto at = [&](int k) -> std::int32_t& { return p[static_cast<std::ptrdiff_t>(k) * stride]; };
  std::int32_t tmp0 = at(0) + at(7);
  std::int32_t tmp7 = at(0) - at(7);
  std::int32_t tmp1 = at(1) + at(6);
  std::int32_t tmp6 = at(1) - at(6);
  std::int32_t tmp2 = at(2) + at(5);
  std::int32_t tmp5 = at(2) - at(5);
  std::int32_t tmp3 = at(3) + at(4);
  std::int32_t tmp4 = at(3) - at(4);
  const std::int32_t tmp10 = tmp0 + tmp3;
  const std::int32_t tmp13 = tmp0 - tmp3;
  const std::int32_t tmp11 = tmp1 + tmp2;
  const std::int32_t tmp12 = tmp1 - tmp2;
  const int shift = rows ? CONST_BITS - PASS1_BITS : CONST_BITS + PASS1_BITS;
  at(0) = rows ? (tmp10 + tmp11) * (1 << PASS1_BITS) : descale(tmp10 + tmp11, PASS1_BITS);
  at(4) = rows ? (tmp10 - tmp11) * (1 << PASS1_BITS) : descale(tmp10 - tmp11, PASS1_BITS);
  std::int32_t z1 = (tmp12 + tmp13) * FIX_0_541196100;
  at(2) = descale(z1 + tmp13 * FIX_0_765366865, shift);
  at(6) = descale(z1 - tmp12 * FIX_1_847759065, shift);
  z1 = tmp4 + tmp7;
  std::int32_t z2 = tmp5 + tmp6;
  std::int32_t z3 = tmp4 + tmp6;
  std::int32_t z4 = tmp5 + tmp7;
  const std::int32_t z5 = (z3 + z4) * FIX_1_175875602;
  tmp4 *= FIX_0_298631336;
  tmp5 *= FIX_2_053119869;
  tmp6 *= FIX_3_072711026;
  tmp7 *= FIX_1_501321110;
  z1 *= -FIX_0_899976223;
  z2 *= -FIX_2_562915447;
  z3 = z3 * -FIX_1_961570560 + z5;
  z4 = z4 * -FIX_0_390180644 + z5;
  at(7) = descale(tmp4 + z1 + z3, shift);
  at(5) = descale(tmp5 + z2 + z4, shift);
  at(3) = descale(tmp6 + z2 + z3, shift);
  at(1) = descale(tmp7 + z1 + z4, shift);
}

// Transforms and quantises the 8 x 8 samples at `pixels` (rows `stride` apart) into `out`, in
// row order; returns which coefficients are nonzero (bit i for coefficient i).
std::uint64_t transform_block(const std::uint8_t* pixels, std::size_t stride, const Quantiser& q,
                              JCOEF* out) {
  std::array<std::int32_t, 64> d{};
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) d[8 * r + c] = pixels[r * stride + c] - 128;
  }
  for (std::size_t r = 0; r < 8; ++r) dct_pass(&d[8 * r], 1, true);
  for (int c = 0; c < 8; ++c) dct_pass(&d[c], 8, false);
  std::uint64_t nonzero = 0;
  for (int i = 0; i < 64; ++i) {
    const std::int32_t x = d[i];
    const auto magnitude = static_cast<std::uint32_t>(x < 0 ? -x : x);
    const auto value =
        static_cast<std::int32_t>(((magnitude + q.corr[i]) * q.recip[i]) >> q.shift[i]);
    out[i] = static_cast<JCOEF>(x < 0 ? -value : value);
    if (out[i] != 0) nonzero |= std::uint64_t{1} << i;
  }
  return nonzero;
}

#if defined(PAGELARK_JPEG_AVX2)
#define PAGELARK_AVX2 __attribute__((target("avx2")))

PAGELARK_AVX2 inline __m256i descale8(__m256i x, int n) {
  return _mm256_srai_epi32(_mm256_add_epi32(x, _mm256_set1_epi32(1 << (n - 1))), n);
}

PAGELARK_AVX2 inline __m256i times(__m256i x, std::int32_t c) {
  return _mm256_mullo_epi32(x, _mm256_set1_epi32(c));
}

// The same pass on eight lines at once, one per lane: v[k] holds sample k of every line.
PAGELARK_AVX2 inline void dct_pass8(__m256i* v, bool rows) {
  const __m256i tmp0 = _mm256_add_epi32(v[0], v[7]);
  __m256i tmp7 = _mm256_sub_epi32(v[0], v[7]);
  const __m256i tmp1 = _mm256_add_epi32(v[1], v[6]);
  __m256i tmp6 = _mm256_sub_epi32(v[1], v[6]);
  const __m256i tmp2 = _mm256_add_epi32(v[2], v[5]);
  __m256i tmp5 = _mm256_sub_epi32(v[2], v[5]);
  const __m256i tmp3 = _mm256_add_epi32(v[3], v[4]);
  __m256i tmp4 = _mm256_sub_epi32(v[3], v[4]);
  const __m256i tmp10 = _mm256_add_epi32(tmp0, tmp3);
  const __m256i tmp13 = _mm256_sub_epi32(tmp0, tmp3);
  const __m256i tmp11 = _mm256_add_epi32(tmp1, tmp2);
  const __m256i tmp12 = _mm256_sub_epi32(tmp1, tmp2);
  const int shift = rows ? CONST_BITS - PASS1_BITS : CONST_BITS + PASS1_BITS;
  if (rows) {
    v[0] = _mm256_slli_epi32(_mm256_add_epi32(tmp10, tmp11), PASS1_BITS);
    v[4] = _mm256_slli_epi32(_mm256_sub_epi32(tmp10, tmp11), PASS1_BITS);
  } else {
    v[0] = descale8(_mm256_add_epi32(tmp10, tmp11), PASS1_BITS);
    v[4] = descale8(_mm256_sub_epi32(tmp10, tmp11), PASS1_BITS);
  }
  __m256i z1 = times(_mm256_add_epi32(tmp12, tmp13), FIX_0_541196100);
  v[2] = descale8(_mm256_add_epi32(z1, times(tmp13, FIX_0_765366865)), shift);
  v[6] = descale8(_mm256_sub_epi32(z1, times(tmp12, FIX_1_847759065)), shift);
  z1 = _mm256_add_epi32(tmp4, tmp7);
  __m256i z2 = _mm256_add_epi32(tmp5, tmp6);
  __m256i z3 = _mm256_add_epi32(tmp4, tmp6);
  __m256i z4 = _mm256_add_epi32(tmp5, tmp7);
  const __m256i z5 = times(_mm256_add_epi32(z3, z4), FIX_1_175875602);
  tmp4 = times(tmp4, FIX_0_298631336);
  tmp5 = times(tmp5, FIX_2_053119869);
  tmp6 = times(tmp6, FIX_3_072711026);
  tmp7 = times(tmp7, FIX_1_501321110);
  z1 = times(z1, -FIX_0_899976223);
  z2 = times(z2, -FIX_2_562915447);
  z3 = _mm256_add_epi32(times(z3, -FIX_1_961570560), z5);
  z4 = _mm256_add_epi32(times(z4, -FIX_0_390180644), z5);
  v[7] = descale8(_mm256_add_epi32(_mm256_add_epi32(tmp4, z1), z3), shift);
  v[5] = descale8(_mm256_add_epi32(_mm256_add_epi32(tmp5, z2), z4), shift);
  v[3] = descale8(_mm256_add_epi32(_mm256_add_epi32(tmp6, z2), z3), shift);
  v[1] = descale8(_mm256_add_epi32(_mm256_add_epi32(tmp7, z1), z4), shift);
}

// v[i] = row i of an 8 x 8 matrix in, column i out.
PAGELARK_AVX2 inline void transpose8(__m256i* v) {
  const __m256i t0 = _mm256_unpacklo_epi32(v[0], v[1]);
  const __m256i t1 = _mm256_unpackhi_epi32(v[0], v[1]);
  const __m256i t2 = _mm256_unpacklo_epi32(v[2], v[3]);
  const __m256i t3 = _mm256_unpackhi_epi32(v[2], v[3]);
  const __m256i t4 = _mm256_unpacklo_epi32(v[4], v[5]);
  const __m256i t5 = _mm256_unpackhi_epi32(v[4], v[5]);
  const __m256i t6 = _mm256_unpacklo_epi32(v[6], v[7]);
  const __m256i t7 = _mm256_unpackhi_epi32(v[6], v[7]);
  const __m256i u0 = _mm256_unpacklo_epi64(t0, t2);
  const __m256i u1 = _mm256_unpackhi_epi64(t0, t2);
  const __m256i u2 = _mm256_unpacklo_epi64(t1, t3);
  const __m256i u3 = _mm256_unpackhi_epi64(t1, t3);
  const __m256i u4 = _mm256_unpacklo_epi64(t4, t6);
  const __m256i u5 = _mm256_unpackhi_epi64(t4, t6);
  const __m256i u6 = _mm256_unpacklo_epi64(t5, t7);
  const __m256i u7 = _mm256_unpackhi_epi64(t5, t7);
  v[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
  v[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
  v[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
  v[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
  v[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
  v[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
  v[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
  v[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

// `transform_block` on AVX2: the same integers, eight lanes at a time.
PAGELARK_AVX2 std::uint64_t transform_block_avx2(const std::uint8_t* pixels, std::size_t stride,
                                                 const Quantiser& q, JCOEF* out) {
  __m256i v[8];  // NOLINT(modernize-avoid-c-arrays): registers; std::array drops their alignment
  const __m256i center = _mm256_set1_epi32(128);
  for (int r = 0; r < 8; ++r) {
    const __m128i row = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pixels + r * stride));
    v[r] = _mm256_sub_epi32(_mm256_cvtepu8_epi32(row), center);
  }
  transpose8(v);  // lanes: rows
  dct_pass8(v, true);
  transpose8(v);  // lanes: columns
  dct_pass8(v, false);
  __m256i quantised[8];  // NOLINT(modernize-avoid-c-arrays)
  for (int r = 0; r < 8; ++r) {
    const auto* recip = reinterpret_cast<const __m256i*>(q.recip.data()) + r;
    const auto* corr = reinterpret_cast<const __m256i*>(q.corr.data()) + r;
    const auto* shift = reinterpret_cast<const __m256i*>(q.shift.data()) + r;
    const __m256i magnitude = _mm256_abs_epi32(v[r]);
    const __m256i value =
        _mm256_srlv_epi32(_mm256_mullo_epi32(_mm256_add_epi32(magnitude, _mm256_load_si256(corr)),
                                             _mm256_load_si256(recip)),
                          _mm256_load_si256(shift));
    quantised[r] = _mm256_sign_epi32(value, v[r]);
  }
  __m256i packed[4];  // NOLINT(modernize-avoid-c-arrays)
  for (std::size_t i = 0; i < 4; ++i) {
    packed[i] =
        _mm256_permute4x64_epi64(_mm256_packs_epi32(quantised[2 * i], quantised[2 * i + 1]), 0xd8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16 * i), packed[i]);
  }
  const __m256i zero = _mm256_setzero_si256();
  const __m256i low = _mm256_permute4x64_epi64(_mm256_packs_epi16(packed[0], packed[1]), 0xd8);
  const __m256i high = _mm256_permute4x64_epi64(_mm256_packs_epi16(packed[2], packed[3]), 0xd8);
  const auto zero_low =
      static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, zero)));
  const auto zero_high =
      static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, zero)));
  return ~((std::uint64_t{zero_high} << 32) | zero_low);
}
#endif

using TransformBlock = std::uint64_t (*)(const std::uint8_t*, std::size_t, const Quantiser&,
                                         JCOEF*);

TransformBlock block_transform(bool portable) {
#if defined(PAGELARK_JPEG_AVX2)
  static const bool avx2 = static_cast<bool>(__builtin_cpu_supports("avx2"));
  if (avx2 && !portable) return transform_block_avx2;
#endif
  (void)portable;
  return transform_block;
}

// Transforms, quantises and counts every block of the page into the coefficient array; pixels
// past the right and bottom edges repeat the last column and row, as libjpeg pads them.
void transform_page(j_compress_ptr cinfo, jvirt_barray_ptr coefficients, const std::uint8_t* pixels,
                    int width, int height, TransformBlock transform, SymbolCounts& counts) {
  const Quantiser q = make_quantiser(*cinfo->quant_tbl_ptrs[0]);
  const int blocks_across = (width + 7) / 8;
  const int blocks_down = (height + 7) / 8;
  const auto stride = static_cast<std::size_t>(width);
  std::array<std::uint8_t, 64> edge{};
  for (int by = 0; by < blocks_down; ++by) {
    JBLOCKROW row = *(*cinfo->mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(cinfo),
                                                       coefficients, by, 1, TRUE);
    for (int bx = 0; bx < blocks_across; ++bx) {
      const int x0 = bx * 8;
      const int y0 = by * 8;
      const std::uint8_t* block = pixels + static_cast<std::size_t>(y0) * stride + x0;
      std::size_t block_stride = stride;
      if (x0 + 8 > width || y0 + 8 > height) {
        for (int r = 0; r < 8; ++r) {
          const std::uint8_t* line =
              pixels + static_cast<std::size_t>(std::min(y0 + r, height - 1)) * stride;
          for (int c = 0; c < 8; ++c) edge[8 * r + c] = line[std::min(x0 + c, width - 1)];
        }
        block = edge.data();
        block_stride = 8;
      }
      const std::uint64_t nonzero = transform(block, block_stride, q, row[bx]);
      count_block(row[bx], nonzero, counts);
    }
  }
}

// Code lengths and symbol order from the counts as libjpeg's jpeg_gen_optimal_table makes them
// (the JPEG standard's section K.2): the two least frequent trees merge first, the larger symbol
// among equals; a reserved symbol 256 keeps every code from being all ones; lengths above 16
// fold back. False when a code would need more than 32 bits, where libjpeg gives up too.
bool optimal_table(const std::array<long, 257>& counts, JHUFF_TBL& table) {
  constexpr int MAX_LENGTH = 32;
  std::array<long, 257> freq = counts;
  freq[256] = 1;
  std::array<int, 257> codesize{};
  std::array<int, 257> others{};
  others.fill(-1);
  std::array<int, 257> live{};  // symbols with a count, in increasing order
  int live_count = 0;
  for (int i = 0; i <= 256; ++i) {
    if (freq[i] != 0) live[live_count++] = i;
  }
  while (live_count > 1) {
    int c1 = -1;
    long least = std::numeric_limits<long>::max();
    for (int i = 0; i < live_count; ++i) {
      if (freq[live[i]] <= least) least = freq[c1 = live[i]];
    }
    int c2 = -1;
    int c2_at = -1;
    least = std::numeric_limits<long>::max();
    for (int i = 0; i < live_count; ++i) {
      if (live[i] != c1 && freq[live[i]] <= least) {
        least = freq[c2 = live[i]];
        c2_at = i;
      }
    }
    freq[c1] += freq[c2];
    freq[c2] = 0;
    std::copy(live.begin() + c2_at + 1, live.begin() + live_count, live.begin() + c2_at);
    --live_count;
    ++codesize[c1];
    while (others[c1] >= 0) ++codesize[c1 = others[c1]];
    others[c1] = c2;
    ++codesize[c2];
    while (others[c2] >= 0) ++codesize[c2 = others[c2]];
  }
  std::array<int, MAX_LENGTH + 1> bits{};
  for (int i = 0; i <= 256; ++i) {
    if (codesize[i] > MAX_LENGTH) return false;
    if (codesize[i] != 0) ++bits[codesize[i]];
  }
  int length = MAX_LENGTH;
  for (; length > 16; --length) {
    while (bits[length] > 0) {
      int prefix = length - 2;
      while (bits[prefix] == 0) --prefix;
      bits[length] -= 2;
      ++bits[length - 1];
      bits[prefix + 1] += 2;
      --bits[prefix];
    }
  }
  while (bits[length] == 0) --length;
  --bits[length];  // the reserved symbol's code
  for (int i = 0; i <= 16; ++i) table.bits[i] = static_cast<UINT8>(bits[i]);
  int p = 0;
  for (int size = 1; size <= MAX_LENGTH; ++size) {
    for (int symbol = 0; symbol <= 255; ++symbol) {
      if (codesize[symbol] == size) table.huffval[p++] = static_cast<UINT8>(symbol);
    }
  }
  table.sent_table = FALSE;
  return true;
}

struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

void error_exit(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

void silent(j_common_ptr /*cinfo*/, int /*level*/) {}

}  // namespace

// No object with a destructor lives across setjmp here; the output buffer belongs to the caller.
bool encode_gray_jpeg(const std::uint8_t* pixels, int width, int height, int quality,
                      unsigned char** out, unsigned long* out_size, bool portable) {
  jpeg_compress_struct cinfo{};
  ErrorManager err{};
  cinfo.err = jpeg_std_error(&err.base);
  err.base.error_exit = error_exit;
  err.base.emit_message = silent;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, out, out_size);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 1;
  cinfo.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jvirt_barray_ptr coefficients = (*cinfo.mem->request_virt_barray)(
      reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE, FALSE,
      static_cast<JDIMENSION>((width + 7) / 8), static_cast<JDIMENSION>((height + 7) / 8), 1);
  // Realises the array; it is filled afterwards, as libjpeg asks.
  jpeg_write_coefficients(&cinfo, &coefficients);
  SymbolCounts counts;
  transform_page(&cinfo, coefficients, pixels, width, height, block_transform(portable), counts);
  if (!optimal_table(counts.dc, *cinfo.dc_huff_tbl_ptrs[0]) ||
      !optimal_table(counts.ac, *cinfo.ac_huff_tbl_ptrs[0])) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

}  // namespace pagelark::image::detail
