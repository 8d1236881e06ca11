/*
 * Checks the filter that weakens fine diagonal hatching in the frequency domain. Most checks draw
 * a synthetic page from a function of x and y, filter it, and compare the strength of the pattern
 * before and after. Others set up a small spectrum by hand and look at which coefficients are
 * scaled. The last test filters pages on several threads and compares them with results worked out
 * beforehand on one thread, because state reused between calls must not change what a page comes
 * out as.
 */
#include "image/rainbow.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <thread>
#include <utility>
#include <vector>

namespace pagelark::image {
namespace {

// Values are rounded, then clamped to 0 to 255 before the cast, so a function that strays outside
// the range saturates and does not wrap.
Image pattern(int w, int h, const std::function<double(int, int)>& f) {
  Image img(w, h, Mode::L);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      img.row(y)[x] = static_cast<std::uint8_t>(std::clamp(std::lround(f(x, y)), 0L, 255L));
    }
  }
  return img;
}

// Standard deviation of the values around their mean: the strength of a pattern.
double spread(const Image& img) {
  // Uses the mean of the squares less the square of the mean. For a flat image rounding can push
  // that difference just below zero, and the max keeps the square root from giving NaN. A pattern
  // alternating between 28 and 228 has a spread of 100.
  double sum = 0;
  double sq = 0;
  for (auto v : img.pixels) {
    sum += v;
    sq += static_cast<double>(v) * v;
  }
  const double n = static_cast<double>(img.pixels.size());
  return std::sqrt(std::max(0.0, sq / n - (sum / n) * (sum / n)));
}

int max_difference(const Image& a, const Image& b) {
  // Walks the length of a, so b must hold at least as many values. The bytes are promoted to int
  // before the subtraction, which keeps a negative difference from wrapping.
  int d = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i)
    d = std::max(d, std::abs(a.pixels[i] - b.pixels[i]));
  return d;
}

// Swings between 28 and 228, so nothing is clipped. Fed with x + y, its frequency is 1 / period on
// both axes and sqrt(2) / period along the diagonal.
double wave(double t, int period) {
  return 128 + 100 * std::cos(2 * std::numbers::pi * t / period);
}

TEST(Rainbow, FlatAndSmoothPagesComeBackUnchanged) {
  for (const auto& [w, h] : {std::pair{120, 90}, std::pair{121, 77}, std::pair{2, 2}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    const Image smooth =
        pattern(w, h, [&](int x, int y) { return 60 + 100.0 * x / w + 40.0 * y / h; });
    const Image out = erase_rainbow_artifacts(smooth, false);
    ASSERT_EQ(out.mode, Mode::L);
    ASSERT_EQ(out.width, w);
    ASSERT_EQ(out.height, h);
    // One level of difference is allowed for the rounding on the way through the transform and
    // back.
    EXPECT_LE(max_difference(out, smooth), 1);
  }
  Image flat(33, 20, Mode::RGB);
  for (std::size_t i = 0; i < flat.pixels.size(); i += 3) {
    flat.pixels[i] = 200;
    flat.pixels[i + 1] = 40;
    flat.pixels[i + 2] = 90;
  }
  const Image out = erase_rainbow_artifacts(flat, true);
  ASSERT_EQ(out.mode, Mode::RGB);
  EXPECT_LE(max_difference(out, flat), 1);
}

TEST(Rainbow, FineDiagonalHatchingIsSmoothedOthersUntouched) {
  struct Case {
    const char* name;
    std::function<double(int, int)> f;
    bool smoothed;
  };
  // Along the diagonal, period 4 has a frequency of about 0.354 and period 5 about 0.283, so the
  // cut-off has to lie between the two. The horizontal and vertical lines are fine enough to pass
  // it but have the wrong direction.
  const Case cases[] = {
      {"diagonal period 2", [](int x, int y) { return wave(x + y, 2); }, true},
      {"diagonal period 3", [](int x, int y) { return wave(x + y, 3); }, true},
      {"anti-diagonal period 4", [](int x, int y) { return wave(x - y, 4); }, true},
      {"diagonal period 5", [](int x, int y) { return wave(x + y, 5); }, false},
      {"diagonal period 6", [](int x, int y) { return wave(x - y, 6); }, false},
      {"horizontal lines period 2", [](int, int y) { return wave(y, 2); }, false},
      {"vertical lines period 3", [](int x, int) { return wave(x, 3); }, false},
  };
  for (const Case& c : cases) {
    // A width of 120 holds a whole number of each period in the table. At 119 the waves are cut
    // off at the edge and their energy spreads to neighbouring frequencies, and an odd transform
    // length is used as well.
    for (int w : {120, 119}) {
      SCOPED_TRACE(std::string(c.name) + " width " + std::to_string(w));
      const Image in = pattern(w, 120, c.f);
      const Image out = erase_rainbow_artifacts(in, false);
      ASSERT_EQ(out.width, w);
      if (c.smoothed) {
        EXPECT_LT(spread(out), spread(in) * 0.25);
      } else {
        EXPECT_GT(spread(out), spread(in) * 0.9);
      }
    }
  }
}

TEST(Rainbow, ColourPathFiltersLuminanceOnly) {
  // Hatching on a colour page: colour is kept, the hatching is weakened.
  Image in(64, 64, Mode::RGBA);
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      auto* p = in.row(y) + x * 4;
      // Gives 114 or 14, so the offsets bring red to at most 214 and blue to at most 154, with no
      // overflow.
      const auto l = static_cast<std::uint8_t>(wave(x + y, 2) * 0.5);
      p[0] = static_cast<std::uint8_t>(l + 100);
      p[1] = l;
      p[2] = static_cast<std::uint8_t>(l + 40);
      p[3] = 255;
    }
  }
  const Image out = erase_rainbow_artifacts(in, true);
  ASSERT_EQ(out.mode, Mode::RGB);
  EXPECT_LT(spread(channel(out, 1)), spread(channel(in, 1)) * 0.3);
  // In the input red's lowest value and green's highest are both 114, so this strict comparison
  // holds only once the hatching has been flattened.
  EXPECT_GT(extrema(channel(out, 0))[0][0], extrema(channel(out, 1))[0][1]);  // still red-tinged

  // Gray input on the colour path, and colour input on the gray path, come back gray.
  const Image gray = pattern(30, 30, [](int x, int y) { return wave(x + y, 2); });
  EXPECT_EQ(erase_rainbow_artifacts(gray, true).mode, Mode::L);
  EXPECT_EQ(erase_rainbow_artifacts(in, false).mode, Mode::L);
}

