/*
 * Checks how a cover picture is cut, sized, coloured, labelled and saved. Pictures are first
 * written as PNG into a temporary folder, because Cover loads from a path and does its sizing in
 * the constructor. The tests then read the resulting image, or call save_to_folder and decode the
 * JPEG it wrote. The cut table instead swaps in its own image and calls the crop step directly, so
 * that no sizing follows the cut.
 */
#include "image/cover.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "core/errors.hpp"
#include "image/codecs.hpp"
#include "image/write_atomically.hpp"
#include "options/option_table.hpp"
#include "options/profiles.hpp"
#include "support/temp_dir.hpp"

namespace pagelark::image {
namespace {

ConversionOptions kpw5() {
  ConversionOptions o = default_options();
  o.profile = "KPW5";
  o.profileData = *lookup_profile("KPW5");
  return o;
}

std::filesystem::path write_png(const testing::TempDir& dir, const std::string& name,
                                const Image& img) {
  const auto path = dir.path() / name;
  write_atomically(path, encode_png(img));
  return path;
}

// Each column holds its own x modulo 256, so the first pixel of a cut tells where its left edge
// was.
Image columns(int w, int h) {
  Image img(w, h, Mode::L);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) img.row(y)[x] = static_cast<std::uint8_t>(x % 256);
  }
  return img;
}

TEST(Cover, WideScanCutTable) {
  const testing::TempDir dir;
  const auto small = write_png(dir, "c.png", Image(10, 14, Mode::L, 128));
  struct Case {
    int w, h;
    bool rtl;
    int left, right;  // -1: no cut
  };
  // A right-to-left cut mirrors the left-to-right one: at width 3000, 1560 to 2500 becomes 3000 -
  // 2500 = 500 to 3000 - 1560 = 1440.
  const Case cases[] = {
      {3000, 1400, false, 1560, 2500}, {3000, 1400, true, 500, 1440},
      {2800, 1400, false, 1190, 2268}, {2800, 1400, true, 532, 1610},  // exactly 2.0
      {2450, 1400, false, 1022, 1960},                                 // 1.75
      {2100, 1400, false, 1113, 2100}, {2100, 1400, true, 0, 987},     // 1.5
      {1680, 1400, false, 0, 1075},    {1680, 1400, true, 605, 1680},  // 1.2
      {1400, 1400, false, -1, -1},     {1000, 1400, true, -1, -1},     // square, portrait
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + (c.rtl ? " rtl" : ""));
    ConversionOptions o = kpw5();
    o.righttoleft = c.rtl;
    Cover cover(small, o);
    // The small file only satisfies the constructor. The scan takes its place, and smartcover is
    // cleared so that a true value can come only from crop_main_cover.
    cover.image = columns(c.w, c.h);
    cover.smartcover = false;
    cover.crop_main_cover();
    if (c.left < 0) {
      EXPECT_FALSE(cover.smartcover);
      EXPECT_EQ(cover.image.width, c.w);
      continue;
    }
    EXPECT_TRUE(cover.smartcover);
    EXPECT_EQ(cover.image.width, c.right - c.left);
    EXPECT_EQ(cover.image.height, c.h);
    // A left edge of 1560 shows as 24; together with the width checked above this ties down the
    // right edge too.
    EXPECT_EQ(cover.image.at(0, 0), c.left % 256);
  }
}

TEST(Cover, SizingColourAndScribeLimits) {
  const testing::TempDir dir;
  Image colour(500, 700, Mode::RGB, 0);
  for (std::size_t i = 0; i < colour.pixels.size(); i += 3) {
    colour.pixels[i] = static_cast<std::uint8_t>(i % 200 + 20);
    colour.pixels[i + 2] = 90;
  }
  const auto small = write_png(dir, "small.png", colour);
  ConversionOptions o = kpw5();
  {
    const Cover c(small, o);
    EXPECT_EQ(c.image.width, 500);
    EXPECT_EQ(c.image.height, 700);
    EXPECT_EQ(c.image.mode, Mode::L);
    EXPECT_FALSE(c.smartcover);
  }
  o.forcecolor = true;
  o.coverfill = true;
  {
    const Cover c(small, o);
    EXPECT_EQ(c.image.mode, Mode::RGB);
    EXPECT_EQ(c.image.width, 1236);
    EXPECT_EQ(c.image.height, 1648);
  }
  o.kindle_scribe_azw3 = true;
  EXPECT_EQ(Cover(small, o).image.width, 500);  // Scribe books never enlarge the cover
  o.profileData = *lookup_profile("KS");
  const auto big = write_png(dir, "big.png", Image(3000, 4000, Mode::L, 100));
  const Cover scribe(big, o);
  // The 3000x4000 picture is scaled by 1920 / 4000 = 0.48 to 1440x1920.
  EXPECT_EQ(scribe.image.width, 1440);
  EXPECT_EQ(scribe.image.height, 1920);

  // Smart cut of a wrap-around scan, then shrunk into the screen.
  ConversionOptions wide = kpw5();
  // The cut from 1560 to 2500 is 940 wide and 1400 high, which fits into 1236x1648, so the width
  // stays 940.
  wide.smartcovercrop = true;
  const Cover cut(write_png(dir, "wide.png", columns(3000, 1400)), wide);
  EXPECT_TRUE(cut.smartcover);
  EXPECT_EQ(cut.image.width, 940);
}

