#include "image/resample.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "core/errors.hpp"
#include "core/vector_clones.hpp"
#include "image/transpose16.hpp"

namespace pagelark::image {
namespace {

constexpr int PRECISION_BITS = 22;  // leaves room for 8-bit values times weights in 32 bits

double bicubic(double x) {
  constexpr double a = -0.5;
  x = std::fabs(x);
  if (x < 1.0) return ((a + 2.0) * x - (a + 3.0)) * x * x + 1.0;
  if (x < 2.0) return (((x - 5.0) * x + 8.0) * x - 4.0) * a;
  return 0.0;
}

double sinc(double x) {
  if (x == 0.0) return 1.0;
  x *= std::numbers::pi;
  return std::sin(x) / x;
}

double lanczos(double x) {
  if (x > -3.0 && x < 3.0) return sinc(x) * sinc(x / 3.0);
  return 0.0;
}

// Per output pixel: the first source index and the fixed-point weights of the source pixels.
struct Coefficients {
  std::vector<int> first;
  std::vector<int> count;
  int stride = 0;  // weights per output pixel (the widest window)
  std::vector<std::int32_t> weights;
};

Coefficients compute_coefficients(int in_size, double in0, double in1, int out_size,
                                  Filter filter) {
  const double support_base = filter == Filter::Lanczos ? 3.0 : 2.0;
  const double scale = (in1 - in0) / out_size;
  const double filterscale = std::max(scale, 1.0);
  const double support = support_base * filterscale;
  Coefficients c;
  c.stride = static_cast<int>(std::ceil(support)) * 2 + 1;
  c.first.resize(out_size);
  c.count.resize(out_size);
  c.weights.assign(static_cast<std::size_t>(out_size) * c.stride, 0);
  std::vector<double> k(c.stride);
  for (int xx = 0; xx < out_size; ++xx) {
    const double center = in0 + (xx + 0.5) * scale;
    const double ss = 1.0 / filterscale;
    int xmin = static_cast<int>(center - support + 0.5);
    xmin = std::max(xmin, 0);
    int xmax = std::min(static_cast<int>(center + support + 0.5), in_size) - xmin;
    xmax = std::clamp(xmax, 0, c.stride);
    double total = 0.0;
    for (int x = 0; x < xmax; ++x) {
      const double v = x + xmin - center + 0.5;
      const double w = filter == Filter::Lanczos ? lanczos(v * ss) : bicubic(v * ss);
      k[x] = w;
      total += w;
    }
    for (int x = 0; x < xmax; ++x) {
      const double w = total != 0.0 ? k[x] / total : 0.0;
      c.weights[static_cast<std::size_t>(xx) * c.stride + x] =
          static_cast<std::int32_t>(std::lround(w * (1 << PRECISION_BITS)));
    }
    c.first[xx] = xmin;
    c.count[xx] = xmax;
  }
  return c;
}

// compute_coefficients, remembered for the last few sizes of each thread: the pages of a book
// mostly share a few sizes, and the weights cost two sines each.
Coefficients precompute(int in_size, double in0, double in1, int out_size, Filter filter) {
  struct Entry {
    int in_size = -1;
    double in0 = 0;
    double in1 = 0;
    int out_size = -1;
    Filter filter = Filter::Lanczos;
    Coefficients coefficients;
  };
  constexpr std::size_t KEPT = 4;
  thread_local std::array<Entry, KEPT> kept{};
  thread_local std::size_t oldest = 0;
  for (const Entry& e : kept) {
    if (e.in_size == in_size && e.in0 == in0 && e.in1 == in1 && e.out_size == out_size &&
        e.filter == filter) {
      return e.coefficients;
    }
  }
  Entry& e = kept[oldest];
  oldest = (oldest + 1) % KEPT;
  e = {in_size,  in0,    in1,
       out_size, filter, compute_coefficients(in_size, in0, in1, out_size, filter)};
  return e.coefficients;
}

// 32-bit sums are exact: 255 times the sum of the weights' magnitudes stays far below 2^31
// with 22 fractional bits, and they let the passes below run as vector code.
std::uint8_t clip8(std::int32_t v) {
  v >>= PRECISION_BITS;
  return static_cast<std::uint8_t>(std::clamp<std::int32_t>(v, 0, 255));
}

constexpr std::int32_t HALF = std::int32_t{1} << (PRECISION_BITS - 1);

// One output pixel at a time, for bands too short to gather.
template <int CH>
void horizontal_row(const std::uint8_t* s, std::uint8_t* d, int out_w, const Coefficients& c) {
  for (int x = 0; x < out_w; ++x, d += CH) {
    const std::int32_t* w = &c.weights[static_cast<std::size_t>(x) * c.stride];
    const std::uint8_t* p = s + static_cast<std::size_t>(c.first[x]) * CH;
    std::int32_t acc[CH];
    for (int ci = 0; ci < CH; ++ci) acc[ci] = HALF;
    for (int i = 0; i < c.count[x]; ++i, p += CH) {
      for (int ci = 0; ci < CH; ++ci) acc[ci] += static_cast<std::int32_t>(p[ci]) * w[i];
    }
    for (int ci = 0; ci < CH; ++ci) d[ci] = clip8(acc[ci]);
  }
}

// Rows gathered at once: enough lanes to fill the vector registers, few enough to stay in them.
template <int CH>
constexpr int BAND_ROWS = CH <= 2 ? 32 : 16;

// Output pixel x of every row of the band, from the columns.
template <int CH, int ROWS = BAND_ROWS<CH>>
[[gnu::always_inline]] inline std::array<std::uint8_t, ROWS * CH> band_pixel(
    const std::uint8_t* columns, const Coefficients& c, int x) {
  constexpr int LANES = ROWS * CH;
  const std::int32_t* w = &c.weights[static_cast<std::size_t>(x) * c.stride];
  const std::uint8_t* p = columns + static_cast<std::size_t>(c.first[x]) * LANES;
  std::array<std::int32_t, LANES> acc;
  acc.fill(HALF);
  for (int i = 0; i < c.count[x]; ++i, p += LANES) {
    const std::int32_t wi = w[i];
    if constexpr (LANES == 16) {
      // Kept a loop: unrolled, sixteen lanes are vectorized across the weights instead, sixteen
      // at a time, and a window of fewer weights then runs one byte at a time.
#pragma GCC unroll 1
      for (int l = 0; l < LANES; ++l) acc[l] += static_cast<std::int32_t>(p[l]) * wi;
    } else {
      for (int l = 0; l < LANES; ++l) acc[l] += static_cast<std::int32_t>(p[l]) * wi;
    }
  }
  std::array<std::uint8_t, LANES> result{};
  for (int l = 0; l < LANES; ++l) result[l] = clip8(acc[l]);
  return result;
}

#if defined(__SSE2__)
// The gray band of ROWS rows: the rows go into columns and the results back into rows 16 x 16
// bytes at a time through the vector unit; the same values as the per-byte loops below. `in`
// and `out` give their rows by row(y) and their width.
template <int ROWS = BAND_ROWS<1>, class In, class Out>
[[gnu::always_inline]] inline void horizontal_gray_band(const In& in, Out& out,
                                                        const Coefficients& c, int y, int y0,
                                                        std::uint8_t* columns) {
  constexpr int T = 16;
  static_assert(ROWS % T == 0);
  __m128i tile[T];  // NOLINT(modernize-avoid-c-arrays): registers; std::array drops their alignment
  for (int r0 = 0; r0 < ROWS; r0 += T) {
    std::array<const std::uint8_t*, T> source{};
    for (int r = 0; r < T; ++r) source[r] = in.row(y0 + y + r0 + r);
    int x = 0;
    for (; x + T <= in.width; x += T) {
      for (int r = 0; r < T; ++r) {
        tile[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source[r] + x));
      }
      transpose16(tile);
      for (int k = 0; k < T; ++k) {
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(columns + static_cast<std::size_t>(x + k) * ROWS + r0),
            tile[k]);
      }
    }
    for (; x < in.width; ++x) {
      for (int r = 0; r < T; ++r)
        columns[static_cast<std::size_t>(x) * ROWS + r0 + r] = source[r][x];
    }
  }
  alignas(16) std::array<std::array<std::uint8_t, ROWS>, T> results{};
  for (int x0 = 0; x0 < out.width; x0 += T) {
    const int n = std::min(T, out.width - x0);
    for (int k = 0; k < n; ++k) {
      const auto result = band_pixel<1, ROWS>(columns, c, x0 + k);
      std::copy(result.begin(), result.end(), results[k].begin());
    }
    if (n < T) {
      for (int r = 0; r < ROWS; ++r) {
        for (int k = 0; k < n; ++k) out.row(y + r)[x0 + k] = results[k][r];
      }
      continue;
    }
    for (int r0 = 0; r0 < ROWS; r0 += T) {
      for (int k = 0; k < T; ++k) {
        tile[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(results[k].data() + r0));
      }
      transpose16(tile);
      for (int r = 0; r < T; ++r) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out.row(y + r0 + r) + x0), tile[r]);
      }
    }
  }
}
#endif