TEST(Rainbow, AttenuationSelectsBothDiagonalsAboveTheThreshold) {
  Spectrum s;
  s.rows = 8;
  // A real transform of width 8 keeps 8 / 2 + 1 = 5 columns. Rows run over all 8 frequencies, and
  // those past the middle stand for negative ones: row 5 is -3/8.
  s.cols = 5;  // width 8
  s.values.assign(40, {1.0F, 0.0F});
  // Threshold, angle, tolerance in degrees and factor. An angle of 135 covers the line through 135
  // and 315 degrees and also the one at right angles to it, which is why the 45-degree coefficient
  // below is scaled.
  attenuate_diagonal_frequencies(s, 0.3, 135, 10, 0.1);
  auto at = [&](int r, int c) { return s.values[r * 5 + c].real(); };
  EXPECT_FLOAT_EQ(at(0, 0), 1.0F);  // the mean
  EXPECT_FLOAT_EQ(at(3, 3), 0.1F);  // fx = fy = 3/8: 45 degrees
  EXPECT_FLOAT_EQ(at(5, 3), 0.1F);  // fy = -3/8: 315 degrees
  EXPECT_FLOAT_EQ(at(4, 4), 0.1F);  // Nyquist corner
  EXPECT_FLOAT_EQ(at(0, 4), 1.0F);  // horizontal only
  EXPECT_FLOAT_EQ(at(1, 1), 1.0F);  // diagonal, but below 0.3
  // At a distance of about 0.52 from the mean this one is above the threshold, so its direction
  // alone spares it.
  EXPECT_FLOAT_EQ(at(1, 4), 1.0F);  // 14 degrees: outside the tolerance
  Spectrum none = s;
  // A factor of 1.0 must leave the coefficients exactly as they were.
  attenuate_diagonal_frequencies(none, 0.3, 135, 10, 1.0);
  EXPECT_EQ(none.values, s.values);
}

TEST(Rainbow, RepeatedSizesAndConcurrentPagesGiveTheFirstResult) {
  // Transforms and masks are reused per size: pages of alternating sizes, filtered on several
  // threads at once, must each come out as they did alone, and a mask drawn for one threshold
  // must not serve another.
  std::vector<Image> pages;
  // The second size differs from the first in width alone and the third in height alone, so reuse
  // that looked at one side only would show up.
  for (const auto& [w, h] : {std::pair{48, 64}, std::pair{50, 64}, std::pair{48, 63}}) {
    pages.push_back(pattern(w, h, [](int x, int y) { return wave(x + y, 3) + (x * y) % 17; }));
  }
  std::vector<Image> alone;
  for (const Image& page : pages) alone.push_back(erase_rainbow_artifacts(page, false));
  std::vector<std::thread> threads;
  // Each thread adds to its own element and the vector keeps its size while they run, so no lock
  // is needed. The counts are read after the joins.
  std::vector<int> mismatches(4, 0);
  for (std::size_t t = 0; t < mismatches.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 5; ++round) {
        // Threads start on different pages and move on each round: thread 1 takes pages 1, 2, 0,
        // 1, 2. Threads 0 and 3 follow the same order, so equal sizes also meet.
        const std::size_t i = (t + static_cast<std::size_t>(round)) % pages.size();
        if (erase_rainbow_artifacts(pages[i], false).pixels != alone[i].pixels) ++mismatches[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));

  Spectrum low;
  low.rows = 8;
  low.cols = 5;
  low.values.assign(40, {1.0F, 0.0F});
  Spectrum high = low;
  // Both spectra have the same size and differ in the threshold. The coefficient at (1, 1) lies
  // about 0.18 from the mean, between 0.1 and 0.6, so a mask reused from this call would wrongly
  // scale it in the next.
  attenuate_diagonal_frequencies(low, 0.1, 135, 10, 0.1);
  attenuate_diagonal_frequencies(high, 0.6, 135, 10, 0.1);
  EXPECT_FLOAT_EQ(low.values[1 * 5 + 1].real(), 0.1F);  // fx = fy = 1/8: above 0.1
  EXPECT_FLOAT_EQ(high.values[1 * 5 + 1].real(), 1.0F);
  EXPECT_FLOAT_EQ(high.values[4 * 5 + 4].real(), 0.1F);  // Nyquist corner: above 0.6
}

}  // namespace
}  // namespace pagelark::image
