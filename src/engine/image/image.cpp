/*
 * Converts, measures, cuts, turns and filters images held as one buffer of interleaved 8-bit
 * channels. The small fixed-point helpers at the top define luma and chroma for the scalar loops,
 * and the AVX2 loops repeat the same sums, so a changed factor must change in both. Statistics of
 * less common modes first go through convert and then use the gray or RGB path. Turns and mirrors
 * are written as a function from an output pixel back to its source pixel, which shared tile loops
 * apply. Most functions return a new image, while paste and apply_table change the one they are
 * given.
 */
#include "image/image.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "core/errors.hpp"
#include "core/vector_clones.hpp"
#include "image/transpose16.hpp"

namespace pagelark::image {
namespace {

// In both modes alpha is the last channel, which lets filter3 leave it out by stopping one channel
// early.
bool has_alpha(Mode mode) { return mode == Mode::LA || mode == Mode::RGBA; }

// Clamps before narrowing, since a plain cast would wrap: 256 would become 0 instead of 255.
std::uint8_t clamp8(long long v) { return static_cast<std::uint8_t>(std::clamp(v, 0LL, 255LL)); }

// Expands one pixel of any mode to RGBA.
struct Rgba {
  std::uint8_t r, g, b, a;
};

// Modes without alpha read as opaque, and gray is repeated in all three colours. A bilevel pixel
// is a full byte here, not a packed bit.
Rgba read_rgba(const Image& image, const std::uint8_t* p) {
  switch (image.mode) {
    case Mode::L:
    case Mode::Bilevel: return {p[0], p[0], p[0], 255};
    case Mode::LA: return {p[0], p[0], p[0], p[1]};
    case Mode::RGB: return {p[0], p[1], p[2], 255};
    case Mode::RGBA: return {p[0], p[1], p[2], p[3]};
    case Mode::P: {
      const std::size_t i = static_cast<std::size_t>(p[0]) * 3;
      // A palette may hold fewer than 256 colours. An index past its end reads as opaque black
      // instead of reading outside the vector.
      if (i + 2 >= image.palette.size()) return {0, 0, 0, 255};
      return {image.palette[i], image.palette[i + 1], image.palette[i + 2], 255};
    }
  }
  return {0, 0, 0, 255};
}

// JFIF chroma in fixed point with 16 fractional bits: the sums before the shift, then the shift
// (+128 << 16 centres them; pure blue or red would round to 256). Both grow with the sum, so a
// run's lowest and highest chroma come from its lowest and highest sums.
constexpr std::int32_t CB_R = -11059, CB_G = -21709, CR_G = -27439, CR_B = -5329;
// The three factors add up to 0, so any gray pixel gives a sum of 0 and a Cb of exactly 128. The
// same holds for cr_sum. The largest sum, 255 x 32768, fits easily in 32 bits.
std::int32_t cb_sum(int r, int g, int b) { return r * CB_R + g * CB_G + b * 32768; }
std::int32_t cr_sum(int r, int g, int b) { return r * 32768 + g * CR_G + b * CR_B; }
// Adding 0x8000 rounds to nearest. Pure blue gives 8355840 + 8388608 + 32768 = 16777216, which
// shifts down to 256 and is cut to 255. The lowest possible sum, -8355840, gives 1, so no lower
// clamp is needed.
std::uint8_t chroma_from_sum(std::int32_t sum) {
  return static_cast<std::uint8_t>(std::min((sum + (128 << 16) + 0x8000) >> 16, 255));
}
std::uint8_t cb_of(int r, int g, int b) { return chroma_from_sum(cb_sum(r, g, b)); }
std::uint8_t cr_of(int r, int g, int b) { return chroma_from_sum(cr_sum(r, g, b)); }

}  // namespace

std::string_view mode_name(Mode mode) {
  switch (mode) {
    case Mode::L: return "L";
    case Mode::LA: return "LA";
    case Mode::RGB: return "RGB";
    case Mode::RGBA: return "RGBA";
    case Mode::P: return "P";
    case Mode::Bilevel: return "1";
  }
  // Reached only by a value outside the enumeration, so that error messages can still be built.
  return "?";
}

Image::Image(int w, int h, Mode m, std::uint8_t value) : width(w), height(h), mode(m) {
  // Must come before the product below, where a negative size cast to std::size_t would become a
  // huge one.
  if (w < 0 || h < 0) throw general_failure("Invalid image size");
  pixels.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * image::channels(m),
                value);
}

namespace {

// Plain loop that luma_of_pixels uses for the pixels its vector code leaves over, or for all of
// them without AVX2. It has to give the same bytes as luma_avx2.
PAGELARK_VECTOR_CLONES void rgb_to_luma(const std::uint8_t* src, std::uint8_t* dst,
                                        std::size_t count) {
  for (std::size_t i = 0; i < count; ++i, src += 3) dst[i] = luma(src[0], src[1], src[2]);
}

PAGELARK_VECTOR_CLONES void gray_to_rgb(const std::uint8_t* src, std::uint8_t* dst,
                                        std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) dst[3 * i] = dst[3 * i + 1] = dst[3 * i + 2] = src[i];
}

}  // namespace