// Rows laid one after the other, `width` bytes each.
template <class Byte>
struct PackedRows {
  Byte* first;
  int width;
  [[nodiscard]] Byte* row(int y) const {
    return first + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
  }
};

// `count` gray rows of in_width bytes, one after the other, resampled across into rows of
// out_width bytes: GRAY_BAND at a time through the band pass, the few left one at a time.
// `columns` holds in_width * GRAY_BAND bytes.
constexpr int GRAY_BAND = 16;
PAGELARK_VECTOR_CLONES void horizontal_gray_rows(const std::uint8_t* rows, int in_width, int count,
                                                 std::uint8_t* out, int out_width,
                                                 const Coefficients& c, std::uint8_t* columns) {
  int r = 0;
#if defined(__SSE2__)
  constexpr int ROWS = GRAY_BAND;
  const PackedRows<const std::uint8_t> from{rows, in_width};
  PackedRows<std::uint8_t> to{out, out_width};
  for (; r + ROWS <= count; r += ROWS) horizontal_gray_band<ROWS>(from, to, c, r, 0, columns);
#else
  (void)columns;
#endif
  for (; r < count; ++r) {
    horizontal_row<1>(rows + static_cast<std::size_t>(r) * static_cast<std::size_t>(in_width),
                      out + static_cast<std::size_t>(r) * static_cast<std::size_t>(out_width),
                      out_width, c);
  }
}