// The tighter side sets the scale: 2000x1000 uses 1236 / 2000 = 0.618, and 1000x3000 uses 1648 /
// 3000, which gives a width of 549. A picture that already fits is not enlarged, and a side that
// would round to zero stays at 1.
TEST(Cover, ShrinkSizeKeepsAspect) {
  EXPECT_EQ(shrink_size(500, 700, 1236, 1648), (std::pair{500, 700}));
  EXPECT_EQ(shrink_size(3000, 4000, 1236, 1648), (std::pair{1236, 1648}));
  EXPECT_EQ(shrink_size(2000, 1000, 1236, 1648), (std::pair{1236, 618}));
  EXPECT_EQ(shrink_size(1000, 3000, 1236, 1648), (std::pair{549, 1648}));
  EXPECT_EQ(shrink_size(5000, 1, 100, 100), (std::pair{100, 1}));
}

TEST(Cover, LabelsAndSaving) {
  const testing::TempDir dir;
  ConversionOptions o = kpw5();
  const Cover c(write_png(dir, "c.png", Image(700, 1000, Mode::L, 128)), o);
  // The last two arguments are a number and a total: 0 of 1 saves the bare picture, 3 of 12 adds a
  // label.
  c.save_to_folder(dir.path() / "plain.jpg", 0, 1);
  c.save_to_folder(dir.path() / "label.jpg", 3, 12);
  const Image plain = read_image(dir.path() / "plain.jpg");
  const Image label = read_image(dir.path() / "label.jpg");
  ASSERT_EQ(plain.width, 700);
  EXPECT_EQ(plain.pixels, c.image.pixels);  // a flat picture survives JPEG exactly
  // The label sits in the lower part: white text with a black outline; the top is untouched.
  for (int y = 0; y < 500; ++y) ASSERT_EQ(std::memcmp(plain.row(y), label.row(y), 700), 0);
  // The limits 230 and 25 leave room for JPEG loss around pure white and black. Each comparison
  // adds 0 or 1.
  int white = 0;
  int black = 0;
  for (int y = 600; y < 900; ++y) {
    for (int x = 0; x < 700; ++x) {
      white += label.at(x, y) > 230;
      black += label.at(x, y) < 25;
    }
  }
  EXPECT_GT(white, 1000);
  EXPECT_GT(black, 5000);
  // The middle of the label is on the middle of the picture.
  long long sum = 0;
  long long count = 0;
  for (int y = 600; y < 900; ++y) {
    for (int x = 0; x < 700; ++x) {
      // The black outline pixels stand for the whole label: their mean x must be near 700 / 2 =
      // 350.
      if (label.at(x, y) < 25) {
        sum += x;
        ++count;
      }
    }
  }
  EXPECT_NEAR(static_cast<double>(sum) / count, 350, 20);

  // A colour cover is labelled too.
  o.forcecolor = true;
  Image rgb(300, 400, Mode::RGB, 128);
  const Cover colour(write_png(dir, "rgb.png", rgb), o);
  colour.save_to_folder(dir.path() / "rgb.jpg", 1, 2);
  EXPECT_EQ(read_image(dir.path() / "rgb.jpg").mode, Mode::RGB);
}

TEST(Cover, Failures) {
  const testing::TempDir dir;
  const Cover c(write_png(dir, "c.png", Image(70, 100, Mode::L, 128)), kpw5());
  try {
    // Saving does not create the missing folder, so this must throw, and with exactly the message
    // compared below.
    c.save_to_folder(dir.path() / "missing" / "cover.jpg", 0, 1);
    FAIL() << "saved into a missing folder";
  } catch (const Failure& f) {
    EXPECT_STREQ(f.what(), "Failed to save cover.");
  }
  const auto broken = dir.write("broken.jpg", "not a picture at all");
  EXPECT_THROW(Cover(broken, kpw5()), Failure);
}

}  // namespace
}  // namespace pagelark::image
