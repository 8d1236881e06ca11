#include "image/image.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>

#include "image/quantize.hpp"
#include "image/resample.hpp"

namespace pagelark::image {
namespace {

Image gradient(int w, int h, Mode mode) {
  Image img(w, h, mode);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < img.channels(); ++c) {
        img.row(y)[x * img.channels() + c] =
            static_cast<std::uint8_t>((x * 7 + y * 13 + c * 50) % 256);
      }
    }
  }
  return img;
}

TEST(ImageCore, ConversionsUseBt601AndDropAlpha) {
  Image rgba(2, 1, Mode::RGBA);
  rgba.pixels = {255, 0, 0, 10, 0, 0, 255, 0};
  const Image l = convert(rgba, Mode::L);
  EXPECT_EQ(l.pixels, (std::vector<std::uint8_t>{76, 29}));
  const Image rgb = convert(rgba, Mode::RGB);
  EXPECT_EQ(rgb.pixels, (std::vector<std::uint8_t>{255, 0, 0, 0, 0, 255}));
  Image gray(3, 1, Mode::L);
  gray.pixels = {0, 127, 128};
  EXPECT_EQ(convert(gray, Mode::Bilevel).pixels, (std::vector<std::uint8_t>{0, 0, 255}));
  Image p(2, 1, Mode::P);
  p.palette = {10, 20, 30, 200, 100, 0};
  p.pixels = {1, 0};
  EXPECT_EQ(convert(p, Mode::RGB).pixels, (std::vector<std::uint8_t>{200, 100, 0, 10, 20, 30}));
}

TEST(ImageCore, YCbCrFollowsJfifAndRoundTrips) {
  Image rgb(4, 1, Mode::RGB);
  rgb.pixels = {128, 128, 128, 255, 0, 0, 0, 0, 255, 20, 200, 90};
  const Image ycc = to_ycbcr(rgb);
  EXPECT_EQ(ycc.at(0, 0, 1), 128);  // neutral chroma
  EXPECT_EQ(ycc.at(0, 0, 2), 128);
  EXPECT_EQ(ycc.at(1, 0, 0), 76);  // red: Y 76.2, Cb 85.0, Cr 255.5 (clamped)
  EXPECT_EQ(ycc.at(1, 0, 1), 85);
  EXPECT_EQ(ycc.at(1, 0, 2), 255);
  EXPECT_EQ(ycc.at(2, 0, 1), 255);  // blue: Cb 255.5 (clamped)
  const Image back = from_ycbcr(ycc);
  for (std::size_t i = 0; i < rgb.pixels.size(); ++i) {
    EXPECT_NEAR(back.pixels[i], rgb.pixels[i], 2) << i;
  }
}

TEST(ImageCore, LumaAndChromaCountsMatchTheConvertedImages) {
  // Pure red and blue reach the top of the chroma range; gray pixels are neutral.
  Image rgb = gradient(40, 30, Mode::RGB);
  const std::uint8_t corners[][3] = {{255, 0, 0}, {0, 0, 255}, {0, 255, 0}, {77, 77, 77}};
  for (int i = 0; i < 4; ++i) std::copy_n(corners[i], 3, rgb.row(i));
  const auto ycc = histogram(to_ycbcr(rgb));
  EXPECT_EQ(chroma_histograms(rgb), std::vector<std::uint64_t>(ycc.begin() + 256, ycc.end()));
  for (const Mode mode : {Mode::RGB, Mode::L, Mode::RGBA}) {
    const Image img = gradient(40, 30, mode);
    EXPECT_EQ(luma_histogram(img), histogram(convert(img, Mode::L))) << mode_name(mode);
  }
  // Converting an image that already has the mode hands its pixels on.
  Image gray = gradient(40, 30, Mode::L);
  const std::uint8_t* data = gray.pixels.data();
  EXPECT_EQ(convert(std::move(gray), Mode::L).pixels.data(), data);
}

// The extremes of the Cb and Cr counts of a YCbCr histogram (128 when empty).
ChromaExtremes chroma_extremes_of(const std::vector<std::uint64_t>& ycc) {
  ChromaExtremes out;
  for (int c = 1; c <= 2; ++c) {
    int lo = 0;
    while (lo < 256 && ycc[256 * c + lo] == 0) ++lo;
    int hi = 255;
    while (hi >= 0 && ycc[256 * c + hi] == 0) --hi;
    if (lo > hi) continue;
    (c == 1 ? out.cb_min : out.cr_min) = lo;
    (c == 1 ? out.cb_max : out.cr_max) = hi;
  }
  return out;
}