// Tries the cheap cases first: equal mode, palette target, then the two fast loops. Everything
// else is expanded to RGBA pixel by pixel. A target without alpha simply drops it, with no
// blending against a background.
Image convert(const Image& image, Mode mode) {
  if (image.mode == mode) return image;
  Image out(image.width, image.height, mode);
  const int in_ch = image.channels();
  const int out_ch = out.channels();
  const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
  if (mode == Mode::P) {
    // Only gray sources have an exact palette form; colour needs quantising (quantize.hpp).
    if (image.mode != Mode::L && image.mode != Mode::Bilevel) {
      throw general_failure("Cannot convert an image of mode " +
                            std::string(mode_name(image.mode)) +
                            " to a palette without quantising it");
    }
    // The palette is the identity ramp, entry i being the gray (i, i, i), so the gray bytes can be
    // copied unchanged as indexes. Bilevel pixels, 0 or 255, then point at black and white.
    out.palette.resize(256 * 3);
    for (int i = 0; i < 256; ++i) {
      out.palette[i * 3] = out.palette[i * 3 + 1] = out.palette[i * 3 + 2] =
          static_cast<std::uint8_t>(i);
    }
    out.pixels = image.pixels;
    return out;
  }
  const std::uint8_t* src = image.pixels.data();
  std::uint8_t* dst = out.pixels.data();
  // The two conversions every page goes through, without the per-pixel dispatch.
  if (image.mode == Mode::RGB && mode == Mode::L) {
    luma_of_pixels(src, dst, count);
    return out;
  }
  if (image.mode == Mode::L && mode == Mode::RGB) {
    gray_to_rgb(src, dst, count);
    return out;
  }
  for (std::size_t i = 0; i < count; ++i, src += in_ch, dst += out_ch) {
    const Rgba px = read_rgba(image, src);
    // Gray sources already hold their luma in every colour, so the weighted sum is skipped for
    // them.
    const bool gray_source =
        image.mode == Mode::L || image.mode == Mode::LA || image.mode == Mode::Bilevel;
    const std::uint8_t y = gray_source ? px.r : luma(px.r, px.g, px.b);
    switch (mode) {
      case Mode::L: dst[0] = y; break;
      // The cut lies in the middle of the range: 127 becomes 0 and 128 becomes 255.
      case Mode::Bilevel: dst[0] = y < 128 ? 0 : 255; break;
      case Mode::LA:
        dst[0] = y;
        dst[1] = px.a;
        break;
      case Mode::RGB:
        dst[0] = px.r;
        dst[1] = px.g;
        dst[2] = px.b;
        break;
      case Mode::RGBA:
        dst[0] = px.r;
        dst[1] = px.g;
        dst[2] = px.b;
        dst[3] = px.a;
        break;
      // Palette targets have returned above; the case only completes the switch.
      case Mode::P: break;
    }
  }
  return out;
}

// Hands the buffer on without copying when the mode already fits, and otherwise falls back to the
// copying overload, which the cast selects explicitly.
Image convert(Image&& image, Mode mode) {
  if (image.mode == mode) return std::move(image);
  return convert(static_cast<const Image&>(image), mode);
}

// The result carries Mode::RGB although its bytes are Y, Cb and Cr. Nothing in the image records
// this, so the caller has to remember it and use from_ycbcr, not convert, to get colours back.
Image to_ycbcr(const Image& source) {
  const Image converted = source.mode == Mode::RGB ? Image{} : convert(source, Mode::RGB);
  const Image& rgb = converted.empty() ? source : converted;
  Image out(rgb.width, rgb.height, Mode::RGB);
  const std::size_t count = static_cast<std::size_t>(rgb.width) * rgb.height;
  const std::uint8_t* s = rgb.pixels.data();
  std::uint8_t* d = out.pixels.data();
  for (std::size_t i = 0; i < count; ++i, s += 3, d += 3) {
    d[0] = luma(s[0], s[1], s[2]);
    d[1] = cb_of(s[0], s[1], s[2]);
    d[2] = cr_of(s[0], s[1], s[2]);
  }
  return out;
}

// Expects three bytes per pixel as to_ycbcr lays them out, and does not check the mode. The
// factors are 1.402, 0.344, 0.714 and 1.772 times 65536.
Image from_ycbcr(const Image& ycc) {
  Image out(ycc.width, ycc.height, Mode::RGB);
  const std::size_t count = static_cast<std::size_t>(ycc.width) * ycc.height;
  const std::uint8_t* s = ycc.pixels.data();
  std::uint8_t* d = out.pixels.data();
  for (std::size_t i = 0; i < count; ++i, s += 3, d += 3) {
    const long long y = static_cast<long long>(s[0]) << 16;
    const long long cb = s[1] - 128;
    const long long cr = s[2] - 128;
    // Results can leave the byte range, hence the clamp: Y = 255 with Cr = 255 gives a red of 433,
    // which becomes 255.
    d[0] = clamp8((y + 91881 * cr + 0x8000) >> 16);
    d[1] = clamp8((y - 22554 * cb - 46802 * cr + 0x8000) >> 16);
    d[2] = clamp8((y + 116130 * cb + 0x8000) >> 16);
  }
  return out;
}

// The channel number is not checked and must lie between 0 and the channel count less 1. For a
// palette image the result holds the indexes, not the colours.
Image channel(const Image& image, int c) {
  Image out(image.width, image.height, Mode::L);
  const int ch = image.channels();
  const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
  for (std::size_t i = 0; i < count; ++i) out.pixels[i] = image.pixels[i * ch + c];
  return out;
}

// The reverse of channel(): plane c becomes byte c of each pixel. The first plane sets the size of
// the result.
Image merge(Mode mode, const std::vector<Image>& planes) {
  if (planes.empty() || static_cast<int>(planes.size()) != image::channels(mode)) {
    throw general_failure("Wrong number of planes for the image mode");
  }
  Image out(planes[0].width, planes[0].height, mode);
  const int ch = out.channels();
  const std::size_t count = static_cast<std::size_t>(out.width) * out.height;
  for (int c = 0; c < ch; ++c) {
    // Each plane must hold one byte per output pixel, so a plane with several channels of its own
    // is refused here as well.
    if (planes[c].pixels.size() != count) throw general_failure("Planes differ in size");
    for (std::size_t i = 0; i < count; ++i) out.pixels[i * ch + c] = planes[c].pixels[i];
  }
  return out;
}

