/*
 * Checks how one source page becomes a list of payload items: split into halves, turned, stacked
 * or left whole, with a background colour and sometimes a gray copy beside it. Most tests draw a
 * synthetic page, encode it into a temporary directory, build a parser from that file and a set of
 * options, then read the payload, since the constructor does the work. Pixel values planted in the
 * drawn pages tell which part ended up where and which way it was turned. Option sets start from
 * the KV profile, except in the reduced-decode test, which needs a smaller screen.
 */
#include "image/comic_page_parser.hpp"

#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "image/codecs.hpp"
#include "options/option_table.hpp"
#include "options/profiles.hpp"
#include "support/image_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace pagelark::image {
namespace {

// The profile name and its data are set together so that they agree. The lookup result is
// dereferenced unchecked, so "KV" has to stay a known profile. The screen is portrait, which the
// expected modes below depend on.
ConversionOptions kv_options() {
  ConversionOptions o = default_options();
  o.profile = "KV";
  o.profileData = *lookup_profile("KV");  // 1072 x 1448
  return o;
}

// A gray page: left half 50, right half 200, and a black 4 x 4 mark in its top left corner so
// that turns can be told apart.
Image spread(int w, int h) {
  // The whole page starts at 200, then the left w / 2 columns are overwritten, so an odd width
  // gives its extra column to the right half: 1161 splits into 580 and 581. The black mark has to
  // be drawn last or the left fill would erase it.
  Image img(w, h, Mode::L, 200);
  for (int y = 0; y < h; ++y) std::fill_n(img.row(y), w / 2, 50);
  for (int y = 0; y < 4; ++y) std::fill_n(img.row(y), 4, 0);
  return img;
}

class ParserTest : public ::testing::Test {
 protected:
  // PNG is lossless, so tests may compare exact gray values after the round trip. The default name
  // is reused by successive cases, so a parser's results belong to the latest write.
  SourceFile write(const Image& img, const std::string& name = "tav-0001.png") {
    const auto bytes = encode_png(img);
    dir.write(name, std::string(bytes.begin(), bytes.end()));
    return {dir.path(), name};
  }
  // GoogleTest builds a new fixture for each test, so files left by one test are not seen by
  // another.
  testing::TempDir dir;
};

TEST_F(ParserTest, SpreadsOnAPortraitScreen) {
  struct Case {
    // As the table shows for a 2000 x 1500 page, splitter 0 gives two halves, 1 gives the whole
    // page turned, and 2 gives the halves followed by the whole.
    int w, h, splitter;
    bool righttoleft, rotateright, norotate;
    std::vector<std::string> modes;
  };
  // The limits at work: 3000 x 1500 has ratio 2 and is not cut even with splitter 0. 1100 x 1000
  // turned is 1000 x 1100, which fits 1072 x 1448, while 1500 x 1000 turned is 1500 high and does
  // not. With norotate the item is still labelled "R", but its pixels keep their original
  // orientation.
  const Case cases[] = {
      {2000, 1500, 0, false, false, false, {"S1", "S2"}},
      {2000, 1500, 0, true, false, false, {"S1", "S2"}},
      {2000, 1500, 1, false, false, false, {"R"}},
      {2000, 1500, 1, false, true, false, {"R"}},
      {2000, 1500, 2, false, false, false, {"S1", "S2", "R"}},
      {2000, 1500, 2, true, true, false, {"S1", "S2", "R"}},
      {2000, 1500, 1, false, false, true, {"R"}},
      {3000, 1500, 0, false, false, false, {"R"}},
      {3000, 1500, 1, false, false, false, {"R"}},
      {3000, 1500, 2, false, false, false, {"R"}},
      {1100, 1000, 1, false, false, false, {"R"}},  // fits the screen turned
      {1100, 1000, 0, false, false, false, {"N"}},  // ratio 1.1 is no spread
      {1100, 1000, 2, false, false, false, {"N"}},
      {1500, 1000, 1, false, false, false, {"R"}},  // too big turned, but ratio 1.5
      {1500, 1000, 0, false, false, false, {"S1", "S2"}},
      {1161, 1000, 0, false, false, false, {"S1", "S2"}},  // just above 1.16
      {1160, 1000, 0, false, false, false, {"N"}},
      {1000, 1400, 0, false, false, false, {"N"}},  // portrait pages never split
      {2000, 3000, 1, false, false, false, {"N"}},
      {2000, 3000, 2, false, false, false, {"N"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.w << "x" << c.h << " splitter " << c.splitter << (c.righttoleft ? " rtl" : "")
                 << (c.rotateright ? " right" : "") << (c.norotate ? " norotate" : ""));
    ConversionOptions o = kv_options();
    o.splitter = c.splitter;
    o.righttoleft = c.righttoleft;
    o.rotateright = c.rotateright;
    o.norotate = c.norotate;
    const ComicPageParser parser(write(spread(c.w, c.h)), o);
    std::vector<std::string> modes;
    for (const auto& item : parser.payload) modes.push_back(item.mode);
    // A fatal check, because the pixel checks below pick their expectations from the mode. It ends
    // the whole test, so later cases do not run.
    ASSERT_EQ(modes, c.modes);
    for (const auto& item : parser.payload) {
      EXPECT_EQ(item.image.mode, Mode::L);  // the file's own mode
      EXPECT_EQ(item.source.name, "tav-0001.png");
      if (item.mode == "S1" || item.mode == "S2") {
        // S1 is the half read first. Left to right, S1 is the left half; with righttoleft the
        // comparison flips, so S1 is the right half and S2 the left.
        const bool left_half = (item.mode == "S1") != c.righttoleft;
        EXPECT_EQ(item.image.width, left_half ? c.w / 2 : c.w - c.w / 2);
        EXPECT_EQ(item.image.height, c.h);
        // The bottom right pixel lies clear of the black mark, so it shows the plain gray of the
        // half.
        EXPECT_EQ(item.image.at(item.image.width - 1, c.h - 1), left_half ? 50 : 200);
      } else if (item.mode == "R" && !c.norotate) {
        // The size checks are fatal so that the corner lookups below cannot read outside a page
        // that was not turned.
        ASSERT_EQ(item.image.width, c.h);
        ASSERT_EQ(item.image.height, c.w);
        // The original top left corner: bottom left after a counter-clockwise turn, top right
        // after a clockwise one.
        if (c.rotateright) {
          EXPECT_EQ(item.image.at(c.h - 1, 0), 0);
        } else {
          EXPECT_EQ(item.image.at(0, c.w - 1), 0);
        }
      } else {
        EXPECT_EQ(item.image.width, c.w);
        EXPECT_EQ(item.image.height, c.h);
      }
    }
  }
}

TEST_F(ParserTest, RgbPagesComeWithTheirLumaWhenThePageStageWillTurnThemGray) {
  // A colourful spread: every item's luma must be the gray form of that very item.
  Image img(301, 200, Mode::RGB);
  // Neighbouring bytes get different values, for example 86, 123 and 160 at indexes 30 to 32, so
  // the page is not gray. The odd width of 301 also makes the two halves unequal, so a luma cut at
  // the wrong column would not match.
  for (std::size_t i = 0; i < img.pixels.size(); ++i) {
    img.pixels[i] = static_cast<std::uint8_t>((i * 37 + i / 301 * 11) % 256);
  }
  struct Case {
    const char* name;
    // The lambdas below capture nothing, which lets them convert to this plain function pointer.
    // Each is applied to fresh options, so settings do not carry over between cases.
    void (*set)(ConversionOptions&);
    bool defer_turns;
    bool luma;
  };
  const Case cases[] = {
      {"halves and the whole", [](ConversionOptions& o) { o.splitter = 2; }, true, true},
      {"right to left", [](ConversionOptions& o) { o.splitter = 2, o.righttoleft = true; }, true,
       true},
      {"turned now", [](ConversionOptions& o) { o.splitter = 1; }, false, false},
      {"colour kept", [](ConversionOptions& o) { o.forcecolor = true; }, true, false},
      {"cropped first", [](ConversionOptions& o) { o.cropping = 1; }, true, false},
  };
  const SourceFile file = write(img);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConversionOptions o = kv_options();
    c.set(o);
    const ComicPageParser parser(file, o, c.defer_turns);
    ASSERT_FALSE(parser.payload.empty());
    for (const auto& item : parser.payload) {
      SCOPED_TRACE(item.mode);
      if (!c.luma) {
        EXPECT_TRUE(item.luma.empty());
        continue;
      }
      EXPECT_EQ(item.image.mode, Mode::RGB);
      EXPECT_EQ(item.luma, convert(item.image, Mode::L));
    }
  }
}

TEST_F(ParserTest, TurnedPhotoIsOnePortraitPageNotASpread) {
  // A phone stores a portrait shot as landscape rows and tags it "turn clockwise".
  const auto jpeg = test::with_exif_orientation(encode_jpeg(spread(2000, 1500), 90), 6);
  dir.write("photo.jpg", std::string(jpeg.begin(), jpeg.end()));
  const ComicPageParser parser({dir.path(), "photo.jpg"}, kv_options());
  // Stored as 2000 x 1500, the ratio is 1.33 and would count as a spread. A single "N" page
  // therefore shows that the orientation was applied before the split decision.
  ASSERT_EQ(parser.payload.size(), 1U);
  EXPECT_EQ(parser.payload[0].mode, "N");
  // JPEG is lossy, hence the tolerance of 8 in the gray checks. The samples sit at rows 500 and
  // 1500, far from the edge between the grays at row 1000.
  EXPECT_EQ(parser.payload[0].image.width, 1500);
  EXPECT_EQ(parser.payload[0].image.height, 2000);
  // The stored left half (gray 50) is shown as the top half.
  EXPECT_NEAR(parser.payload[0].image.at(750, 500), 50, 8);
  EXPECT_NEAR(parser.payload[0].image.at(750, 1500), 200, 8);
}

TEST_F(ParserTest, MaximizeStripsStacksTheHalves) {
  for (bool rtl : {false, true}) {
    SCOPED_TRACE(rtl ? "right to left" : "left to right");
    ConversionOptions o = kv_options();
    o.maximizestrips = true;
    o.righttoleft = rtl;
    const ComicPageParser parser(write(spread(1000, 1400)), o);
    ASSERT_EQ(parser.payload.size(), 1U);
    const Image& img = parser.payload[0].image;
    EXPECT_EQ(parser.payload[0].mode, "N");
    EXPECT_EQ(img.mode, Mode::RGB);
    // The 1000 x 1400 page is cut into two 500 x 1400 halves, and the one read first goes on top.
    // Rows 700 and 2100 are the middles of the two, so swapping the reading order swaps the
    // expected grays.
    EXPECT_EQ(img.width, 500);
    EXPECT_EQ(img.height, 2800);
    EXPECT_EQ(img.at(250, 700, 0), rtl ? 200 : 50);
    EXPECT_EQ(img.at(250, 2100, 0), rtl ? 50 : 200);
  }
  // Webtoon pages stay as they are.
  ConversionOptions o = kv_options();
  o.webtoon = true;
  // Without webtoon this size comes out as "R" in the spread table, so "N" here is due to the
  // option.
  const ComicPageParser parser(write(spread(3000, 1500)), o);
  ASSERT_EQ(parser.payload.size(), 1U);
  EXPECT_EQ(parser.payload[0].mode, "N");
}

TEST_F(ParserTest, BackgroundDetection) {
  struct Case {
    const char* name;
    Image page;
    const char* background;
  };
  auto framed = [](int w, int h, int border, std::uint8_t outer, std::uint8_t inner) {
    Image img(w, h, Mode::RGB, outer);
    // The border is taken off both sides: 300 x 400 with a border of 10 leaves a 280 x 380 inner
    // area pasted at (10, 10).
    paste(img, Image(w - 2 * border, h - 2 * border, Mode::RGB, inner), border, border);
    return img;
  };
  // Equal boxes: white and black each touch all four edges, so the strips decide.
  auto stripes = [](std::uint8_t even, std::uint8_t odd) {
    Image img(40, 40, Mode::L, 0);
    for (int y = 0; y < 40; ++y) {
      // Squares of 10 pixels: (0, 0) sums to 0 and takes the even value, (10, 0) sums to 1 and
      // takes the odd one.
      for (int x = 0; x < 40; ++x) img.row(y)[x] = ((x / 10 + y / 10) % 2) ? odd : even;
    }
    return img;
  };
  Case cases[] = {
      {"white border around black art", framed(300, 400, 10, 255, 0), "white"},
      {"black frame around white panels", framed(300, 400, 10, 0, 255), "black"},
      {"all white", Image(300, 400, Mode::L, 255), "white"},
      {"all black", Image(300, 400, Mode::L, 0), "black"},
      {"checkerboard", stripes(0, 255), "white"},
      {"tiny black page", Image(3, 2, Mode::L, 0), "black"},
      {"tiny white page", Image(3, 2, Mode::L, 255), "white"},
      {"one pixel", Image(1, 1, Mode::L, 0), "black"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case because bordersColor is changed further down; the first parser
    // needs it unset for the fill to follow the detected background.
    ConversionOptions o = kv_options();
    const ComicPageParser parser(write(c.page), o);
    ASSERT_FALSE(parser.payload.empty());
    EXPECT_EQ(parser.payload[0].background, c.background);
    EXPECT_EQ(parser.payload[0].fill, c.background);
    o.bordersColor = "black";  // forced borders change only the fill
    const ComicPageParser forced(write(c.page), o);
    EXPECT_EQ(forced.payload[0].background, c.background);
    EXPECT_EQ(forced.payload[0].fill, "black");
  }
}

TEST_F(ParserTest, LargeJpegsDecodeReducedButStayWellAboveTheScreen) {
  // K1 is 600 x 670: a reduced decode must keep 2 x 670 = 1340 pixels on both sides.
  ConversionOptions o = default_options();
  o.profile = "K1";
  o.profileData = *lookup_profile("K1");
  struct Case {
    int side, decoded;
  };
  // Halving 2800 gives 1400, which is enough, but a quarter would be 700. Half of 2600 is 1300,
  // below 1340, so that page stays at full size. A quarter of 6000 is 1500, while an eighth would
  // be 750. Square pages are not split, so the first item has the decoded width.
  for (const Case c : {Case{2800, 1400}, Case{2600, 2600}, Case{6000, 1500}}) {
    SCOPED_TRACE(c.side);
    const auto jpeg = encode_jpeg(Image(c.side, c.side, Mode::L, 90), 80);
    dir.write("big.jpg", std::string(jpeg.begin(), jpeg.end()));
    const ComicPageParser parser({dir.path(), "big.jpg"}, o);
    EXPECT_EQ(parser.payload.at(0).image.width, c.decoded);
    EXPECT_EQ(parser.payload.at(0).image.mode, Mode::L);
  }
}

TEST(ParserStrips, HistogramOfABilevelStrip) {
  Image strip(4, 5, Mode::Bilevel, 255);
  // The result has three values: -1 for all white, 1 for all black and 0 for a mix. One black
  // pixel among 20 is enough for a mix.
  EXPECT_EQ(ComicPageParser::getImageHistogram(strip), -1);
  strip.row(2)[1] = 0;
  EXPECT_EQ(ComicPageParser::getImageHistogram(strip), 0);
  EXPECT_EQ(ComicPageParser::getImageHistogram(Image(4, 5, Mode::Bilevel, 0)), 1);
}

TEST_F(ParserTest, UnreadableFilesFail) {
  dir.write("broken.jpg", "not an image at all");
  // The failure has to come out of the constructor itself, for undecodable bytes, an absent file
  // and a directory with an image extension alike.
  EXPECT_THROW(ComicPageParser({dir.path(), "broken.jpg"}, kv_options()), Failure);
  EXPECT_THROW(ComicPageParser({dir.path(), "missing.png"}, kv_options()), Failure);
  std::filesystem::create_directory(dir.path() / "folder.png");
  EXPECT_THROW(ComicPageParser({dir.path(), "folder.png"}, kv_options()), Failure);
}

}  // namespace
}  // namespace pagelark::image