// Pixels without a pattern a wrong layout could hide behind.
Image noise(int w, int h, Mode mode, std::uint32_t seed) {
  Image img(w, h, mode);
  for (auto& v : img.pixels) {
    seed = seed * 1664525U + 1013904223U;
    v = static_cast<std::uint8_t>(seed >> 24);
  }
  return img;
}

TEST(ImageCore, ChromaCountsAndQuarterTurnsHoldOnLargeImages) {
  // Sizes that cross the internal runs and tiles, with remainders.
  for (auto [w, h] : {std::pair{101, 53}, std::pair{64, 64}, std::pair{17, 300}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    const Image rgb = noise(w, h, Mode::RGB, 7);
    const auto ycc = histogram(to_ycbcr(rgb));
    EXPECT_EQ(chroma_histograms(rgb), std::vector<std::uint64_t>(ycc.begin() + 256, ycc.end()));
    const Image gray = noise(w, h, Mode::L, 9);
    EXPECT_EQ(chroma_histograms(gray), chroma_histograms(convert(gray, Mode::RGB)));
    for (const Mode mode : {Mode::L, Mode::LA, Mode::RGB, Mode::RGBA}) {
      const Image img = noise(w, h, mode, 11);
      const Image ccw = rotate_counter_clockwise(img);
      ASSERT_EQ(ccw.width, h);
      ASSERT_EQ(ccw.height, w);
      bool same = true;
      for (int y = 0; y < ccw.height; ++y) {
        for (int x = 0; x < ccw.width; ++x) {
          for (int c = 0; c < img.channels(); ++c) {
            same = same && ccw.at(x, y, c) == img.at(w - 1 - y, x, c);
          }
        }
      }
      EXPECT_TRUE(same) << mode_name(mode);
      EXPECT_EQ(rotate_clockwise(ccw), img) << mode_name(mode);
    }
  }
}

TEST(ImageCore, ChromaCountsHoldForEveryColourAndForNeutralRuns) {
  // Every 24-bit colour once: the vector chroma matches the per-pixel conversion everywhere.
  Image all(4096, 4096, Mode::RGB);
  for (std::size_t i = 0; i < std::size_t{1} << 24; ++i) {
    all.pixels[3 * i] = static_cast<std::uint8_t>(i);
    all.pixels[3 * i + 1] = static_cast<std::uint8_t>(i >> 8);
    all.pixels[3 * i + 2] = static_cast<std::uint8_t>(i >> 16);
  }
  const auto ycc = histogram(to_ycbcr(all));
  EXPECT_EQ(chroma_histograms(all), std::vector<std::uint64_t>(ycc.begin() + 256, ycc.end()));
  // And the vector luma matches luma() for every colour, also on rows that end mid-group.
  const Image gray = convert(all, Mode::L);
  bool same = true;
  for (std::size_t i = 0; i < std::size_t{1} << 24; ++i) {
    same = same &&
           gray.pixels[i] == luma(all.pixels[3 * i], all.pixels[3 * i + 1], all.pixels[3 * i + 2]);
  }
  EXPECT_TRUE(same);
  for (std::size_t n : {std::size_t{1}, std::size_t{15}, std::size_t{17}, std::size_t{1000}}) {
    std::vector<std::uint8_t> part(n);
    luma_of_pixels(all.pixels.data() + 3 * 4095, part.data(), n);
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t* p = all.pixels.data() + 3 * (4095 + i);
      ASSERT_EQ(part[i], luma(p[0], p[1], p[2])) << n << " pixels, pixel " << i;
    }
  }

  // Gray pages kept in colour are counted in whole blocks; a single off-neutral pixel anywhere
  // in a block (first, last, across a run's end) must still be counted as itself, whether only
  // its Cr (104, 98, 100) or only its Cb (100, 99, 106) is off 128.
  for (auto [w, h] : {std::pair{1000, 37}, std::pair{4096, 3}, std::pair{31, 65}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    Image page = convert(noise(w, h, Mode::L, 5), Mode::RGB);
    const std::size_t count = static_cast<std::size_t>(w) * h;
    bool cr_only = true;
    for (std::size_t i : {std::size_t{0}, std::size_t{31}, std::size_t{32}, std::size_t{4095},
                          std::size_t{4096}, count / 2, count - 1}) {
      if (i >= count) continue;
      const std::array<std::uint8_t, 3> pixel = cr_only ? std::array<std::uint8_t, 3>{104, 98, 100}
                                                        : std::array<std::uint8_t, 3>{100, 99, 106};
      std::copy(pixel.begin(), pixel.end(),
                page.pixels.begin() + static_cast<std::ptrdiff_t>(3 * i));
      cr_only = !cr_only;
    }
    const auto reference = histogram(to_ycbcr(page));
    EXPECT_EQ(chroma_histograms(page),
              std::vector<std::uint64_t>(reference.begin() + 256, reference.end()));
    EXPECT_EQ(chroma_extremes(page), chroma_extremes_of(reference));
  }
}

TEST(ImageCore, ChromaExtremesAreThoseOfTheHistograms) {
  // Across runs and remainders, in every mode the colour test meets; gray and empty are neutral.
  for (auto [w, h] : {std::pair{101, 53}, std::pair{4096, 2}, std::pair{1, 1}, std::pair{0, 0}}) {
    for (const Mode mode : {Mode::RGB, Mode::RGBA, Mode::LA, Mode::L}) {
      SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " " +
                   std::string(mode_name(mode)));
      const Image img = noise(w, h, mode, 13);
      EXPECT_EQ(chroma_extremes(img), chroma_extremes_of(histogram(to_ycbcr(img))));
    }
  }
  EXPECT_EQ(chroma_extremes(Image(10, 10, Mode::L, 40)), ChromaExtremes{});

  // One strongly coloured pixel on a gray page decides the extremes wherever it stands: in any
  // lane of a group of pixels or among the last few, and at chroma that clips at 255.
  const Image page = convert(noise(53, 3, Mode::L, 17), Mode::RGB);
  const std::array<std::array<std::uint8_t, 3>, 5> colours{
      {{0, 0, 255}, {255, 0, 0}, {255, 255, 0}, {0, 255, 255}, {130, 120, 128}}};
  for (const auto& colour : colours) {
    for (std::size_t i = 0; i < std::size_t{53} * 3; ++i) {
      Image marked = page;
      std::copy(colour.begin(), colour.end(), marked.pixels.begin() + 3 * i);
      ASSERT_EQ(chroma_extremes(marked), chroma_extremes_of(histogram(to_ycbcr(marked))))
          << int(colour[0]) << "," << int(colour[1]) << "," << int(colour[2]) << " at " << i;
    }
  }
}