// Value v of channel c is counted at c * 256 + v, a layout that extrema relies on. Palette images
// are counted by index, and alpha is counted like any other channel.
std::vector<std::uint64_t> histogram(const Image& image) {
  const int ch = image.channels();
  std::vector<std::uint64_t> h(static_cast<std::size_t>(256) * ch, 0);
  const std::size_t n = image.pixels.size();
  const std::uint8_t* p = image.pixels.data();
  if (ch == 1) {
    // Four partial counts break the dependency between neighbouring equal values.
    std::vector<std::uint64_t> part(4 * 256, 0);
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
      ++part[p[i]];
      ++part[256 + p[i + 1]];
      ++part[512 + p[i + 2]];
      ++part[768 + p[i + 3]];
    }
    // The last one to three bytes go into the first partial table, which the sum below includes
    // anyway.
    for (; i < n; ++i) ++part[p[i]];
    for (int v = 0; v < 256; ++v) h[v] = part[v] + part[256 + v] + part[512 + v] + part[768 + v];
    return h;
  }
  // Walk pixel by pixel: no division per byte.
  for (std::size_t i = 0; i + ch <= n; i += ch) {
    for (int c = 0; c < ch; ++c) ++h[c * 256 + p[i + c]];
  }
  return h;
}

// Gives the counts that a conversion to gray followed by histogram would give, but spares RGB
// pages the gray copy.
std::vector<std::uint64_t> luma_histogram(const Image& image) {
  if (image.mode == Mode::L) return histogram(image);
  if (image.mode != Mode::RGB) return histogram(convert(image, Mode::L));
  std::vector<std::uint64_t> h(256, 0);
  const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
  const std::uint8_t* p = image.pixels.data();
  for (std::size_t i = 0; i < count; ++i, p += 3) ++h[luma(p[0], p[1], p[2])];
  return h;
}

namespace {

// Cb and Cr of `count` RGB pixels. The pixels are first laid out as three planes, which lets the
// compiler turn the conversion into vector code with narrow multiplications.
PAGELARK_VECTOR_CLONES void chroma_of(const std::uint8_t* rgb, std::size_t count, std::uint8_t* cb,
                                      std::uint8_t* cr) {
  constexpr std::size_t PLANE = 256;
  std::array<std::uint8_t, PLANE> r{};
  std::array<std::uint8_t, PLANE> g{};
  std::array<std::uint8_t, PLANE> b{};
  for (std::size_t start = 0; start < count; start += PLANE) {
    // The last block may be shorter: 600 pixels are handled as 256, 256 and 88.
    const std::size_t n = std::min(PLANE, count - start);
    const std::uint8_t* p = rgb + 3 * start;
    for (std::size_t i = 0; i < n; ++i) {
      r[i] = p[3 * i];
      g[i] = p[3 * i + 1];
      b[i] = p[3 * i + 2];
    }
    for (std::size_t i = 0; i < n; ++i) {
      cb[start + i] = cb_of(r[i], g[i], b[i]);
      cr[start + i] = cr_of(r[i], g[i], b[i]);
    }
  }
}

// Lowers `low` and raises `high` to the extremes of `count` values.
PAGELARK_VECTOR_CLONES void low_high(const std::uint8_t* values, std::size_t count,
                                     std::uint8_t& low, std::uint8_t& high) {
  // Local copies matter here: byte references could alias the values being read, and the compiler
  // would have to store and reload them at each step.
  std::uint8_t lo = low;
  std::uint8_t hi = high;
  for (std::size_t i = 0; i < count; ++i) {
    lo = std::min(lo, values[i]);
    hi = std::max(hi, values[i]);
  }
  low = lo;
  high = hi;
}

}  // namespace

// Returns 512 counts, Cb in entries 0 to 255 and Cr in 256 to 511. Each half adds up to the number
// of pixels.
std::vector<std::uint64_t> chroma_histograms(const Image& image) {
  const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
  std::vector<std::uint64_t> h(512, 0);
  if (image.mode == Mode::L) {
    // Gray pixels have both chroma values at 128, so the answer is known without reading any.
    h[128] = h[256 + 128] = count;
    return h;
  }
  if (image.mode != Mode::RGB) return chroma_histograms(convert(image, Mode::RGB));
  // The chroma of a run of pixels is computed in vector code, then counted into four tables in
  // turn, so that runs of equal values (most of a page) do not wait on one counter. Neutral
  // pixels (Cb = Cr = 128: every pixel of a gray page kept in colour) are counted a block at a
  // time.
  constexpr std::size_t RUN = 4096;
  // Has to stay a multiple of 4, because the counting loop below steps through a block four pixels
  // at a time, and a divisor of RUN, so that only the last run leaves pixels over.
  constexpr std::size_t BLOCK = 32;
  std::array<std::uint8_t, RUN> cb{};
  std::array<std::uint8_t, RUN> cr{};
  std::array<std::array<std::uint32_t, 512>, 4> tables{};
  std::uint64_t neutral = 0;
  const std::uint8_t* p = image.pixels.data();
  for (std::size_t start = 0; start < count; start += RUN) {
    const std::size_t n = std::min(RUN, count - start);
    chroma_of(p + start * 3, n, cb.data(), cr.data());
    std::size_t i = 0;
    for (; i + BLOCK <= n; i += BLOCK) {
      std::uint8_t off_neutral = 0;
      for (std::size_t k = 0; k < BLOCK; ++k) {
        // The exclusive or is 0 only for the value 128. One differing bit anywhere in the block
        // therefore leaves off_neutral nonzero, and the whole block is counted in the ordinary
        // way.
        off_neutral |= static_cast<std::uint8_t>((cb[i + k] ^ 128U) | (cr[i + k] ^ 128U));
      }
      if (off_neutral == 0) {
        neutral += BLOCK;
        continue;
      }
      for (std::size_t j = i; j < i + BLOCK; j += 4) {
        for (std::size_t k = 0; k < 4; ++k) {
          // Four neighbouring pixels go to four different tables, so equal neighbours do not
          // update the same counter one after another.
          ++tables[k][cb[j + k]];
          ++tables[k][256 + cr[j + k]];
        }
      }
    }
    // At most 31 pixels remain, and only at the end of the last run.
    for (; i < n; ++i) {
      ++tables[0][cb[i]];
      ++tables[0][256 + cr[i]];
    }
    // 32-bit counters cannot overflow within a run; fold them into the totals now and then.
    if ((start / RUN) % 1024 == 1023 || start + n == count) {
      // A fold happens after 1024 runs, which is 4194304 pixels, far below the 32-bit limit. The
      // second half of the condition makes sure the last run is folded too, whatever its number.
      for (auto& table : tables) {
        for (std::size_t v = 0; v < 512; ++v) h[v] += table[v];
        table.fill(0);
      }
    }
  }
  // Neutral blocks skipped the tables, so their pixels are added once to each half here.
  h[128] += neutral;
  h[256 + 128] += neutral;
  return h;
}

