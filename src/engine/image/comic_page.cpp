/*
 * Carries one parsed page through its colour decision and tone corrections, each step replacing or
 * editing `image`. The constructor must settle the pixels first, because the colour test reads
 * them, and `color` then steers gamma, autocontrast and autolevel. The test runs passes that trim
 * more chroma outliers each time while asking for less distance from neutral, until one decides. A
 * luma plane supplied with the page can save the later gray conversion, but only while it still
 * matches `image`.
 */
#include "image/comic_page.hpp"

#include <algorithm>
#include <cmath>

#include "image/quantize.hpp"
#include "image/rainbow.hpp"

namespace pagelark::image {
namespace {

// Chroma passes: trim at each end as a fraction, and the distance from neutral that means colour.
struct ChromaPass {
  std::uint64_t numerator;
  std::uint64_t denominator;
  int threshold;
};
// The second pass, for example, drops 0.2 % of the pixels at each end, then calls a channel
// coloured at 118 or below, or at 138 or above.
constexpr ChromaPass CHROMA_PASSES[] = {{0, 1, 22}, {2, 1000, 10}, {3, 100, 4}};
constexpr int SPREAD_THRESHOLD = 7;
constexpr int AUTOCONTRAST_MIN_RANGE = 159;

// The suffixes sort by letter: the halves are b and c, and the turned whole spread comes before
// them as a or after them as d.
std::string order_suffix(const std::string& mode, bool rotatefirst) {
  if (mode == "S1") return "-tav-b";
  if (mode == "S2") return "-tav-c";
  if (mode == "R") return rotatefirst ? "-tav-a" : "-tav-d";
  return "-tav-x";
}

// Expects 256 entries and gives the first and last level that any pixel uses.
std::pair<int, int> lowest_highest(const std::vector<std::uint64_t>& h) {
  int lo = 0;
  while (lo < 256 && h[lo] == 0) ++lo;
  int hi = 255;
  while (hi >= 0 && h[hi] == 0) --hi;
  if (lo > hi) return {128, 128};  // empty: neutral
  return {lo, hi};
}

}  // namespace

ComicPage::ComicPage(const ConversionOptions& options, ParsedPage item, bool keep_gray)
    : opt(options),
      gamma(options.profileData.gamma),
      original_color_mode(item.chroma ? Mode::RGB : item.image.mode),
      page_background_color(std::move(item.background)),
      fill(std::move(item.fill)) {
  const auto& profile = opt.profileData;
  size = opt.hq ? std::pair{static_cast<int>(profile.width * 1.5),
                            static_cast<int>(profile.height * 1.5)}
                : std::pair{profile.width, profile.height};
  for (int v : profile.palette) palette.push_back(static_cast<std::uint8_t>(std::clamp(v, 0, 255)));
  // With `chroma` set, `item.image` is only the gray form of a colour page. Either it stays, and
  // the colour test uses the stored chroma, or the real colour pixels are fetched to replace it.
  if (item.chroma) {
    if (keep_gray) {
      chroma_ = item.chroma;
      colour_ = std::move(item.colour);
    } else {
      item.image = item.colour();  // the colour pixels themselves
    }
  }
  const bool gray = keep_gray && (item.image.mode == Mode::L || item.image.mode == Mode::Bilevel);
  image = convert(std::move(item.image), gray ? Mode::L : Mode::RGB);
  if (image.mode == Mode::RGB && item.luma.width == image.width &&
      item.luma.height == image.height && item.luma.mode == Mode::L) {
    luma_ = std::move(item.luma);
    // The buffer's address later tells whether `image` was replaced since the luma was made.
    luma_source_ = image.pixels.data();
  }
  // Must follow the setting of `image`, `chroma_` and `colour_`, which the test reads.
  color = colorCheck();
  colorOutput = color && opt.forcecolor;
  rotated = item.mode == "R" && !opt.norotate;
  pending_turn = item.turn;
  orgPath = item.source.directory / item.source.name;
  targetPathStart = item.source.directory / std::filesystem::path(item.source.name).stem();
  targetPathOrder = order_suffix(item.mode, opt.rotatefirst);
}

// A gray source is never colour, not even in webtoon mode, where any other page counts as colour
// untested.
bool ComicPage::colorCheck() const {
  if (original_color_mode == Mode::L || original_color_mode == Mode::Bilevel) return false;
  if (opt.webtoon) return true;
  return calculate_color();
}

std::vector<std::uint64_t> ComicPage::histograms_cutoff(std::vector<std::uint64_t> h,
                                                        std::uint64_t numerator,
                                                        std::uint64_t denominator) {
  std::uint64_t total = 0;
  for (auto v : h) total += v;
  // Rounds down, so a small page may lose nothing: 499 pixels at 2/1000 give 0. With a cut of 2, a
  // histogram starting 1, 3 becomes 0, 2.
  const std::uint64_t cut = total * numerator / denominator;
  std::uint64_t left = cut;
  for (std::size_t i = 0; i < h.size() && left > 0; ++i) {
    const std::uint64_t take = std::min(h[i], left);
    h[i] -= take;
    left -= take;
  }
  left = cut;
  for (std::size_t i = h.size(); i-- > 0 && left > 0;) {
    const std::uint64_t take = std::min(h[i], left);
    h[i] -= take;
    left -= take;
  }
  return h;
}

std::optional<bool> ComicPage::color_precision(const std::vector<std::uint64_t>& cb,
                                               const std::vector<std::uint64_t>& cr,
                                               int threshold) const {
  const auto [cb_min, cb_max] = lowest_highest(cb);
  const auto [cr_min, cr_max] = lowest_highest(cr);
  return color_precision({cb_min, cb_max, cr_min, cr_max}, threshold);
}

std::optional<bool> ComicPage::color_precision(const ChromaExtremes& extremes,
                                               int threshold) const {
  const auto [cb_min, cb_max, cr_min, cr_max] = extremes;
  // An even tint with Cb 140 to 145 and Cr 128 to 130 shows the difference: with `forcecolor` it
  // is colour, as all Cb lies above 128; without it, the spreads of 5 and 2 make it not colour.
  if (opt.forcecolor) {
    // All chroma of a channel on one side of neutral.
    if (cb_min > 128 || cr_min > 128 || cb_max < 128 || cr_max < 128) return true;
  } else if (cb_max - cb_min < SPREAD_THRESHOLD && cr_max - cr_min < SPREAD_THRESHOLD) {
    return false;
  }
  if (cb_min <= 128 - threshold || cr_min <= 128 - threshold || cb_max >= 128 + threshold ||
      cr_max >= 128 + threshold) {
    return true;
  }
  return std::nullopt;
}

bool ComicPage::calculate_color() const {
  // A pass that cuts nothing looks at the extremes only, which need no histograms; most pages are
  // decided there, colour pages by their strongest chroma.
  std::vector<std::uint64_t> cb;
  std::vector<std::uint64_t> cr;
  for (const ChromaPass& pass : CHROMA_PASSES) {
    std::optional<bool> decided;
    if (pass.numerator == 0) {
      decided = color_precision(chroma_ ? *chroma_ : chroma_extremes(image), pass.threshold);
    } else {
      // Built once, on the first trimming pass, and reused by the next, since `colour_` has to
      // produce the colour pixels again. Cb fills the first 256 entries, Cr the next 256.
      if (cb.empty()) {
        const auto h = chroma_ ? chroma_histograms(colour_()) : chroma_histograms(image);
        cb.assign(h.begin(), h.begin() + 256);
        cr.assign(h.begin() + 256, h.begin() + 512);
      }
      decided =
          color_precision(histograms_cutoff(cb, pass.numerator, pass.denominator),
                          histograms_cutoff(cr, pass.numerator, pass.denominator), pass.threshold);
    }
    if (decided) return *decided;
  }
  // No pass could decide, so the page counts as not colour.
  return false;
}

void ComicPage::gammaCorrectImage() {
  double g = opt.gamma;
  // A setting below 0.1 means the profile's gamma applies, and then colour pages are left
  // uncorrected.
  if (g < 0.1) {
    g = gamma;
    if (gamma != 1.0 && color) g = 1.0;
  }
  if (g == 1.0) return;
  luma_ = {};  // the pixels change in place
  std::array<std::uint8_t, 256> table{};
  for (int a = 0; a < 256; ++a) {
    // An exponent above 1 darkens: at 1.8, level 128 becomes floor(73.7) = 73. Levels 0 and 255
    // stay put.
    table[a] = static_cast<std::uint8_t>(
        std::clamp(std::floor(255.0 * std::pow(a / 255.0, g)), 0.0, 255.0));
  }
  apply_table(image, table);
}

void ComicPage::makePendingTurn() {
  // The luma plane still has the unturned layout, so it cannot stand in for the turned page.
  if (pending_turn != Turn::None) luma_ = {};
  if (pending_turn == Turn::Clockwise) image = rotate_clockwise(image);
  if (pending_turn == Turn::CounterClockwise) image = rotate_counter_clockwise(image);
  pending_turn = Turn::None;
}

void ComicPage::convertToGrayscale() {
  // The address check notices a replaced image but not pixels edited in place, which is why
  // `gammaCorrectImage` clears `luma_` itself.
  if (!luma_.empty() && image.mode == Mode::RGB && image.pixels.data() == luma_source_ &&
      image.width == luma_.width && image.height == luma_.height) {
    image = std::move(luma_);
  } else {
    image = convert(std::move(image), Mode::L);
  }
  luma_ = {};
}

void ComicPage::autocontrastImage() {
  if (opt.webtoon || opt.noautocontrast) return;
  if (color && !opt.colorautocontrast) return;
  auto h = luma_histogram(image);
  {
    const auto [lowest, highest] = lowest_highest(h);
    if (highest - lowest < AUTOCONTRAST_MIN_RANGE) return;
  }
  if (opt.autolevel) {
    autolevelImage();
    // Autolevel has raised the darkest levels, so the old histogram no longer gives the right
    // lower end.
    h = luma_histogram(image);
  }
  // Stretch the luminance range to 0-255 with one table for every channel, so hues stay.
  int lo = 0;
  while (lo < 256 && h[lo] == 0) ++lo;
  int hi = 255;
  while (hi >= 0 && h[hi] == 0) --hi;
  // Equal ends would make the next line divide by zero.
  if (hi <= lo) return;
  // With levels 20 to 220, scale is 1.275 and offset -25.5, so 20 maps to 0, 120 to 127 and 220 to
  // 255.
  const double scale = 255.0 / (hi - lo);
  const double offset = -lo * scale;
  std::array<std::uint8_t, 256> table{};
  for (int v = 0; v < 256; ++v) {
    const auto mapped = static_cast<long long>(v * scale + offset);  // truncates toward zero
    table[v] = static_cast<std::uint8_t>(std::clamp(mapped, 0LL, 255LL));
  }
  apply_table(image, table);
}

// Takes the most frequent of the 64 darkest levels as black point and lifts everything darker to
// it: with a peak at 12, levels 0 to 11 become 12, which the stretch in `autocontrastImage` can
// then bring down to 0. With no pixel below 64 the point is 0 and nothing changes. A colour page
// keeps its Cb and Cr; any other page leaves here as L.
void ComicPage::autolevelImage() {
  Image ycc;
  Image luma_plane;
  if (color) {
    ycc = to_ycbcr(image);
    luma_plane = channel(ycc, 0);
  } else {
    luma_plane = convert(image, Mode::L);
  }
  const auto h = histogram(luma_plane);
  const auto darkest = std::max_element(h.begin(), h.begin() + 64);  // first of equal maxima
  const int black_point = static_cast<int>(darkest - h.begin());
  std::array<std::uint8_t, 256> table{};
  for (int v = 0; v < 256; ++v) table[v] = static_cast<std::uint8_t>(std::max(v, black_point));
  apply_table(luma_plane, table);
  if (color) {
    image = from_ycbcr(merge(Mode::RGB, {luma_plane, channel(ycc, 1), channel(ycc, 2)}));
  } else {
    image = std::move(luma_plane);
  }
}

// Floyd-Steinberg passes each pixel's rounding error on to its neighbours, so shades between two
// palette entries come out as a mix of them.
void ComicPage::quantizeImage() { image = quantize_floyd_steinberg(image, palette); }

void ComicPage::optimizeForDisplay(bool eraserainbow, bool is_color) {
  if (eraserainbow && image.width > 1 && image.height > 1) {
    image = erase_rainbow_artifacts(image, is_color);
  }
}

}  // namespace pagelark::image