// Rows y .. y + BAND_ROWS of the output. The band's source pixels are first laid side by side
// (pixel x of every row together), so that each weight multiplies a whole column of the band at
// once: the inner loop runs over lanes, which the compiler turns into vector code.
template <int CH>
[[gnu::always_inline]] inline void horizontal_band(const Image& in, Image& out,
                                                   const Coefficients& c, int y, int y0,
                                                   std::uint8_t* columns) {
#if defined(__SSE2__)
  if constexpr (CH == 1) {
    horizontal_gray_band(in, out, c, y, y0, columns);
    return;
  }
#endif
  constexpr int LANES = BAND_ROWS<CH> * CH;
  for (int r = 0; r < BAND_ROWS<CH>; ++r) {
    const std::uint8_t* s = in.row(y0 + y + r);
    std::uint8_t* col = columns + static_cast<std::size_t>(r) * CH;
    for (int x = 0; x < in.width; ++x, s += CH, col += LANES) {
      for (int ci = 0; ci < CH; ++ci) col[ci] = s[ci];
    }
  }
  std::array<std::uint8_t*, BAND_ROWS<CH>> rows{};
  for (int r = 0; r < BAND_ROWS<CH>; ++r) rows[r] = out.row(y + r);
  for (int x = 0; x < out.width; ++x) {
    const auto result = band_pixel<CH>(columns, c, x);
    for (int r = 0; r < BAND_ROWS<CH>; ++r) {
      for (int ci = 0; ci < CH; ++ci)
        rows[r][static_cast<std::size_t>(x) * CH + ci] = result[r * CH + ci];
    }
  }
}