TEST(ImageCore, HistogramExtremaAndBbox) {
  Image img(5, 4, Mode::L, 0);
  img.row(1)[2] = 9;
  img.row(2)[3] = 200;
  const auto h = histogram(img);
  EXPECT_EQ(h[0], 18U);
  EXPECT_EQ(h[9], 1U);
  EXPECT_EQ(extrema(img)[0], (std::array<int, 2>{0, 200}));
  Box box;
  ASSERT_TRUE(bbox(img, box));
  EXPECT_EQ(box, (Box{2, 1, 4, 3}));
  EXPECT_FALSE(bbox(Image(3, 3, Mode::L, 0), box));
}

TEST(ImageCore, CropPasteAndQuarterTurns) {
  const Image img = gradient(5, 3, Mode::RGB);
  const Image part = crop(img, {-1, 1, 2, 4});  // reaches outside: zero there
  EXPECT_EQ(part.width, 3);
  EXPECT_EQ(part.at(0, 0, 0), 0);
  EXPECT_EQ(part.at(1, 0, 1), img.at(0, 1, 1));
  EXPECT_EQ(part.at(2, 2, 0), 0);

  Image canvas(4, 4, Mode::RGB, 0);
  paste(canvas, crop(img, {0, 0, 2, 2}), 3, 3);  // only one pixel lands
  EXPECT_EQ(canvas.at(3, 3, 0), img.at(0, 0, 0));

  const Image ccw = rotate_counter_clockwise(img);
  const Image cw = rotate_clockwise(img);
  ASSERT_EQ(ccw.width, 3);
  ASSERT_EQ(ccw.height, 5);
  // The top right corner ends top left when turned counter-clockwise, bottom left ends top left
  // when turned clockwise.
  EXPECT_EQ(ccw.at(0, 0, 0), img.at(4, 0, 0));
  EXPECT_EQ(cw.at(0, 0, 0), img.at(0, 2, 0));
  EXPECT_EQ(rotate_clockwise(ccw), img);
  EXPECT_EQ(transpose(transpose(img)), img);
  EXPECT_EQ(transpose(img).at(2, 4, 1), img.at(4, 2, 1));
}