namespace {

#if defined(PAGELARK_HAS_AVX2_CODE)

// Splits 16 RGB pixels into their channels, each widened to 16 bits.
class RgbSplitter {
 public:
  // Three shuffles gather each channel of 16 pixels from the 48 bytes holding them: byte i of
  // channel c comes from byte 3 i + c, in the part of 16 bytes holding it.
  PAGELARK_AVX2 RgbSplitter() {
    alignas(16) std::array<std::int8_t, 16> mask{};
    for (int c = 0; c < 3; ++c) {
      for (int part = 0; part < 3; ++part) {
        for (int i = 0; i < 16; ++i) {
          const int offset = 3 * i + c - 16 * part;
          // A shuffle index of -1 has its top bit set and yields a zero byte, so the three
          // shuffled parts can be joined with a plain or. Green of pixel 5 is byte 16: it is
          // offset 0 in part 1, and -1 in parts 0 and 2.
          mask[i] = static_cast<std::int8_t>(offset >= 0 && offset < 16 ? offset : -1);
        }
        shuffle_[c][part] = _mm_load_si128(reinterpret_cast<const __m128i*>(mask.data()));
      }
    }
  }

  // Reads exactly 48 bytes, so the caller must have 16 whole pixels left. No alignment is needed.
  PAGELARK_AVX2 void split(const std::uint8_t* rgb, __m256i* channels) const {
    const __m128i part0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb));
    const __m128i part1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb + 16));
    const __m128i part2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb + 32));
    for (int c = 0; c < 3; ++c) {
      const __m128i bytes = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(part0, shuffle_[c][0]),
                                                      _mm_shuffle_epi8(part1, shuffle_[c][1])),
                                         _mm_shuffle_epi8(part2, shuffle_[c][2]));
      // The products that follow take signed 16-bit numbers. Zero extension keeps channel values
      // above 127 positive.
      channels[c] = _mm256_cvtepu8_epi16(bytes);
    }
  }

 private:
  __m128i shuffle_[3][3];  // NOLINT(modernize-avoid-c-arrays): registers; std::array drops their
                           // alignment
};

// Two 16-bit factors side by side, for madd.
constexpr std::int32_t factor_pair(std::int32_t low, std::int32_t high) {
  // The low half is masked because a negative factor would otherwise spread its sign bits over the
  // high half. CB_R and CR_G are such factors.
  return static_cast<std::int32_t>((static_cast<std::uint32_t>(high) << 16) |
                                   (static_cast<std::uint32_t>(low) & 0xFFFF));
}

// The lowest and highest Cb and Cr sums of `count` RGB pixels, a multiple of 16, in `sums`
// (Cb low, Cb high, Cr low, Cr high), 16 pixels at a time.
PAGELARK_AVX2 void chroma_sum_extremes_avx2(const std::uint8_t* rgb, std::size_t count,
                                            std::array<std::int32_t, 4>& sums) {
  const RgbSplitter splitter;
  // The third factor of each sum, 32768, is one too large for a signed 16-bit number. That channel
  // is shifted left by 15 bits instead of being multiplied.
  const __m256i cb_rg = _mm256_set1_epi32(factor_pair(CB_R, CB_G));
  const __m256i cr_gb = _mm256_set1_epi32(factor_pair(CR_G, CR_B));
  const __m256i zero = _mm256_setzero_si256();
  // Starting from the opposite extremes lets the first pixels replace them. With a count of 0 they
  // would come back unchanged.
  __m256i cb_low = _mm256_set1_epi32(INT32_MAX);
  __m256i cb_high = _mm256_set1_epi32(INT32_MIN);
  __m256i cr_low = cb_low;
  __m256i cr_high = cb_high;
  for (std::size_t i = 0; i < count; i += 16, rgb += 48) {
    __m256i channel[3];  // NOLINT(modernize-avoid-c-arrays)
    splitter.split(rgb, channel);
    // The pairs and the lone channel interleave the same way, so each lane holds one pixel.
    const __m256i r = channel[0];
    const __m256i g = channel[1];
    const __m256i b = channel[2];
    // Interleaving blue with zero widens it to 32 bits, so the shift by 15 cannot lose its upper
    // bits.
    const __m256i cb0 = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(r, g), cb_rg),
                                         _mm256_slli_epi32(_mm256_unpacklo_epi16(b, zero), 15));
    const __m256i cb1 = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(r, g), cb_rg),
                                         _mm256_slli_epi32(_mm256_unpackhi_epi16(b, zero), 15));
    const __m256i cr0 = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(g, b), cr_gb),
                                         _mm256_slli_epi32(_mm256_unpacklo_epi16(r, zero), 15));
    const __m256i cr1 = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(g, b), cr_gb),
                                         _mm256_slli_epi32(_mm256_unpackhi_epi16(r, zero), 15));
    cb_low = _mm256_min_epi32(cb_low, _mm256_min_epi32(cb0, cb1));
    cb_high = _mm256_max_epi32(cb_high, _mm256_max_epi32(cb0, cb1));
    cr_low = _mm256_min_epi32(cr_low, _mm256_min_epi32(cr0, cr1));
    cr_high = _mm256_max_epi32(cr_high, _mm256_max_epi32(cr0, cr1));
  }
  alignas(32) std::array<std::array<std::int32_t, 8>, 4> lanes{};
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[0].data()), cb_low);
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[1].data()), cb_high);
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[2].data()), cr_low);
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[3].data()), cr_high);
  // Unpacking mixes the order of the pixels, but a minimum or maximum does not depend on order, so
  // nothing needs sorting back.
  sums = {*std::min_element(lanes[0].begin(), lanes[0].end()),
          *std::max_element(lanes[1].begin(), lanes[1].end()),
          *std::min_element(lanes[2].begin(), lanes[2].end()),
          *std::max_element(lanes[3].begin(), lanes[3].end())};
}