template <int CH>
[[gnu::always_inline]] inline void horizontal_rows(const Image& in, Image& out,
                                                   const Coefficients& c, int y0) {
  if (out.height < BAND_ROWS<CH>) {
    for (int y = 0; y < out.height; ++y)
      horizontal_row<CH>(in.row(y + y0), out.row(y), out.width, c);
    return;
  }
  std::vector<std::uint8_t> columns(static_cast<std::size_t>(in.width) * BAND_ROWS<CH> * CH);
  for (int y = 0;; y += BAND_ROWS<CH>) {
    // The last band ends at the last row, overlapping the one before: same values written twice.
    const int band = std::min(y, out.height - BAND_ROWS<CH>);
    horizontal_band<CH>(in, out, c, band, y0, columns.data());
    if (band == out.height - BAND_ROWS<CH>) break;
  }
}

// One function built twice (see vector_clones.hpp); every channel count is inlined into it.
PAGELARK_VECTOR_CLONES void horizontal_pass(const Image& in, Image& out, const Coefficients& c,
                                            int y0) {
  switch (in.channels()) {
    case 1: horizontal_rows<1>(in, out, c, y0); break;
    case 2: horizontal_rows<2>(in, out, c, y0); break;
    case 3: horizontal_rows<3>(in, out, c, y0); break;
    default: horizontal_rows<4>(in, out, c, y0); break;
  }
}

Image resample_horizontal(const Image& in, int out_w, const Coefficients& c, int y0, int rows) {
  Image out(out_w, rows, in.mode);
  horizontal_pass(in, out, c, y0);
  return out;
}

// One row of `width` bytes from the `count` rows of `width` bytes that follow each other from
// `rows`, weighted by `w`; `sums` holds width sums.
[[gnu::always_inline]] inline void weighted_row(const std::uint8_t* rows, std::size_t width,
                                                const std::int32_t* w, int count,
                                                std::int32_t* sums, std::uint8_t* out) {
  std::fill(sums, sums + width, HALF);
  for (int i = 0; i < count; ++i) {
    const std::uint8_t* source = rows + static_cast<std::size_t>(i) * width;
    const std::int32_t wi = w[i];
    for (std::size_t x = 0; x < width; ++x) sums[x] += static_cast<std::int32_t>(source[x]) * wi;
  }
  for (std::size_t x = 0; x < width; ++x) out[x] = clip8(sums[x]);
}

PAGELARK_VECTOR_CLONES void vertical_rows(const Image& in, Image& out, const Coefficients& c,
                                          int offset) {
  const std::size_t stride = in.stride();
  std::vector<std::int32_t> sums(stride);
  for (int y = 0; y < out.height; ++y) {
    weighted_row(in.row(c.first[y] - offset), stride,
                 &c.weights[static_cast<std::size_t>(y) * c.stride], c.count[y], sums.data(),
                 out.row(y));
  }
}

// weighted_row for TopDownResize, built for AVX2 beside the baseline.
PAGELARK_VECTOR_CLONES void weighted_rows(const std::uint8_t* rows, std::size_t width,
                                          const std::int32_t* w, int count, std::int32_t* sums,
                                          std::uint8_t* out) {
  weighted_row(rows, width, w, count, sums, out);
}

Image resample_vertical(const Image& in, int out_h, const Coefficients& c, int offset) {
  Image out(in.width, out_h, in.mode);
  vertical_rows(in, out, c, offset);
  return out;
}

}  // namespace