TEST(ImageCore, BlurAndEdgeKernelsKeepBorders) {
  Image img(5, 5, Mode::L, 10);
  img.row(2)[2] = 100;
  const Image blurred = box_blur3(img);
  EXPECT_EQ(blurred.at(2, 2), 20);  // (8 * 10 + 100) / 9 = 20
  EXPECT_EQ(blurred.at(1, 1), 20);
  EXPECT_EQ(blurred.at(0, 0), 10);
  const Image edges = find_edges(img);
  EXPECT_EQ(edges.at(2, 2), 255);  // 800 - 80 clamped
  EXPECT_EQ(edges.at(1, 1), 0);    // 80 - 70 - 100 < 0
  EXPECT_EQ(edges.at(3, 3), 0);
  EXPECT_EQ(edges.at(0, 2), 10);  // border copied
  EXPECT_EQ(find_edges(Image(5, 5, Mode::L, 77)).at(2, 2), 0);
}

TEST(Resample, ConstantImagesStayConstantAndResultsRepeat) {
  for (Filter f : {Filter::Bicubic, Filter::Lanczos}) {
    SCOPED_TRACE(f == Filter::Bicubic ? "bicubic" : "lanczos");
    const Image flat(37, 23, Mode::RGB, 77);
    for (auto [w, h] : {std::pair{11, 7}, std::pair{100, 51}, std::pair{37, 5}}) {
      const Image out = resize(flat, w, h, f);
      EXPECT_EQ(out.width, w);
      EXPECT_EQ(out.height, h);
      EXPECT_EQ(out.pixels, std::vector<std::uint8_t>(out.pixels.size(), 77));
    }
    const Image g = gradient(64, 48, Mode::L);
    EXPECT_EQ(resize(g, 20, 30, f), resize(g, 20, 30, f));
  }
}

TEST(Resample, ShrinkingAveragesFineDetail) {
  // A one-pixel checkerboard shrunk to a third must come out flat mid-gray, not aliased.
  Image checker(99, 99, Mode::L);
  for (int y = 0; y < 99; ++y) {
    for (int x = 0; x < 99; ++x) checker.row(y)[x] = ((x + y) % 2) ? 255 : 0;
  }
  for (Filter f : {Filter::Bicubic, Filter::Lanczos}) {
    const Image small = resize(checker, 33, 33, f);
    const auto range = extrema(crop(small, {2, 2, 31, 31}))[0];
    EXPECT_GE(range[0], 120);
    EXPECT_LE(range[1], 135);
  }
}

TEST(Resample, RowsAndChannelsAreResampledOnTheirOwn) {
  // Rows are resampled in bands: every row of a tall image must come out as it does alone, and
  // every channel as it does in a gray image of its own. Heights below, at and across a band.
  for (Filter f : {Filter::Bicubic, Filter::Lanczos}) {
    for (const Mode mode : {Mode::L, Mode::LA, Mode::RGB, Mode::RGBA}) {
      for (int h : {1, 15, 16, 31, 33, 70}) {
        SCOPED_TRACE(std::string(mode_name(mode)) + " height " + std::to_string(h));
        const Image img = noise(53, h, mode, static_cast<std::uint32_t>(h));
        for (int w : {29, 80}) {
          const Image out = resize(img, w, h, f);
          const int ch = img.channels();
          for (int y = 0; y < h; ++y) {
            const Image alone = resize(crop(img, {0, y, 53, y + 1}), w, 1, f);
            ASSERT_TRUE(std::equal(alone.pixels.begin(), alone.pixels.end(), out.row(y)))
                << "row " << y << " width " << w;
          }
          for (int c = 0; c < ch; ++c) {
            Image plane(53, h, Mode::L);
            for (std::size_t i = 0; i < plane.pixels.size(); ++i)
              plane.pixels[i] = img.pixels[i * ch + c];
            const Image plane_out = resize(plane, w, h, f);
            for (std::size_t i = 0; i < plane_out.pixels.size(); ++i) {
              ASSERT_EQ(plane_out.pixels[i], out.pixels[i * ch + c]) << "channel " << c;
            }
          }
        }
      }
    }
  }
}

