// JPEGs with optimised Huffman tables in one pass over the pixels.
//
// Asked for optimised tables, libjpeg transforms the whole page, walks every block a second time
// to count the symbols it will write (a scalar walk that costs more than the transform and the
// final coding together), builds the tables and only then codes the page. Here each block is
// transformed, quantised and counted in one go, with libjpeg's own colour conversion, chroma
// averaging, integer DCT and divisions, and libjpeg codes the finished coefficients with tables
// built from those counts the way it builds them: the file is byte for byte the one libjpeg
// writes with optimize_coding.
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/vector_clones.hpp"
#include "image/codec_internal.hpp"
#include "image/jpeg_blocks.hpp"
#include "image/jpeg_errors.hpp"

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

// Symbol counts of one Huffman table pair.
struct SymbolCounts {
  std::array<long, 257> dc{};
  std::array<long, 257> ac{};
};

// The AC symbols libjpeg writes for a block: for each nonzero coefficient in coding order the run
// of zeros before it (in 16s: ZRL) with its size, and an end of block after the last nonzero one
// unless it is the 63rd.
void count_ac(const JCOEF* block, std::uint64_t nonzero, std::array<long, 257>& counts) {
  std::uint64_t coded = 0;
  for (int i = 0; i < 8; ++i) coded |= ZIGZAG_BITS[i][(nonzero >> (8 * i)) & 0xff];
  coded &= ~std::uint64_t{1};
  int previous = 0;
  while (coded != 0) {
    const int k = std::countr_zero(coded);
    coded &= coded - 1;
    int run = k - previous - 1;
    for (; run > 15; run -= 16) ++counts[0xf0];
    ++counts[(run << 4) + magnitude_bits(block[NATURAL_ORDER[k]])];
    previous = k;
  }
  if (previous < 63) ++counts[0];
}

// The DC symbol: the size of the difference from the component's previous block.
void count_dc(int dc, int& last_dc, std::array<long, 257>& counts) {
  ++counts[magnitude_bits(dc - last_dc)];
  last_dc = dc;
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

#if defined(PAGELARK_HAS_AVX2_CODE)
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
#if defined(PAGELARK_HAS_AVX2_CODE)
  if (avx2_available() && !portable) return transform_block_avx2;
#endif
  (void)portable;
  return transform_block;
}

// One component's samples: `width` x `height` of them, rows `stride` apart.
struct Plane {
  const std::uint8_t* samples = nullptr;
  std::size_t stride = 0;
  int width = 0;
  int height = 0;
};

// Transforms, quantises and counts the AC symbols of every block of a component into its
// coefficient array; samples past the plane's right and bottom edges repeat its last column and
// row, as libjpeg pads them.
void transform_plane(j_compress_ptr cinfo, jvirt_barray_ptr coefficients, const Plane& plane,
                     int blocks_across, int blocks_down, const Quantiser& q,
                     TransformBlock transform, std::array<long, 257>& ac) {
  std::array<std::uint8_t, 64> edge{};
  for (int by = 0; by < blocks_down; ++by) {
    JBLOCKROW row = *(*cinfo->mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(cinfo),
                                                       coefficients, by, 1, TRUE);
    for (int bx = 0; bx < blocks_across; ++bx) {
      const int x0 = bx * 8;
      const int y0 = by * 8;
      const std::uint8_t* block = plane.samples + static_cast<std::size_t>(y0) * plane.stride + x0;
      std::size_t block_stride = plane.stride;
      if (x0 + 8 > plane.width || y0 + 8 > plane.height) {
        for (int r = 0; r < 8; ++r) {
          const std::uint8_t* line =
              plane.samples +
              static_cast<std::size_t>(std::min(y0 + r, plane.height - 1)) * plane.stride;
          for (int c = 0; c < 8; ++c) edge[8 * r + c] = line[std::min(x0 + c, plane.width - 1)];
        }
        block = edge.data();
        block_stride = 8;
      }
      count_ac(row[bx], transform(block, block_stride, q, row[bx]), ac);
    }
  }
}

