/*
 * Checks how a page is set up, judged as colour or gray, and taken through gamma, contrast,
 * levelling and quantising, using small synthetic images. A test sets options for a named profile,
 * wraps an image the way the parser hands it over and builds a ComicPage from the two; it then
 * looks at the fields, or runs a step and compares pixels. Gray pages go through
 * convertToGrayscale before contrast, levelling or quantising, since a new page holds RGB, while
 * colour pages go straight to the step.
 */
#include "image/comic_page.hpp"

#include <gtest/gtest.h>

#include <set>

#include "options/option_table.hpp"
#include "options/profiles.hpp"

namespace pagelark::image {
namespace {

// Name and profile data are set together so that they agree. The lookup result is dereferenced
// unchecked, so the profile must be a known one.
ConversionOptions options_for(const std::string& profile) {
  ConversionOptions o = default_options();
  o.profile = profile;
  o.profileData = *lookup_profile(profile);
  return o;
}

// The path need not exist, since the tests here save no page.
ParsedPage item(Image img, const std::string& mode = "N") {
  return {mode, {"/nowhere", "tav-0007.jpg"}, std::move(img), "white", "white"};
}

// An RGB page with the given YCbCr values, each pixel chosen from `values` in turn.
Image chroma_page(int w, int h, const std::vector<std::array<std::uint8_t, 3>>& values,
                  const std::vector<int>& counts) {
  // RGB mode serves only as three bytes per pixel here: the buffer holds Y, Cb and Cr until
  // from_ycbcr turns it into real RGB.
  Image ycc(w, h, Mode::RGB);
  std::size_t pixel = 0;
  // counts needs an entry for each value, and their sum must not exceed w * h or the copy runs
  // past the buffer. A 40x25 page with counts 999 and 1 is filled exactly.
  for (std::size_t v = 0; v < values.size(); ++v) {
    for (int n = 0; n < counts[v]; ++n, ++pixel) {
      std::copy(values[v].begin(), values[v].end(), ycc.pixels.begin() + pixel * 3);
    }
  }
  return from_ycbcr(ycc);
}

// Converting to gray first turns palette indices into gray levels, so a quantised page can be
// compared by level. The set comes out sorted, as std::includes needs.
std::set<int> levels_used(const Image& img) {
  const Image gray = convert(img, Mode::L);
  return {gray.pixels.begin(), gray.pixels.end()};
}

TEST(ComicPage, FieldsSuffixesAndTurns) {
  struct Case {
    const char* mode;
    bool rotatefirst, norotate;
    const char* suffix;
    bool rotated;
  };
  // In name order a comes before the split halves b and c, and d after them, so rotatefirst
  // decides on which side of its halves a spread lands. With norotate the spread keeps d but is
  // not marked as rotated.
  const Case cases[] = {{"N", false, false, "-tav-x", false}, {"S1", false, false, "-tav-b", false},
                        {"S2", true, false, "-tav-c", false}, {"R", false, false, "-tav-d", true},
                        {"R", true, false, "-tav-a", true},   {"R", false, true, "-tav-d", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.mode << c.rotatefirst << c.norotate);
    ConversionOptions o = options_for("KV");
    o.rotatefirst = c.rotatefirst;
    o.norotate = c.norotate;
    const ComicPage page(o, item(Image(10, 10, Mode::LA, 9), c.mode));
    EXPECT_EQ(page.targetPathOrder, c.suffix);
    EXPECT_EQ(page.rotated, c.rotated);
    EXPECT_EQ(page.image.mode, Mode::RGB);  // alpha dropped
    EXPECT_EQ(page.orgPath, std::filesystem::path("/nowhere/tav-0007.jpg"));
    EXPECT_EQ(page.targetPathStart, std::filesystem::path("/nowhere/tav-0007"));
  }
  ConversionOptions o = options_for("KV");
  EXPECT_EQ(ComicPage(o, item(Image(4, 4, Mode::L))).size, (std::pair{1072, 1448}));
  // hq enlarges the target size by half: 1072 * 1.5 = 1608 and 1448 * 1.5 = 2172.
  o.hq = true;
  EXPECT_EQ(ComicPage(o, item(Image(4, 4, Mode::L))).size, (std::pair{1608, 2172}));
}

TEST(ComicPage, ColourDetection) {
  const std::array<std::uint8_t, 3> neutral{128, 128, 128};
  struct Case {
    const char* name;
    Image image;
    bool forcecolor, webtoon, colour;
  };
  const Case cases[] = {
      {"gray source", Image(20, 20, Mode::L, 90), true, true, false},
      {"bilevel source", Image(20, 20, Mode::Bilevel, 255), true, true, false},
      {"webtoon colour source", Image(20, 20, Mode::RGB, 90), false, true, true},
      {"neutral RGB", Image(20, 20, Mode::RGB, 90), false, false, false},
      {"chroma within 125-131", chroma_page(20, 20, {{100, 125, 131}, {100, 131, 125}}, {200, 200}),
       false, false, false},
      // 1 pixel in 1000 with Cb 40 away from neutral: colour in the first pass.
      {"few strong pixels", chroma_page(40, 25, {neutral, {128, 168, 128}}, {999, 1}), false, false,
       true},
      // 1 % at Cb 143: too close for the first pass, colour in the second.
      {"one percent at Cb 143", chroma_page(40, 25, {neutral, {128, 143, 128}}, {990, 10}), false,
       false, true},
      // Chroma above neutral only, spread below 7: colour only when forced.
      {"one-sided chroma, forced",
       chroma_page(20, 20, {{128, 130, 129}, {128, 135, 129}}, {200, 200}), true, false, true},
      {"one-sided chroma", chroma_page(20, 20, {{128, 130, 129}, {128, 135, 129}}, {200, 200}),
       false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConversionOptions o = options_for("KV");
    o.forcecolor = c.forcecolor;
    o.webtoon = c.webtoon;
    const ComicPage page(o, item(c.image));
    EXPECT_EQ(page.color, c.colour);
    EXPECT_EQ(page.colorOutput, c.colour && c.forcecolor);
  }
  // The 1 % page is undecided by the first pass on its own.
  ConversionOptions o = options_for("KV");
  const ComicPage page(o, item(chroma_page(40, 25, {neutral, {128, 143, 128}}, {990, 10})));
  // The histogram holds 256 bins per channel, one channel after the other, so after to_ycbcr Cb
  // takes bins 256 to 511 and Cr 512 to 767.
  const auto h = histogram(to_ycbcr(page.image));
  const std::vector<std::uint64_t> cb(h.begin() + 256, h.begin() + 512);
  const std::vector<std::uint64_t> cr(h.begin() + 512, h.begin() + 768);
  // Cb 143 lies 15 from the neutral 128: too near for the first pass with its 22, which gives no
  // verdict, but beyond the 10 of the second. Trimming 2 in 1000 takes 2 pixels from each end, so
  // 8 of the 10 coloured ones remain to decide.
  EXPECT_EQ(page.color_precision(cb, cr, 22), std::nullopt);
  EXPECT_EQ(page.color_precision(ComicPage::histograms_cutoff(cb, 2, 1000),
                                 ComicPage::histograms_cutoff(cr, 2, 1000), 10),
            std::optional<bool>(true));
}

TEST(ComicPage, HistogramTrimRemovesTheSameCountFromBothEnds) {
  std::vector<std::uint64_t> h(256, 0);
  // At the low end 2 + 5 = 7 go first and the other 23 of the 30 come from bin 100. At the high
  // end 4 + 3 = 7 go, then again 23 from bin 100, which leaves 940.
  h[0] = 2;
  h[1] = 5;
  h[100] = 986;
  h[254] = 3;
  h[255] = 4;                                                    // total 1000
  const auto trimmed = ComicPage::histograms_cutoff(h, 3, 100);  // 30 from each end
  EXPECT_EQ(trimmed[0], 0U);
  EXPECT_EQ(trimmed[1], 0U);
  EXPECT_EQ(trimmed[100], 986U - 23U - 23U);
  EXPECT_EQ(trimmed[254], 0U);
  EXPECT_EQ(ComicPage::histograms_cutoff(h, 0, 1), h);
}

TEST(ComicPage, Gamma) {
  Image img(3, 1, Mode::RGB);
  img.pixels = {0, 0, 0, 128, 128, 128, 255, 255, 255};
  for (double g : {0.0, 1.0}) {
    ConversionOptions o = options_for("KV");
    o.gamma = g;
    ComicPage page(o, item(img));
    page.gammaCorrectImage();
    EXPECT_EQ(page.image, img) << g;
  }
  ConversionOptions o = options_for("KV");
  // 255 * (128 / 255)^2 is about 64.3, stored as 64, while 0 and 255 map to themselves.
  o.gamma = 2.0;
  ComicPage page(o, item(img));
  page.gammaCorrectImage();
  EXPECT_EQ(page.image.pixels, (std::vector<std::uint8_t>{0, 0, 0, 64, 64, 64, 255, 255, 255}));
}

// convertToGrayscale may take the luma that came with the parsed page instead of computing one.
// Once a step has changed the pixels or their layout that luma no longer fits, and the gray image
// must come from the current pixels.
TEST(ComicPage, TheParsersLumaServesOnlyWhileThePixelsStayTheSame) {
  Image img(40, 30, Mode::RGB);
  for (std::size_t i = 0; i < img.pixels.size(); ++i) {
    img.pixels[i] = static_cast<std::uint8_t>(i * 7 % 256);
  }
  // A luma no conversion gives, so that its use shows.
  const Image marked(40, 30, Mode::L, 7);
  struct Case {
    const char* name;
    void (*step)(ComicPage&);
    bool used;
  };
  const Case cases[] = {
      {"unchanged", [](ComicPage&) {}, true},
      {"gamma", [](ComicPage& p) { p.gammaCorrectImage(); }, false},
      {"turned", [](ComicPage& p) { p.makePendingTurn(); }, false},
      {"cropped",
       [](ComicPage& p) {
         p.maybeCrop({4, 3, 36, 27}, 0.0);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConversionOptions o = options_for("KV");
    o.gamma = 1.8;
    ParsedPage parsed = item(img);
    parsed.luma = marked;
    // Each case has a turn pending, but only the turned case carries it out. In the unchanged case
    // the luma must still be used as it stands.
    parsed.turn = Turn::Clockwise;
    ComicPage page(o, std::move(parsed));
    c.step(page);
    // Computed before convertToGrayscale, which replaces the image that this conversion reads.
    const Image expected = c.used ? marked : convert(page.image, Mode::L);
    page.convertToGrayscale();
    EXPECT_EQ(page.image, expected);
  }
}

TEST(ComicPage, AutocontrastNeedsARangeOf159) {
  // A gray page from lo to lo + range with most pixels dark at lo + 10.
  auto page_with_range = [](int lo, int range) {
    // With lo 40 and range 159 the page holds 40, 199 and 119 once each and 50 in the other 97
    // pixels. Pixel 3 is the first of the 50s, which the levelling check reads.
    Image img(100, 1, Mode::L, static_cast<std::uint8_t>(lo + 10));
    img.pixels[0] = static_cast<std::uint8_t>(lo);
    img.pixels[1] = static_cast<std::uint8_t>(lo + range);
    img.pixels[2] = static_cast<std::uint8_t>(lo + range / 2);
    return img;
  };
  struct Case {
    const char* name;
    int range;
    bool autolevel, noautocontrast;
    bool changed;
  };
  const Case cases[] = {{"158", 158, false, false, false},
                        {"158 with autolevel", 158, true, false, false},
                        {"159", 159, false, false, true},
                        {"159 with autolevel", 159, true, false, true},
                        {"159 but noautocontrast", 159, true, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConversionOptions o = options_for("KV");
    o.autolevel = c.autolevel;
    o.noautocontrast = c.noautocontrast;
    const Image source = page_with_range(40, c.range);
    ComicPage page(o, item(source));
    page.convertToGrayscale();
    page.autocontrastImage();
    EXPECT_EQ(page.image != source, c.changed);
    if (c.changed) {
      const auto range = extrema(page.image)[0];
      EXPECT_EQ(range[0], 0);
      EXPECT_EQ(range[1], 255);
      // With levelling the common dark value 50 became the black point: everything below it too.
      if (c.autolevel)
        EXPECT_EQ(page.image.pixels[3], 0);
      else
        EXPECT_GT(page.image.pixels[3], 0);
    }
  }
  // Colour pages are stretched only with colorautocontrast, and keep their hue.
  Image colour(100, 1, Mode::RGB, 0);
  for (int x = 0; x < 100; ++x) {
    colour.row(0)[x * 3] = static_cast<std::uint8_t>(30 + 2 * x);
    colour.row(0)[x * 3 + 1] = static_cast<std::uint8_t>(20 + 2 * x);
    colour.row(0)[x * 3 + 2] = static_cast<std::uint8_t>(60 + x);
  }
  ConversionOptions o = options_for("KV");
  ComicPage untouched(o, item(colour));
  // The page must count as colour, or the check below would exercise the gray path.
  ASSERT_TRUE(untouched.color);
  untouched.autocontrastImage();
  EXPECT_EQ(untouched.image, colour);
  o.colorautocontrast = true;
  ComicPage stretched(o, item(colour));
  stretched.autocontrastImage();
  EXPECT_NE(stretched.image, colour);
  // One table for all channels: equal inputs give equal outputs across channels.
  EXPECT_EQ(stretched.image.at(5, 0, 0), stretched.image.at(10, 0, 1));  // both were 40
}

TEST(ComicPage, Levelling) {
  ConversionOptions o = options_for("KV");
  // Nothing below 64: the black point is 0 and the page stays as it is.
  Image light(50, 1, Mode::L, 200);
  light.pixels[0] = 64;
  ComicPage unchanged(o, item(light));
  unchanged.convertToGrayscale();
  unchanged.autolevelImage();
  EXPECT_EQ(unchanged.image, light);
  // Most dark pixels at 30: everything below 30 becomes 30.
  Image dark(50, 1, Mode::L, 200);
  for (int i = 0; i < 10; ++i) dark.pixels[i] = 30;
  dark.pixels[10] = 5;
  ComicPage levelled(o, item(dark));
  levelled.convertToGrayscale();
  levelled.autolevelImage();
  EXPECT_EQ(levelled.image.pixels[10], 30);
  EXPECT_EQ(levelled.image.pixels[20], 200);
  // A colour page is levelled on its luminance and comes back as RGB.
  Image colour(50, 1, Mode::RGB, 0);
  // Ten pixels have a luminance of about 31 (0.299 * 60 + 0.587 * 20 + 0.114 * 10) and the others
  // about 137, so the dark peak that sets the black point is near 31.
  for (int i = 0; i < 50; ++i) {
    colour.pixels[i * 3] = static_cast<std::uint8_t>(i < 10 ? 60 : 220);
    colour.pixels[i * 3 + 1] = static_cast<std::uint8_t>(i < 10 ? 20 : 120);
    colour.pixels[i * 3 + 2] = 10;
  }
  // One black pixel lies below that peak, so levelling has something to lift.
  colour.pixels[30 * 3] = colour.pixels[30 * 3 + 1] = colour.pixels[30 * 3 + 2] = 0;
  ComicPage colour_page(o, item(colour));
  ASSERT_TRUE(colour_page.color);
  colour_page.autolevelImage();
  EXPECT_EQ(colour_page.image.mode, Mode::RGB);
  // Pixel 0 is one of the ten dark ones, so its luminance is the expected black point. The
  // tolerance of 1 absorbs rounding on the way to YCbCr and back.
  const int black_point = to_ycbcr(colour).at(0, 0, 0);
  EXPECT_NEAR(to_ycbcr(colour_page.image).at(30, 0, 0), black_point, 1);
}

TEST(ComicPage, QuantisingUsesOnlyTheProfilePalette) {
  Image ramp(256, 8, Mode::L);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 256; ++x) ramp.row(y)[x] = static_cast<std::uint8_t>(x);
  }
  struct Case {
    const char* profile;
    std::set<int> allowed;
  };
  // The multiples of 17 from 0 to 255 are sixteen levels; leaving out 238 (14 * 17) gives the
  // fifteen allowed for K2.
  std::set<int> fifteen;
  for (int v = 0; v <= 255; v += 17) {
    if (v != 238) fifteen.insert(v);
  }
  const Case cases[] = {{"K1", {0, 85, 170, 255}}, {"K2", fifteen}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    ConversionOptions o = options_for(c.profile);
    ComicPage page(o, item(ramp));
    page.convertToGrayscale();
    page.quantizeImage();
    EXPECT_EQ(page.image.mode, Mode::P);
    std::vector<std::uint8_t> expected(o.profileData.palette.begin(), o.profileData.palette.end());
    EXPECT_EQ(page.image.palette, expected);
    const auto used = levels_used(page.image);
    EXPECT_TRUE(std::includes(c.allowed.begin(), c.allowed.end(), used.begin(), used.end()));
    EXPECT_EQ(used.count(238), 0U);
  }
}

}  // namespace
}  // namespace pagelark::image