TEST(Resample, FractionalBoxSelectsTheRegion) {
  // At scale 1 the bicubic kernel is exact at whole-pixel offsets: a box on pixel edges copies
  // those pixels, a box moved by half a pixel mixes each pair of neighbours evenly.
  const Image g = gradient(10, 4, Mode::L);
  EXPECT_EQ(resize(g, 5, 4, Filter::Bicubic, BoxF{5.0, 0, 10.0, 4}), crop(g, {5, 0, 10, 4}));
  Image img(10, 1, Mode::L, 0);
  std::fill_n(img.row(0) + 5, 5, 200);
  const Image shifted = resize(img, 5, 1, Filter::Bicubic, BoxF{4.5, 0, 9.5, 1});
  EXPECT_EQ(shifted.at(0, 0), 100);  // the symmetric kernel weighs both sides alike
  EXPECT_EQ(shifted.at(2, 0), 200);
}

TEST(Resample, TopDownRowsAreTheResizedRowsAndComeBeforeTheLastSourceRow) {
  struct Case {
    int in_w, in_h, w, h;
  };
  for (Filter f : {Filter::Bicubic, Filter::Lanczos}) {
    for (const Case c : {Case{600, 900, 171, 256}, Case{53, 71, 20, 30}, Case{40, 40, 40, 40},
                         Case{30, 20, 7, 90}, Case{1, 300, 1, 3}}) {
      const Image img = noise(c.in_w, c.in_h, Mode::L, static_cast<std::uint32_t>(c.in_h));
      const Image expected = resize(img, c.w, c.h, f);
      for (const int chunk : {1, 16, 37, c.in_h}) {
        SCOPED_TRACE(::testing::Message() << c.in_w << "x" << c.in_h << " to " << c.w << "x" << c.h
                                          << " in chunks of " << chunk);
        TopDownResize rows(c.in_w, c.in_h, c.w, c.h, f);
        int made = 0;
        for (int taken = 0; taken < c.in_h; taken += chunk) {
          const int n = std::min(chunk, c.in_h - taken);
          const int now = rows.take(img.row(taken), n);
          ASSERT_GE(now, made);
          // Only rows whose source has arrived: the first half of the source never makes the
          // last output row, the whole source makes them all.
          if (taken + n <= c.in_h / 2 && c.h > 2) {
            EXPECT_LT(now, c.h);
          }
          made = now;
        }
        ASSERT_EQ(made, c.h);
        for (int y = 0; y < c.h; ++y) {
          ASSERT_TRUE(std::equal(rows.row(y), rows.row(y) + c.w, expected.row(y))) << "row " << y;
        }
      }
    }
  }
  // A shrinking resize makes its top rows from the top of its source.
  const Image tall = noise(600, 900, Mode::L, 7);
  TopDownResize rows(600, 900, 171, 256, Filter::Bicubic);
  EXPECT_GE(rows.take(tall.row(0), 90), 20);
}

TEST(Fitting, ContainRoundsHalfToEven) {
  struct Case {
    int w, h, box_w, box_h, out_w, out_h;
  };
  const Case cases[] = {
      {600, 800, 1072, 1448, 1072, 1429},    // 1429.33
      {2400, 1600, 2144, 1448, 2144, 1429},  // 1429.33
      {1072, 1448, 1072, 1448, 1072, 1448},  // same ratio
      {4, 2, 5, 10, 5, 2},                   // 2.5 -> 2
      {4, 6, 5, 10, 5, 8},                   // 7.5 -> 8
      {2, 10, 9, 9, 2, 9},                   // 1.8 -> 2
      {10000, 1, 100, 100, 100, 1},          // never below one pixel
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " in " << c.box_w << "x" << c.box_h);
    EXPECT_EQ(contain_size(c.w, c.h, c.box_w, c.box_h), (std::pair{c.out_w, c.out_h}));
  }
  EXPECT_EQ(round_half_even(5, 2), 2);
  EXPECT_EQ(round_half_even(7, 2), 4);
  EXPECT_EQ(round_half_even(-5, 2), -2);
}