// luma() of `count` RGB pixels, a multiple of 16, 16 at a time. The green factor 38470 does not
// fit in 16 bits: green is counted as 32768 + 5702 times itself, and the rounding half comes as
// 128 times 256 beside blue.
PAGELARK_AVX2 void luma_avx2(const std::uint8_t* rgb, std::uint8_t* gray, std::size_t count) {
  const RgbSplitter splitter;
  // Red and the part of green above 32768 share one multiply-add; the shift by 15 further down
  // adds the missing 32768 times green.
  const __m256i rg_factors = _mm256_set1_epi32(factor_pair(19595, 38470 - 32768));
  // Pairing blue with the constant 128 and the factor 256 adds 32768, one half in 16 fractional
  // bits, without an extra addition.
  const __m256i b_factors = _mm256_set1_epi32(factor_pair(7471, 256));
  const __m256i half = _mm256_set1_epi16(128);
  const __m256i zero = _mm256_setzero_si256();
  for (std::size_t i = 0; i < count; i += 16, rgb += 48, gray += 16) {
    __m256i channel[3];  // NOLINT(modernize-avoid-c-arrays)
    splitter.split(rgb, channel);
    const __m256i r = channel[0];
    const __m256i g = channel[1];
    const __m256i b = channel[2];
    const __m256i low = _mm256_add_epi32(
        _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(r, g), rg_factors),
                         _mm256_madd_epi16(_mm256_unpacklo_epi16(b, half), b_factors)),
        _mm256_slli_epi32(_mm256_unpacklo_epi16(g, zero), 15));
    const __m256i high = _mm256_add_epi32(
        _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(r, g), rg_factors),
                         _mm256_madd_epi16(_mm256_unpackhi_epi16(b, half), b_factors)),
        _mm256_slli_epi32(_mm256_unpackhi_epi16(g, zero), 15));
    // Within each 128-bit lane the low unpack holds pixels 0-3, the high one 4-7: packing them
    // puts the 16 values back in order, two lanes of eight.
    const __m256i words =
        _mm256_packs_epi32(_mm256_srli_epi32(low, 16), _mm256_srli_epi32(high, 16));
    // Packing a register with itself leaves the wanted eight bytes at the start of each 128-bit
    // lane. The permutation brings quarters 0 and 2 together in the lower half, which is the part
    // stored.
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(gray), _mm256_castsi256_si128(bytes));
  }
}
#endif

}  // namespace

// Vector code takes the whole groups of 16 and the plain loop the rest: of 100 pixels, 96 and 4.
// The result must not depend on the processor, so both have to round alike.
void luma_of_pixels(const std::uint8_t* rgb, std::uint8_t* gray, std::size_t count) {
  std::size_t done = 0;
#if defined(PAGELARK_HAS_AVX2_CODE)
  if (avx2_available()) {
    done = count / 16 * 16;
    luma_avx2(rgb, gray, done);
  }
#endif
  rgb_to_luma(rgb + 3 * done, gray + done, count - done);
}

// A gray or empty image returns a default ChromaExtremes without looking at pixels. Other modes
// are converted to RGB, and a single ChromaRange then does the work.
ChromaExtremes chroma_extremes(const Image& image) {
  const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
  if (image.mode == Mode::L || count == 0) return {};
  if (image.mode != Mode::RGB) return chroma_extremes(convert(image, Mode::RGB));
  ChromaRange range;
  range.add(image.pixels.data(), count);
  return range.extremes();
}

// Widens the range by more pixels, so an image can be fed in pieces of any length. The vector path
// compares raw sums and rounds only the four extremes, which is valid because chroma_from_sum does
// not decrease as its sum grows.
void ChromaRange::add(const std::uint8_t* rgb, std::size_t count) {
  // Adding nothing must leave empty_ set, or extremes() would report a range no pixel has touched.
  if (count == 0) return;
  empty_ = false;
#if defined(PAGELARK_HAS_AVX2_CODE)
  if (avx2_available()) {
    const std::size_t whole = count / 16 * 16;
    std::array<std::int32_t, 4> sums{INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN};
    if (whole > 0) chroma_sum_extremes_avx2(rgb, whole, sums);
    // The up to 15 pixels left over update the same sums, so they are rounded together with the
    // rest.
    for (std::size_t i = whole; i < count; ++i) {
      const std::uint8_t* p = rgb + 3 * i;
      const std::int32_t cb = cb_sum(p[0], p[1], p[2]);
      const std::int32_t cr = cr_sum(p[0], p[1], p[2]);
      sums = {std::min(sums[0], cb), std::max(sums[1], cb), std::min(sums[2], cr),
              std::max(sums[3], cr)};
    }
    // With count above 0, each sum now comes from a real pixel. A leftover INT32_MAX would
    // overflow inside chroma_from_sum.
    cb_low_ = std::min(cb_low_, chroma_from_sum(sums[0]));
    cb_high_ = std::max(cb_high_, chroma_from_sum(sums[1]));
    cr_low_ = std::min(cr_low_, chroma_from_sum(sums[2]));
    cr_high_ = std::max(cr_high_, chroma_from_sum(sums[3]));
    return;
  }
#endif
  constexpr std::size_t RUN = 4096;
  std::array<std::uint8_t, RUN> cb{};
  std::array<std::uint8_t, RUN> cr{};
  for (std::size_t start = 0; start < count; start += RUN) {
    const std::size_t n = std::min(RUN, count - start);
    // Without AVX2 each pixel is rounded to bytes first and compared afterwards, which gives the
    // same extremes.
    chroma_of(rgb + start * 3, n, cb.data(), cr.data());
    low_high(cb.data(), n, cb_low_, cb_high_);
    low_high(cr.data(), n, cr_low_, cr_high_);
  }
}