Image resize(const Image& source, int width, int height, Filter filter, const BoxF& box) {
  if (width <= 0 || height <= 0) throw general_failure("Cannot resize an image to a zero size");
  if (source.empty()) throw general_failure("Cannot resize an empty image");
  Image image;
  if (source.mode == Mode::P) {
    bool gray = true;
    for (std::size_t i = 0; i + 2 < source.palette.size(); i += 3) {
      gray = gray && source.palette[i] == source.palette[i + 1] &&
             source.palette[i] == source.palette[i + 2];
    }
    image = convert(source, gray ? Mode::L : Mode::RGB);
  } else if (source.mode == Mode::Bilevel) {
    image = convert(source, Mode::L);
  }
  const Image& in = image.empty() ? source : image;
  const BoxF b{
      std::clamp(box.left, 0.0, double(in.width)), std::clamp(box.top, 0.0, double(in.height)),
      std::clamp(box.right, 0.0, double(in.width)), std::clamp(box.bottom, 0.0, double(in.height))};
  if (b.right <= b.left || b.bottom <= b.top) throw general_failure("Empty resize region");
  if (width == in.width && height == in.height && b.left == 0 && b.top == 0 &&
      b.right == in.width && b.bottom == in.height) {
    return in;
  }
  const Coefficients horiz = precompute(in.width, b.left, b.right, width, filter);
  const Coefficients vert = precompute(in.height, b.top, b.bottom, height, filter);
  // Only the rows the vertical pass reads go through the horizontal pass.
  const int y0 = vert.first.front();
  const int y1 = vert.first.back() + vert.count.back();
  const Image rows = resample_horizontal(in, width, horiz, y0, std::max(y1 - y0, 1));
  return resample_vertical(rows, height, vert, y0);
}

struct TopDownResize::State {
  Coefficients horiz;
  Coefficients vert;
  int in_width = 0;
  int width = 0;
  int in_height = 0;
  int taken = 0;  // source rows
  int made = 0;   // output rows
  // Every source row resampled across, width bytes each, and the output rows: written before
  // they are read, so not filled first (a reader that stops early touches only its first rows).
  std::unique_ptr<std::uint8_t[]> across;  // NOLINT(modernize-avoid-c-arrays)
  std::unique_ptr<std::uint8_t[]> out;     // NOLINT(modernize-avoid-c-arrays)
  std::vector<std::int32_t> sums;
  std::vector<std::uint8_t> columns;  // a band of source rows laid side by side
};

TopDownResize::TopDownResize(int in_width, int in_height, int width, int height, Filter filter)
    : state_(std::make_unique<State>()) {
  if (in_width <= 0 || in_height <= 0 || width <= 0 || height <= 0) {
    throw general_failure("Cannot resize an image to or from a zero size");
  }
  State& s = *state_;
  s.horiz = precompute(in_width, 0, in_width, width, filter);
  s.vert = precompute(in_height, 0, in_height, height, filter);
  s.in_width = in_width;
  s.in_height = in_height;
  s.width = width;
  // NOLINTBEGIN(modernize-avoid-c-arrays)
  s.across = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(in_height) *
                                                            static_cast<std::size_t>(width));
  s.out = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(height) *
                                                         static_cast<std::size_t>(width));
  // NOLINTEND(modernize-avoid-c-arrays)
  s.sums.resize(static_cast<std::size_t>(width));
  s.columns.resize(static_cast<std::size_t>(in_width) * GRAY_BAND);
}

TopDownResize::~TopDownResize() = default;