TEST(Fitting, PadCentresWithHalfEvenOffsets) {
  const Image img(4, 2, Mode::L, 0);
  // Contained to 5 x 2 (2.5 -> 2) inside 5 x 10, offset round(8 / 2) = 4.
  const Image padded = pad(img, 5, 10, Filter::Bicubic, 255);
  ASSERT_EQ(padded.width, 5);
  ASSERT_EQ(padded.height, 10);
  EXPECT_EQ(padded.at(0, 3), 255);
  EXPECT_EQ(padded.at(0, 4), 0);
  EXPECT_EQ(padded.at(0, 5), 0);
  EXPECT_EQ(padded.at(0, 6), 255);
  const Image tall(2, 7, Mode::RGB, 0);
  const Image p2 = pad(tall, 9, 7, Filter::Lanczos, 255);  // 2 x 7, leftover 7: offset 3.5 -> 4
  EXPECT_EQ(p2.at(3, 0, 0), 255);
  EXPECT_EQ(p2.at(4, 0, 0), 0);
  EXPECT_EQ(p2.at(5, 0, 0), 0);
  EXPECT_EQ(p2.at(6, 0, 0), 255);
}

TEST(Fitting, FitCutsTheCentredRegion) {
  const Image img = gradient(30, 10, Mode::RGB);
  EXPECT_EQ(fit(img, 10, 10, Filter::Bicubic), crop(img, {10, 0, 20, 10}));
  const Image tall = gradient(10, 30, Mode::L);
  EXPECT_EQ(fit(tall, 10, 10, Filter::Bicubic), crop(tall, {0, 10, 10, 20}));
}

std::vector<std::uint8_t> gray_palette(std::initializer_list<int> levels) {
  std::vector<std::uint8_t> p;
  for (int v : levels) p.insert(p.end(), 3, static_cast<std::uint8_t>(v));
  return p;
}

TEST(Quantize, FloydSteinbergKeepsThePaletteAndMeanTone) {
  const auto palette = gray_palette({0, 85, 170, 255});
  const Image flat(40, 40, Mode::L, 128);
  const Image q = quantize_floyd_steinberg(flat, palette);
  EXPECT_EQ(q.mode, Mode::P);
  EXPECT_EQ(q.palette, palette);
  std::set<int> used(q.pixels.begin(), q.pixels.end());
  EXPECT_EQ(used, (std::set<int>{1, 2}));  // 128 lies between 85 and 170: dithered
  double sum = 0;
  for (auto i : q.pixels) sum += palette[i * 3];
  EXPECT_NEAR(sum / q.pixels.size(), 128.0, 2.0);
  // Exact palette values map to themselves without error.
  Image exact(3, 1, Mode::L);
  exact.pixels = {0, 170, 255};
  EXPECT_EQ(quantize_floyd_steinberg(exact, palette).pixels, (std::vector<std::uint8_t>{0, 2, 3}));
  // A colour palette works too.
  Image colour(1, 1, Mode::RGB);
  colour.pixels = {250, 10, 10};
  EXPECT_EQ(quantize_floyd_steinberg(colour, {0, 0, 0, 255, 0, 0, 0, 255, 0}).pixels[0], 1);
}

TEST(Quantize, GrayPagesDitherAsTheirRgbForm) {
  // Gray pages on a gray palette take a one-channel path; the RGB form of the same page goes
  // through the three-channel one. Uneven levels, ties halfway between entries, the errors at
  // the edges of rows.
  const std::vector<std::vector<std::uint8_t>> palettes{
      gray_palette({0, 85, 170, 255}),
      gray_palette({0, 17, 34, 51, 68, 85, 102, 119, 136, 153, 170, 187, 204, 221, 238, 255}),
      gray_palette({10, 20, 200}), gray_palette({128})};
  for (auto [w, h] : {std::pair{1, 1}, std::pair{2, 7}, std::pair{97, 61}}) {
    const Image page = noise(w, h, Mode::L, static_cast<std::uint32_t>(w + h));
    for (const auto& palette : palettes) {
      SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + ", " +
                   std::to_string(palette.size() / 3) + " levels");
      EXPECT_EQ(quantize_floyd_steinberg(page, palette),
                quantize_floyd_steinberg(convert(page, Mode::RGB), palette));
    }
  }
}

}  // namespace
}  // namespace pagelark::image