// Joins two ranges, for example from separate parts of one image. The order of joining makes no
// difference.
void ChromaRange::add(const ChromaRange& other) {
  if (other.empty_) return;
  empty_ = false;
  cb_low_ = std::min(cb_low_, other.cb_low_);
  cb_high_ = std::max(cb_high_, other.cb_high_);
  cr_low_ = std::min(cr_low_, other.cr_low_);
  cr_high_ = std::max(cr_high_, other.cr_high_);
}

ChromaExtremes ChromaRange::extremes() const {
  if (empty_) return {};
  return {cb_low_, cb_high_, cr_low_, cr_high_};
}

// Works from the histogram, so the pixels are read once and each channel needs only a search from
// both ends. An empty image reports 0 and 0 for every channel.
std::vector<std::array<int, 2>> extrema(const Image& image) {
  const int ch = image.channels();
  std::vector<std::array<int, 2>> out(ch, {0, 0});
  if (image.empty()) return out;
  const auto h = histogram(image);
  for (int c = 0; c < ch; ++c) {
    // Both searches stop at the last valid entry, so they stay inside the 256 counts of their
    // channel.
    int lo = 0;
    while (lo < 255 && h[c * 256 + lo] == 0) ++lo;
    int hi = 255;
    while (hi > 0 && h[c * 256 + hi] == 0) --hi;
    out[c] = {lo, hi};
  }
  return out;
}

// Right and bottom are exclusive: a single set pixel at (3, 5) gives the box 3, 5, 4, 6. When
// every byte is zero the function returns false and leaves `out` as it was.
bool bbox(const Image& image, Box& out) {
  const int ch = image.channels();
  // The starting box is inside out, so the first set pixel replaces all four edges, and a right
  // edge still at -1 means that none was found.
  int left = image.width, right = -1, top = image.height, bottom = -1;
  for (int y = 0; y < image.height; ++y) {
    const std::uint8_t* r = image.row(y);
    int first = -1, last = -1;
    for (int x = 0; x < image.width; ++x) {
      bool set = false;
      // Any nonzero channel counts, alpha included, so an opaque black RGBA pixel is set.
      for (int c = 0; c < ch; ++c) set = set || r[x * ch + c] != 0;
      if (set) {
        if (first < 0) first = x;
        last = x;
      }
    }
    if (first >= 0) {
      left = std::min(left, first);
      right = std::max(right, last);
      top = std::min(top, y);
      bottom = y;
    }
  }
  if (right < 0) return false;
  out = {left, top, right + 1, bottom + 1};
  return true;
}

// The box may reach beyond the image. The result still has the full size of the box, and the part
// outside keeps the fill given by the constructor.
Image crop(const Image& image, const Box& box) {
  if (box.width() < 0 || box.height() < 0) throw general_failure("Invalid crop box");
  Image out(box.width(), box.height(), image.mode);
  out.palette = image.palette;
  const int ch = image.channels();
  const int x0 = std::max(box.left, 0), x1 = std::min(box.right, image.width);
  const int y0 = std::max(box.top, 0), y1 = std::min(box.bottom, image.height);
  // A box entirely beside the image makes this width negative, and the cast to std::size_t below
  // would turn it into a huge count.
  if (x1 <= x0) return out;
  for (int y = y0; y < y1; ++y) {
    // Subtracting the box origin keeps the position: with a left edge of -2, source column 0 lands
    // in output column 2.
    std::copy_n(image.row(y) + static_cast<std::size_t>(x0) * ch,
                static_cast<std::size_t>(x1 - x0) * ch,
                out.row(y - box.top) + static_cast<std::size_t>(x0 - box.left) * ch);
  }
  return out;
}

// Overwrites the target's pixels, alpha included, without blending, and clips whatever falls
// outside.
void paste(Image& target, const Image& source, int x, int y) {
  // Equal modes are not enough for palette images, because the same index can mean different
  // colours. A differing palette goes through gray and then ends in the error below.
  const Image converted = source.mode == target.mode && source.palette == target.palette
                              ? Image{}
                              : convert(source, target.mode == Mode::P ? Mode::L : target.mode);
  const Image& src = converted.empty() ? source : converted;
  if (target.mode == Mode::P && src.mode != Mode::P) {
    throw general_failure("Cannot paste into a palette image");
  }
  const int ch = target.channels();
  const int x0 = std::max(x, 0), x1 = std::min(x + src.width, target.width);
  const int y0 = std::max(y, 0), y1 = std::min(y + src.height, target.height);
  if (x1 <= x0) return;
  for (int ty = y0; ty < y1; ++ty) {
    // Pasting at x = -3 begins with source column 3, since x0 is 0 there.
    std::copy_n(src.row(ty - y) + static_cast<std::size_t>(x0 - x) * ch,
                static_cast<std::size_t>(x1 - x0) * ch,
                target.row(ty) + static_cast<std::size_t>(x0) * ch);
  }
}