// The DC symbols of a colour page in coding order: each MCU holds 2 x 2 luma blocks, then one Cb
// and one Cr block. Luma blocks past the page's block grid are libjpeg's dummies: the DC of the
// block coded before them and no AC coefficient.
void count_colour_dc(j_compress_ptr cinfo, const std::array<jvirt_barray_ptr, 3>& coefficients,
                     std::array<SymbolCounts, 2>& counts) {
  const jpeg_component_info* luma = cinfo->comp_info;
  const auto mcus_across = static_cast<int>(cinfo->comp_info[1].width_in_blocks);
  const auto mcus_down = static_cast<int>(cinfo->comp_info[1].height_in_blocks);
  std::array<int, 3> last_dc{};
  for (int my = 0; my < mcus_down; ++my) {
    JBLOCKARRAY y_rows =
        (*cinfo->mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(cinfo), coefficients[0],
                                          static_cast<JDIMENSION>(2 * my), 2, FALSE);
    for (int mx = 0; mx < mcus_across; ++mx) {
      for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < 2; ++c) {
          const auto bx = static_cast<JDIMENSION>(2 * mx + c);
          if (bx < luma->width_in_blocks &&
              static_cast<JDIMENSION>(2 * my + r) < luma->height_in_blocks) {
            count_dc(y_rows[r][bx][0], last_dc[0], counts[0].dc);
          } else {
            count_dc(last_dc[0], last_dc[0], counts[0].dc);
            ++counts[0].ac[0];
          }
        }
      }
      for (int ci = 1; ci < 3; ++ci) {
        JBLOCKROW row = *(*cinfo->mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(cinfo),
                                                           coefficients[ci],
                                                           static_cast<JDIMENSION>(my), 1, FALSE);
        count_dc(row[mx][0], last_dc[ci], counts[1].dc);
      }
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

// Codes the planes (one for gray, Y Cb Cr for colour, the chroma planes already averaged and
// padded to whole blocks). No object with a destructor lives across setjmp here; the output
// buffer belongs to the caller; `message` receives the reason of a failure.
bool code_planes(const std::array<Plane, 3>& planes, bool colour, int width, int height,
                 int quality, bool portable, unsigned char** out, unsigned long* out_size,
                 char* message) {
  jpeg_compress_struct cinfo{};
  JpegErrorManager err{};
  cinfo.err = jpeg_errors(err);
  if (setjmp(err.jump)) {
    std::snprintf(message, JMSG_LENGTH_MAX, "%s", err.message);
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, out, out_size);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = colour ? 3 : 1;
  cinfo.in_color_space = colour ? JCS_RGB : JCS_GRAYSCALE;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  // The layout the planes were made for: gray, or 4:2:0 YCbCr with tables 0 for luma and 1 for
  // chroma.
  const int components = colour ? 3 : 1;
  bool expected = cinfo.num_components == components;
  for (int ci = 0; expected && ci < components; ++ci) {
    const jpeg_component_info& comp = cinfo.comp_info[ci];
    const int samp = colour && ci == 0 ? 2 : 1;
    const int table = ci == 0 ? 0 : 1;
    expected = comp.h_samp_factor == samp && comp.v_samp_factor == samp &&
               comp.quant_tbl_no == table && comp.dc_tbl_no == table && comp.ac_tbl_no == table;
  }
  if (!expected) {
    std::snprintf(message, JMSG_LENGTH_MAX, "%s", "unexpected component layout");
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  // Each plane holds its component at the size libjpeg gives it, so its blocks are the
  // component's blocks.
  std::array<jvirt_barray_ptr, 3> coefficients{};
  std::array<int, 3> blocks_across{};
  std::array<int, 3> blocks_down{};
  for (int ci = 0; ci < components; ++ci) {
    blocks_across[ci] = (planes[ci].width + 7) / 8;
    blocks_down[ci] = (planes[ci].height + 7) / 8;
    const int rows_per_mcu = cinfo.comp_info[ci].v_samp_factor;
    coefficients[ci] = (*cinfo.mem->request_virt_barray)(
        reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE, FALSE,
        static_cast<JDIMENSION>(blocks_across[ci]),
        static_cast<JDIMENSION>((blocks_down[ci] + rows_per_mcu - 1) / rows_per_mcu * rows_per_mcu),
        static_cast<JDIMENSION>(rows_per_mcu));
  }
  // Realises the arrays; they are filled afterwards, as libjpeg asks.
  jpeg_write_coefficients(&cinfo, coefficients.data());
  std::array<SymbolCounts, 2> counts{};
  const TransformBlock transform = block_transform(portable);
  for (int ci = 0; ci < components; ++ci) {
    const int table = ci == 0 ? 0 : 1;
    const Quantiser q = make_quantiser(*cinfo.quant_tbl_ptrs[table]);
    transform_plane(&cinfo, coefficients[ci], planes[ci], blocks_across[ci], blocks_down[ci], q,
                    transform, counts[table].ac);
    // A last MCU row only half inside the page still has a row of blocks in the array, which
    // libjpeg reads (and codes as dummies): it must not be left undefined.
    const int rows_per_mcu = cinfo.comp_info[ci].v_samp_factor;
    for (int by = blocks_down[ci]; by % rows_per_mcu != 0; ++by) {
      JBLOCKROW row =
          *(*cinfo.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&cinfo),
                                            coefficients[ci], static_cast<JDIMENSION>(by), 1, TRUE);
      std::memset(row, 0, sizeof(JBLOCK) * static_cast<std::size_t>(blocks_across[ci]));
    }
  }
  if (colour) {
    count_colour_dc(&cinfo, coefficients, counts);
  } else {
    int last_dc = 0;
    for (int by = 0; by < blocks_down[0]; ++by) {
      JBLOCKROW row =
          *(*cinfo.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&cinfo), coefficients[0],
                                            static_cast<JDIMENSION>(by), 1, FALSE);
      for (int bx = 0; bx < blocks_across[0]; ++bx) count_dc(row[bx][0], last_dc, counts[0].dc);
    }
  }
  for (int table = 0; table < (colour ? 2 : 1); ++table) {
    if (!optimal_table(counts[table].dc, *cinfo.dc_huff_tbl_ptrs[table]) ||
        !optimal_table(counts[table].ac, *cinfo.ac_huff_tbl_ptrs[table])) {
      std::snprintf(message, JMSG_LENGTH_MAX, "%s", "Huffman code size table overflow");
      jpeg_destroy_compress(&cinfo);
      return false;
    }
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

// libjpeg's RGB to YCbCr conversion: 16-bit fixed point, chroma rounded just below a half.
// Rounded as libjpeg rounds them; every constant is positive.
constexpr std::int32_t fix(double x) {
  return static_cast<std::int32_t>(x * 65536 + 0.5);  // NOLINT(bugprone-incorrect-roundings)
}
constexpr std::int32_t ONE_HALF = 1 << 15;
constexpr std::int32_t CHROMA_OFFSET = (128 << 16) + ONE_HALF - 1;

// Y, Cb and Cr of `count` RGB pixels. The pixels are first laid out as three planes, which lets
// the compiler turn the conversion into vector code.
PAGELARK_VECTOR_CLONES void rgb_to_ycc(const std::uint8_t* rgb, int count, std::uint8_t* y,
                                       std::uint8_t* cb, std::uint8_t* cr) {
  constexpr int PLANE = 256;
  std::array<std::uint8_t, PLANE> red{};
  std::array<std::uint8_t, PLANE> green{};
  std::array<std::uint8_t, PLANE> blue{};
  for (int start = 0; start < count; start += PLANE) {
    const auto n = static_cast<std::size_t>(std::min(PLANE, count - start));
    const std::uint8_t* p = rgb + 3 * static_cast<std::size_t>(start);
    for (std::size_t i = 0; i < n; ++i) {
      red[i] = p[3 * i];
      green[i] = p[3 * i + 1];
      blue[i] = p[3 * i + 2];
    }
    for (std::size_t i = 0; i < n; ++i) {
      const std::int32_t r = red[i];
      const std::int32_t g = green[i];
      const std::int32_t b = blue[i];
      y[start + i] = static_cast<std::uint8_t>(
          (fix(0.29900) * r + fix(0.58700) * g + fix(0.11400) * b + ONE_HALF) >> 16);
      cb[start + i] = static_cast<std::uint8_t>(
          (-fix(0.16874) * r - fix(0.33126) * g + fix(0.50000) * b + CHROMA_OFFSET) >> 16);
      cr[start + i] = static_cast<std::uint8_t>(
          (fix(0.50000) * r - fix(0.41869) * g - fix(0.08131) * b + CHROMA_OFFSET) >> 16);
    }
  }
}

// libjpeg's 2 x 2 chroma average: the rounding alternates between 1 and 2 along a row.
PAGELARK_VECTOR_CLONES void average_2x2(const std::uint8_t* row0, const std::uint8_t* row1,
                                        int count, std::uint8_t* out) {
  for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
    const int sum = row0[2 * i] + row0[2 * i + 1] + row1[2 * i] + row1[2 * i + 1];
    out[i] = static_cast<std::uint8_t>((sum + 1 + (i & 1)) >> 2);
  }
}

// The planes of a colour page as libjpeg makes them: Y at full size; Cb and Cr averaged over
// 2 x 2 pixels, each row of pixels first widened to whole chroma blocks by repeating its last
// pixel, a last lone row paired with itself, and the averaged rows padded to whole blocks by
// repeating the last one.
struct ColourPlanes {
  std::unique_ptr<std::uint8_t[]> y;   // NOLINT(modernize-avoid-c-arrays): written before read
  std::unique_ptr<std::uint8_t[]> cb;  // NOLINT(modernize-avoid-c-arrays)
  std::unique_ptr<std::uint8_t[]> cr;  // NOLINT(modernize-avoid-c-arrays)
  int chroma_width = 0;                // padded to whole blocks
  int chroma_height = 0;               // padded to whole blocks
};

ColourPlanes colour_planes(const std::uint8_t* rgb, int width, int height) {
  ColourPlanes p;
  p.chroma_width = (width + 15) / 16 * 8;
  p.chroma_height = (height + 15) / 16 * 8;
  const auto w = static_cast<std::size_t>(width);
  const auto cw = static_cast<std::size_t>(p.chroma_width);
  const std::size_t chroma_size = cw * static_cast<std::size_t>(p.chroma_height);
  // NOLINTNEXTLINE(modernize-avoid-c-arrays)
  p.y = std::make_unique_for_overwrite<std::uint8_t[]>(w * static_cast<std::size_t>(height));
  // NOLINTNEXTLINE(modernize-avoid-c-arrays)
  p.cb = std::make_unique_for_overwrite<std::uint8_t[]>(chroma_size);
  // NOLINTNEXTLINE(modernize-avoid-c-arrays)
  p.cr = std::make_unique_for_overwrite<std::uint8_t[]>(chroma_size);
  // Two rows of full-size chroma each, widened to twice the padded chroma width.
  std::vector<std::uint8_t> wide(8 * cw);
  const std::array<std::uint8_t*, 2> cb_rows = {wide.data(), wide.data() + 2 * cw};
  const std::array<std::uint8_t*, 2> cr_rows = {wide.data() + 4 * cw, wide.data() + 6 * cw};
  const int pairs = (height + 1) / 2;
  for (int cy = 0; cy < pairs; ++cy) {
    for (std::size_t r = 0; r < 2; ++r) {
      const auto y = static_cast<std::size_t>(2 * cy) + r;
      if (y < static_cast<std::size_t>(height)) {
        rgb_to_ycc(rgb + 3 * w * y, width, p.y.get() + w * y, cb_rows[r], cr_rows[r]);
        std::fill(cb_rows[r] + w, cb_rows[r] + 2 * cw, cb_rows[r][w - 1]);
        std::fill(cr_rows[r] + w, cr_rows[r] + 2 * cw, cr_rows[r][w - 1]);
      } else {
        std::copy_n(cb_rows[0], 2 * cw, cb_rows[1]);
        std::copy_n(cr_rows[0], 2 * cw, cr_rows[1]);
      }
    }
    const std::size_t at = cw * static_cast<std::size_t>(cy);
    average_2x2(cb_rows[0], cb_rows[1], p.chroma_width, p.cb.get() + at);
    average_2x2(cr_rows[0], cr_rows[1], p.chroma_width, p.cr.get() + at);
  }
  const std::size_t last = cw * static_cast<std::size_t>(pairs - 1);
  for (int cy = pairs; cy < p.chroma_height; ++cy) {
    std::copy_n(p.cb.get() + last, cw, p.cb.get() + cw * static_cast<std::size_t>(cy));
    std::copy_n(p.cr.get() + last, cw, p.cr.get() + cw * static_cast<std::size_t>(cy));
  }
  return p;
}

}  // namespace

bool encode_optimised_jpeg(const std::uint8_t* pixels, int width, int height, bool colour,
                           int quality, unsigned char** out, unsigned long* out_size,
                           std::string& error, bool portable) {
  if (width <= 0 || height <= 0) {
    error = "empty image";
    return false;
  }
  std::array<char, JMSG_LENGTH_MAX> message{};
  bool ok = false;
  if (!colour) {
    const Plane gray{pixels, static_cast<std::size_t>(width), width, height};
    ok = code_planes({gray, Plane{}, Plane{}}, false, width, height, quality, portable, out,
                     out_size, message.data());
  } else {
    const ColourPlanes p = colour_planes(pixels, width, height);
    const auto cw = static_cast<std::size_t>(p.chroma_width);
    ok = code_planes({Plane{p.y.get(), static_cast<std::size_t>(width), width, height},
                      Plane{p.cb.get(), cw, p.chroma_width, p.chroma_height},
                      Plane{p.cr.get(), cw, p.chroma_width, p.chroma_height}},
                     true, width, height, quality, portable, out, out_size, message.data());
  }
  if (!ok) error = message.data();
  return ok;
}

}  // namespace pagelark::image::detail