// Integer sums in the same fixed point as the passes of resize(): the same values in any order.
int TopDownResize::take(const std::uint8_t* rows, int count) noexcept {
  State& s = *state_;
  const auto width = static_cast<std::size_t>(s.width);
  count = std::min(count, s.in_height - s.taken);
  if (count > 0) {
    horizontal_gray_rows(rows, s.in_width, count,
                         &s.across[static_cast<std::size_t>(s.taken) * width], s.width, s.horiz,
                         s.columns.data());
  }
  s.taken += count;
  const int height = static_cast<int>(s.vert.first.size());
  while (s.made < height && s.vert.first[s.made] + s.vert.count[s.made] <= s.taken) {
    weighted_rows(&s.across[static_cast<std::size_t>(s.vert.first[s.made]) * width], width,
                  &s.vert.weights[static_cast<std::size_t>(s.made) * s.vert.stride],
                  s.vert.count[s.made], s.sums.data(),
                  &s.out[static_cast<std::size_t>(s.made) * width]);
    ++s.made;
  }
  return s.made;
}

const std::uint8_t* TopDownResize::row(int y) const {
  return &state_->out[static_cast<std::size_t>(y) * static_cast<std::size_t>(state_->width)];
}

Image resize(const Image& image, int width, int height, Filter filter) {
  return resize(image, width, height, filter,
                BoxF{0, 0, static_cast<double>(image.width), static_cast<double>(image.height)});
}

long long round_half_even(long long num, long long den) {
  long long q = num / den;
  long long r = num % den;
  if (r < 0) {
    r += den;
    --q;
  }
  if (2 * r > den || (2 * r == den && (q % 2 != 0))) ++q;
  return q;
}

std::pair<int, int> contain_size(int w, int h, int box_w, int box_h) {
  if (w <= 0 || h <= 0 || box_w <= 0 || box_h <= 0) {
    throw general_failure("Cannot fit an image into a box with a zero side");
  }
  // Compare w / h with box_w / box_h exactly, in integers.
  const long long lhs = static_cast<long long>(w) * box_h;
  const long long rhs = static_cast<long long>(box_w) * h;
  if (lhs == rhs) return {box_w, box_h};
  // A sliver of an image would otherwise round to nothing.
  if (lhs > rhs) {
    return {box_w,
            static_cast<int>(std::max(1LL, round_half_even(static_cast<long long>(h) * box_w, w)))};
  }
  return {static_cast<int>(std::max(1LL, round_half_even(static_cast<long long>(w) * box_h, h))),
          box_h};
}

Image contain(const Image& image, int box_w, int box_h, Filter filter) {
  const auto [w, h] = contain_size(image.width, image.height, box_w, box_h);
  return resize(image, w, h, filter);
}

Image pad(const Image& image, int box_w, int box_h, Filter filter, std::uint8_t fill) {
  Image inner = contain(image, box_w, box_h, filter);
  if (inner.width == box_w && inner.height == box_h) return inner;
  Image canvas(box_w, box_h, inner.mode, fill);
  if (inner.mode == Mode::LA || inner.mode == Mode::RGBA) {
    // The padding is opaque.
    const int ch = canvas.channels();
    for (std::size_t i = ch - 1; i < canvas.pixels.size(); i += ch) canvas.pixels[i] = 255;
  }
  const int x = static_cast<int>(round_half_even(box_w - inner.width, 2));
  const int y = static_cast<int>(round_half_even(box_h - inner.height, 2));
  paste(canvas, inner, x, y);
  return canvas;
}

Image fit(const Image& image, int box_w, int box_h, Filter filter) {
  if (image.empty() || box_w <= 0 || box_h <= 0) {
    throw general_failure("Cannot fit an image into a box with a zero side");
  }
  const double w = image.width;
  const double h = image.height;
  const double ratio = w / h;
  const double target = static_cast<double>(box_w) / box_h;
  double crop_w = w;
  double crop_h = h;
  if (static_cast<long long>(image.width) * box_h == static_cast<long long>(box_w) * image.height) {
    // Same aspect ratio: the whole image.
  } else if (ratio >= target) {
    crop_w = target * h;
  } else {
    crop_h = w / target;
  }
  const double left = (w - crop_w) * 0.5;
  const double top = (h - crop_h) * 0.5;
  return resize(image, box_w, box_h, filter, BoxF{left, top, left + crop_w, top + crop_h});
}

}  // namespace pagelark::image