namespace {

// Output pixel (x, y) is source pixel pick(x, y). Square tiles keep the source rows a turn
// reads from in the cache.
template <int CH, typename Pick>
void remap_tiles(const Image& image, Image& out, Pick pick) {
  constexpr int TILE = 16;
  const std::uint8_t* source = image.pixels.data();
  const std::uint8_t* source_end = source + image.pixels.size();
  const std::size_t source_stride = image.stride();
  for (int ty = 0; ty < out.height; ty += TILE) {
    const int y_end = std::min(ty + TILE, out.height);
    for (int tx = 0; tx < out.width; tx += TILE) {
      const int x_end = std::min(tx + TILE, out.width);
      for (int y = ty; y < y_end; ++y) {
        std::uint8_t* d = out.row(y) + static_cast<std::size_t>(tx) * CH;
        for (int x = tx; x < x_end; ++x, d += CH) {
          const auto [sx, sy] = pick(x, y);
          const std::uint8_t* s = source + source_stride * static_cast<std::size_t>(sy) +
                                  static_cast<std::size_t>(sx) * CH;
          if constexpr (CH == 3) {
            // Three-byte pixels move as one four-byte word where the extra byte is harmless:
            // it is read from inside the image and written where the next pixel of this row
            // and tile goes next.
            if (x + 1 < x_end && s + 4 <= source_end) {
              // Copying through memcpy permits addresses that are not multiples of four and
              // compiles to plain moves.
              std::uint32_t word = 0;
              std::memcpy(&word, s, 4);
              std::memcpy(d, &word, 4);
              continue;
            }
          }
          // The last pixel of a tile row is copied byte by byte. At the right edge of the image a
          // fourth byte would fall on the next row, which an earlier tile may have filled already,
          // or beyond the buffer.
          for (int c = 0; c < CH; ++c) d[c] = s[c];
        }
      }
    }
  }
}

// Builds an image, of the same or of swapped size, where the pixel at (x, y) of the result comes
// from source(pick(x, y)).
template <typename Pick>
Image remap(const Image& image, bool swapped, Pick pick) {
  // The function pick has to return positions inside the source for each output pixel, as nothing
  // checks them later.
  Image out(swapped ? image.height : image.width, swapped ? image.width : image.height, image.mode);
  out.palette = image.palette;
  // Choosing the channel count once, outside the loops, makes it a constant within them.
  switch (image.channels()) {
    case 1: remap_tiles<1>(image, out, pick); break;
    case 2: remap_tiles<2>(image, out, pick); break;
    case 3: remap_tiles<3>(image, out, pick); break;
    default: remap_tiles<4>(image, out, pick); break;
  }
  return out;
}

template <typename Pick>
Image remap_swapped(const Image& image, Pick pick) {
  return remap(image, true, pick);
}

// A quarter turn of an image of one byte per pixel: output pixel (x, y) is source pixel
// pick(x, y). Whole 16 x 16 tiles go through the vector unit, the rest through remap's tiles.
template <typename Pick>
Image turn_one_byte(const Image& image, bool clockwise, Pick pick) {
#if defined(__SSE2__)
  Image out(image.height, image.width, image.mode);
  out.palette = image.palette;
  constexpr int TILE = 16;
  // Only whole tiles take the vector path. For a 40 x 35 result that is the area 32 x 32.
  const int full_w = out.width / TILE * TILE;
  const int full_h = out.height / TILE * TILE;
  __m128i rows[TILE];  // NOLINT(modernize-avoid-c-arrays): registers
  for (int ty = 0; ty < full_h; ty += TILE) {
    for (int tx = 0; tx < full_w; tx += TILE) {
      // Output rows ty.. are source columns, output columns tx.. source rows (bottom up when
      // turning clockwise): row r of the tile holds output column tx + r, and its first byte
      // belongs to the output row nearest the source's left edge.
      const int first_column = pick(tx, clockwise ? ty : ty + TILE - 1).first;
      for (int r = 0; r < TILE; ++r) {
        // One tile covers 16 source rows and the 16 columns from first_column on. Since full_h
        // does not exceed the source width, each 16-byte load stays within its row.
        rows[r] = _mm_loadu_si128(
            reinterpret_cast<const __m128i*>(image.row(pick(tx + r, ty).second) + first_column));
      }
      // Afterwards register k holds source column first_column + k. Turning a page 40 wide
      // counter-clockwise, the first tile loads columns 24 to 39, and output row 0 takes register
      // 15, which is column 39.
      transpose16(rows);
      for (int k = 0; k < TILE; ++k) {
        // Counter-clockwise, output row ty + k is source column first_column + 15 - k.
        const __m128i v = clockwise ? rows[k] : rows[TILE - 1 - k];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out.row(ty + k) + tx), v);
      }
    }
  }
  const auto edge = [&](int x0, int x1, int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      std::uint8_t* d = out.row(y);
      for (int x = x0; x < x1; ++x) {
        const auto [sx, sy] = pick(x, y);
        d[x] = image.row(sy)[sx];
      }
    }
  };
  // The right strip runs over the full height and the bottom strip stops at full_w, so the tiles
  // and the two strips cover each pixel once.
  edge(full_w, out.width, 0, out.height);
  edge(0, full_w, full_h, out.height);
  return out;
#else
  (void)clockwise;
  return remap_swapped(image, pick);
#endif
}

}  // namespace

Image rotate_counter_clockwise(const Image& image) {
  const int w = image.width;
  // Output (0, 0) comes from (w - 1, 0), the top right corner of the source.
  const auto pick = [w](int x, int y) { return std::pair{w - 1 - y, x}; };
  if (image.channels() == 1) return turn_one_byte(image, false, pick);
  return remap_swapped(image, pick);
}

Image rotate_clockwise(const Image& image) {
  const int h = image.height;
  // Output (0, 0) comes from (0, h - 1), the bottom left corner of the source.
  const auto pick = [h](int x, int y) { return std::pair{y, h - 1 - x}; };
  if (image.channels() == 1) return turn_one_byte(image, true, pick);
  return remap_swapped(image, pick);
}

Image transpose(const Image& image) {
  return remap_swapped(image, [](int x, int y) { return std::pair{y, x}; });
}

// Takes the Exif orientation number and returns the image upright. Values 5 to 8 swap width and
// height, while 1 and unknown values return a plain copy.
Image orient(const Image& image, int orientation) {
  const int w = image.width;
  const int h = image.height;
  switch (orientation) {
    case 2: return remap(image, false, [w](int x, int y) { return std::pair{w - 1 - x, y}; });
    case 3:
      return remap(image, false, [w, h](int x, int y) { return std::pair{w - 1 - x, h - 1 - y}; });
    case 4: return remap(image, false, [h](int x, int y) { return std::pair{x, h - 1 - y}; });
    case 5: return transpose(image);
    case 6: return rotate_clockwise(image);
    case 7:
      // Mirrors across the diagonal that transpose does not use: output (0, 0) comes from the
      // bottom right corner.
      return remap_swapped(image, [w, h](int x, int y) { return std::pair{w - 1 - y, h - 1 - x}; });
    case 8: return rotate_counter_clockwise(image);
    default: return image;
  }
}

void apply_table(Image& image, const std::array<std::uint8_t, 256>& table) {
  // For a palette image the colours are mapped and the indexes stay. Mapping the indexes would
  // pick unrelated colours.
  auto& data = image.mode == Mode::P ? image.palette : image.pixels;
  if (image.mode == Mode::LA || image.mode == Mode::RGBA) {
    const int ch = image.channels();
    for (std::size_t i = 0; i < data.size(); ++i) {
      // Alpha is the last byte of each pixel and passes through unchanged.
      if (static_cast<int>(i % ch) != ch - 1) data[i] = table[data[i]];
    }
    return;
  }
  for (auto& v : data) v = table[v];
  if (image.mode == Mode::Bilevel) {
    // The table may produce grays in between, so the values are cut again to the 0 and 255 a
    // bilevel image holds.
    for (auto& v : data) v = v < 128 ? 0 : 255;
  }
}

namespace {

template <typename Kernel>
Image filter3(const Image& source, Kernel kernel) {
  // Palette indexes cannot be averaged, and a filtered bilevel image needs grays, so both are
  // filtered and returned as mode L.
  const Image image =
      source.mode == Mode::P || source.mode == Mode::Bilevel ? convert(source, Mode::L) : source;
  // Starting from a copy leaves the outermost rows and columns, and alpha, at their source values,
  // because the loops skip them. Reading from `image` and writing to `out` also keeps filtered
  // pixels from feeding into their neighbours.
  Image out = image;
  if (image.width < 3 || image.height < 3) return out;
  const int ch = image.channels();
  const int colour_channels = has_alpha(image.mode) ? ch - 1 : ch;
  for (int y = 1; y < image.height - 1; ++y) {
    const std::uint8_t* above = image.row(y - 1);
    const std::uint8_t* mid = image.row(y);
    const std::uint8_t* below = image.row(y + 1);
    std::uint8_t* d = out.row(y);
    for (int x = 1; x < image.width - 1; ++x) {
      for (int c = 0; c < colour_channels; ++c) {
        const std::size_t i = static_cast<std::size_t>(x) * ch + c;
        int around = 0;
        for (const std::uint8_t* r : {above, mid, below}) around += r[i - ch] + r[i] + r[i + ch];
        // The sum covers all nine pixels, so the centre is taken out before the kernel gets its
        // eight neighbours.
        d[i] = kernel(mid[i], around - mid[i]);
      }
    }
  }
  return out;
}

}  // namespace

Image box_blur3(const Image& image) {
  return filter3(image, [](int centre, int neighbours) {
    // Adding 4 rounds the division by 9 to nearest. Nine white pixels give 2299 / 9 = 255, so the
    // cast cannot overflow.
    return static_cast<std::uint8_t>((centre + neighbours + 4) / 9);
  });
}

Image find_edges(const Image& image) {
  // Flat areas give 0, and a pixel darker than its surroundings goes negative and is clamped to 0.
  // A centre of 200 among eight neighbours of 180 gives 1600 - 1440 = 160.
  return filter3(image,
                 [](int centre, int neighbours) { return clamp8(8LL * centre - neighbours); });
}

// Builds the table that spreads the used range of values over 0 to 255, in the form apply_table
// takes. The histogram must hold at least 256 counts.
std::optional<std::array<std::uint8_t, 256>> stretch_table(
    std::span<const std::uint64_t> histogram) {
  int lo = 0;
  while (lo < 256 && histogram[lo] == 0) ++lo;
  int hi = 255;
  while (hi >= 0 && histogram[hi] == 0) --hi;
  // No stretch exists without two different values. An empty histogram leaves lo at 256 and hi at
  // -1, and a single gray leaves them equal, which would divide by zero below.
  if (lo > 255 || hi <= lo) return std::nullopt;
  const double scale = 255.0 / (hi - lo);
  const double offset = -lo * scale;
  std::array<std::uint8_t, 256> table{};
  for (int v = 0; v < 256; ++v) {
    // The cast cuts off the fraction. With lo = 50 and hi = 200 the scale is 1.7, and 125 maps to
    // 127.5, stored as 127. Values outside lo to hi fall beyond the range and are clamped.
    const auto mapped = static_cast<long long>(v * scale + offset);
    table[v] = static_cast<std::uint8_t>(std::clamp(mapped, 0LL, 255LL));
  }
  return table;
}

}  // namespace pagelark::image
