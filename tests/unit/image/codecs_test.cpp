#include "image/codecs.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <avif/avif.h>
#include <openjpeg.h>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <spng.h>
#include <webp/encode.h>
#include <webp/mux.h>
#include <cstdio>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>

#include "core/errors.hpp"
#include "image/codec_internal.hpp"
#include "image/image_size.hpp"
#include "image/jpeg_markers.hpp"
#include "support/image_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace pagelark::image {
namespace {

Image pattern(int w, int h, Mode mode) {
  Image img(w, h, mode);
  const int ch = img.channels();
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < ch; ++c) {
        img.row(y)[x * ch + c] = static_cast<std::uint8_t>((x * 3 + y * 5 + c * 60) & 0xff);
      }
    }
  }
  return img;
}

Image palette_image(int w, int h, int entries) {
  Image img(w, h, Mode::P);
  for (int i = 0; i < entries; ++i) {
    img.palette.insert(img.palette.end(), 3, static_cast<std::uint8_t>(i * 255 / (entries - 1)));
  }
  for (std::size_t i = 0; i < img.pixels.size(); ++i)
    img.pixels[i] = static_cast<std::uint8_t>(i * 7 % entries);
  return img;
}

// The IHDR of a PNG: (bit depth, colour type).
std::pair<int, int> png_depth_and_type(const std::vector<std::uint8_t>& png) {
  return {png.at(24), png.at(25)};
}

// Number of components in a JPEG's frame header and whether it is progressive.
std::pair<int, bool> jpeg_frame(const std::vector<std::uint8_t>& jpeg) {
  for (std::size_t i = 2; i + 9 < jpeg.size();) {
    if (jpeg[i] != 0xff) return {0, false};
    const int marker = jpeg[i + 1];
    const std::size_t length = (jpeg[i + 2] << 8) | jpeg[i + 3];
    if (marker == 0xc0 || marker == 0xc1 || marker == 0xc2) return {jpeg[i + 9], marker == 0xc2};
    i += 2 + length;
  }
  return {0, false};
}

bool has_marker(const std::vector<std::uint8_t>& jpeg, int wanted) {
  for (std::size_t i = 2; i + 3 < jpeg.size();) {
    if (jpeg[i] != 0xff) return false;
    const int marker = jpeg[i + 1];
    if (marker == wanted) return true;
    if (marker == 0xda) return false;  // scan data follows
    i += 2 + ((jpeg[i + 2] << 8) | jpeg[i + 3]);
  }
  return false;
}

struct NamedFile {
  const char* name;
  std::vector<std::uint8_t> file;
};

int max_difference(const Image& a, const Image& b) {
  int worst = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) {
    worst = std::max(worst, std::abs(a.pixels[i] - b.pixels[i]));
  }
  return worst;
}

TEST(Codecs, LosslessFormatsRoundTripExactly) {
  struct Case {
    const char* name;
    Image image;
    std::vector<std::uint8_t> (*encode)(const Image&);
    Mode decoded_mode;
  };
  auto webp_lossless = [](const Image& i) { return encode_webp(i, 85, true); };
  const Case cases[] = {
      {"png L", pattern(33, 17, Mode::L), encode_png, Mode::L},
      {"png LA", pattern(33, 17, Mode::LA), encode_png, Mode::LA},
      {"png RGB", pattern(33, 17, Mode::RGB), encode_png, Mode::RGB},
      {"png RGBA", pattern(33, 17, Mode::RGBA), encode_png, Mode::RGBA},
      {"png 1", convert(pattern(33, 17, Mode::L), Mode::Bilevel), encode_png, Mode::Bilevel},
      {"png P4", palette_image(33, 17, 4), encode_png, Mode::P},
      {"png P16", palette_image(33, 17, 16), encode_png, Mode::P},
      {"png P200", palette_image(33, 17, 200), encode_png, Mode::P},
      {"gif colour P",
       [] {
         Image p = palette_image(31, 9, 5);
         p.palette[3] = 200;  // not gray
         return p;
       }(),
       encode_gif, Mode::P},
      {"gif L", pattern(31, 9, Mode::L), encode_gif, Mode::L},
      {"webp lossless RGB", pattern(31, 9, Mode::RGB), +webp_lossless, Mode::RGB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = c.encode(c.image);
    EXPECT_EQ(bytes, c.encode(c.image)) << "not deterministic";
    const Image back = decode_image(bytes);
    EXPECT_EQ(back.mode, c.decoded_mode);
    if (c.image.mode == Mode::P && back.mode == Mode::P) {
      EXPECT_EQ(back.pixels, c.image.pixels);
      EXPECT_EQ(back.palette.size() >= c.image.palette.size(), true);
      EXPECT_TRUE(std::equal(c.image.palette.begin(), c.image.palette.end(), back.palette.begin()));
    } else {
      EXPECT_EQ(convert(back, c.image.mode), c.image);
    }
  }
}

TEST(Codecs, PalettePngsUseTheFewestBits) {
  struct Case {
    int entries;
    int depth;
  };
  for (const Case c : {Case{2, 1}, Case{4, 2}, Case{15, 4}, Case{16, 4}, Case{17, 8}}) {
    SCOPED_TRACE(c.entries);
    const Image img = palette_image(9, 5, c.entries);
    const auto png = encode_png(img);
    EXPECT_EQ(png_depth_and_type(png), (std::pair{c.depth, 3}));
    const Image back = decode_image(png);
    EXPECT_EQ(back.palette, img.palette);  // exactly our palette, no padding entries
    EXPECT_EQ(back.pixels, img.pixels);
  }
  EXPECT_EQ(png_depth_and_type(encode_png(pattern(4, 4, Mode::L))), (std::pair{8, 0}));
}

TEST(Codecs, JpegGrayHasOneComponentAndColourThree) {
  const auto gray = encode_jpeg(pattern(64, 48, Mode::L), 85);
  EXPECT_EQ(jpeg_frame(gray), (std::pair{1, false}));
  const Image back = decode_image(gray);
  EXPECT_EQ(back.mode, Mode::L);
  EXPECT_LT(max_difference(back, pattern(64, 48, Mode::L)), 40);
  // Gray with alpha and gray palettes are gray too.
  EXPECT_EQ(jpeg_frame(encode_jpeg(pattern(8, 8, Mode::LA), 85)).first, 1);
  EXPECT_EQ(jpeg_frame(encode_jpeg(palette_image(8, 8, 16), 85)).first, 1);
  const auto colour = encode_jpeg(pattern(64, 48, Mode::RGB), 85);
  EXPECT_EQ(jpeg_frame(colour).first, 3);
  EXPECT_EQ(decode_image(colour).mode, Mode::RGB);
  EXPECT_EQ(colour, encode_jpeg(pattern(64, 48, Mode::RGB), 85));
  EXPECT_LT(encode_jpeg(pattern(64, 48, Mode::RGB), 30).size(), colour.size());
}

TEST(Codecs, JpegReoptimisationIsLosslessAndDropsMarkers) {
  auto plain = encode_jpeg(pattern(96, 64, Mode::RGB), 90);
  // A comment and an EXIF-like APP1 segment right after the start marker.
  const std::vector<std::uint8_t> extra = {0xff, 0xfe, 0, 7, 'h', 'e', 'l', 'l', 'o',
                                           0xff, 0xe1, 0, 6, 'E', 'x', 'i', 'f'};
  plain.insert(plain.begin() + 2, extra.begin(), extra.end());
  ASSERT_TRUE(has_marker(plain, 0xfe));
  const auto optimised = optimize_jpeg(plain);
  EXPECT_EQ(jpeg_frame(optimised), (std::pair{3, true}));
  EXPECT_FALSE(has_marker(optimised, 0xfe));
  EXPECT_FALSE(has_marker(optimised, 0xe1));
  EXPECT_EQ(decode_image(optimised), decode_image(plain));
  EXPECT_EQ(optimised, optimize_jpeg(plain));
  try {
    (void)optimize_jpeg(std::vector<std::uint8_t>{0xff, 0xd8, 0xff, 0x00, 1, 2, 3});
    FAIL() << "garbage was accepted";
  } catch (const Failure& f) {
    EXPECT_STREQ(f.what(), "MozJPEG was not able to process the input image");
  }
}

TEST(Codecs, MarkersInCodedDataAreFoundAsByteByByteAtEveryLengthAndOffset) {
  // Coded data dense with 0xFF: stuffed zeros, restarts, fill bytes and markers, cut at every
  // length from every offset, so that each falls at every place of a sixteen-byte step.
  const auto one_at_a_time = [](const std::uint8_t* p, const std::uint8_t* end) {
    for (; p < end; ++p) {
      if (*p != 0xFF) continue;
      if (end - p < 2) return p;
      if (p[1] != 0 && (p[1] < 0xD0 || p[1] > 0xD7)) return p;
    }
    return end;
  };
  std::vector<std::uint8_t> data(160);
  std::uint32_t state = 12345;
  const std::array<std::uint8_t, 8> after{0x00, 0x00, 0xD0, 0xD7, 0xD8, 0xCF, 0xFF, 0xD9};
  for (int round = 0; round < 40; ++round) {
    for (std::size_t i = 0; i < data.size(); ++i) {
      state = state * 1664525U + 1013904223U;
      const std::uint32_t r = state >> 24U;
      data[i] = r < 40 ? 0xFF : static_cast<std::uint8_t>(r < 200 ? r : after[r % after.size()]);
    }
    for (std::size_t first = 0; first < 20; ++first) {
      for (std::size_t length = 0; first + length <= data.size(); ++length) {
        const std::uint8_t* p = data.data() + first;
        ASSERT_EQ(next_marker(p, p + length), one_at_a_time(p, p + length))
            << "round " << round << ", from " << first << ", " << length << " bytes";
      }
    }
  }
}

TEST(Codecs, ProgressiveJpegsDecodeAsTheirBaselineTwinEveryTime) {
  // A progressive file made losslessly from a baseline one holds the same coefficients, so both
  // must decode to the same pixels: without a baseline copy, when a scan's decode keeps one, and
  // when later decodes use it; whole and DCT-reduced.
  for (const Mode mode : {Mode::L, Mode::RGB}) {
    Image noise(333, 217, mode);
    std::uint32_t state = 777;
    for (auto& v : noise.pixels) {
      state = state * 1103515245 + 12345;
      v = static_cast<std::uint8_t>((state >> 24) / 4 + 96);
    }
    const auto baseline = encode_jpeg(noise, 85);
    const auto progressive = optimize_jpeg(baseline);
    ASSERT_TRUE(jpeg_frame(progressive).second);
    DecodeOptions reduced;
    reduced.min_width = 100;
    reduced.min_height = 60;
    DecodeOptions scan = reduced;
    scan.keep_baseline_copy = true;
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(std::string(mode_name(mode)) + " round " + std::to_string(round));
      EXPECT_EQ(decode_image(progressive), decode_image(baseline));
      EXPECT_EQ(decode_image(progressive, reduced), decode_image(baseline, reduced));
      if (round == 0) EXPECT_EQ(decode_image(progressive, scan), decode_image(baseline, reduced));
    }
    // A progressive file cut short is decoded as far as it goes, as before, and said so.
    const std::vector<std::uint8_t> cut(progressive.begin(),
                                        progressive.begin() + progressive.size() * 2 / 3);
    std::string damage;
    DecodeOptions told;
    told.damage = &damage;
    const Image partial = decode_image(cut, told);
    EXPECT_EQ(partial.width, 333);
    EXPECT_FALSE(damage.empty());
    EXPECT_EQ(decode_image(cut), partial);
  }
}

TEST(Codecs, ProgressiveJpegsWithUnrefinedCoefficientsKeepTheirOwnDecode) {
  // A baseline file of such coefficients would decode unsmoothed: the page stage must see the
  // pixels the file itself decodes to, whatever the scan did before.
  const auto file = test::unrefined_progressive(pattern(333, 217, Mode::RGB));
  ASSERT_TRUE(jpeg_frame(file).second);
  const Image whole = decode_image(file);
  DecodeOptions reduced;
  reduced.min_width = 100;
  reduced.min_height = 60;
  const Image small = decode_image(file, reduced);
  DecodeOptions scan = reduced;
  scan.keep_baseline_copy = true;
  EXPECT_EQ(decode_image(file, scan), small);
  EXPECT_EQ(decode_image(file), whole);
  EXPECT_EQ(decode_image(file, reduced), small);
}

// Puts the bands of decode_jpeg_rows back together, checking that they come in order.
class Assembled final : public JpegRows {
 public:
  Image image;
  int next = 0;
  bool in_order = true;
  bool gray_wanted = false;
  int wanted_rows = -1;  // enough once this many have come; all when negative
  bool take_gray() override {
    gray_ = gray_wanted;
    return gray_wanted;
  }
  void size(int width, int height) override {
    image = Image(width, height, gray_ ? Mode::L : Mode::RGB);
  }
  void rows(int first, int count, const std::uint8_t* pixels) noexcept override {
    in_order = in_order && first == next && count > 0;
    std::copy_n(pixels, static_cast<std::size_t>(count) * image.stride(), image.row(first));
    next = first + count;
  }
  [[nodiscard]] bool enough() const noexcept override {
    return wanted_rows >= 0 && next >= wanted_rows;
  }
  bool early = false;  // what stops_early says
  [[nodiscard]] bool stops_early() const noexcept override { return early; }

 private:
  bool gray_ = false;
};

TEST(Codecs, ColourJpegsDecodeBandByBandToTheirWholePixels) {
  test::ProgressiveCoding full_chroma;
  full_chroma.luma_h = 1;
  full_chroma.luma_v = 1;
  test::ProgressiveCoding restarts;
  restarts.restart_interval = 3;
  const Image odd = pattern(333, 217, Mode::RGB);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
    int min_w, min_h;  // a reduced decode when set
  };
  const Case cases[] = {
      {"4:2:0", encode_jpeg(odd, 85), 0, 0},
      {"4:2:0 at a quarter", encode_jpeg(odd, 85), 80, 50},
      {"one pixel wide", encode_jpeg(pattern(1, 40, Mode::RGB), 85), 0, 0},
      {"progressive 4:4:4", test::libjpeg_progressive(odd, full_chroma), 0, 0},
      {"progressive with restarts, at half", test::libjpeg_progressive(odd, restarts), 150, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecodeOptions options;
    options.min_width = c.min_w;
    options.min_height = c.min_h;
    Assembled bands;
    ASSERT_TRUE(decode_jpeg_rows(c.file, options, bands));
    EXPECT_TRUE(bands.in_order);
    EXPECT_EQ(bands.next, bands.image.height);
    EXPECT_EQ(bands.image, decode_image(c.file, options));
  }
}

TEST(Codecs, GrayJpegsDecodeBandByBandForCallersThatTakeThem) {
  const Image gray = pattern(333, 217, Mode::L);
  test::ProgressiveCoding restarts;
  restarts.restart_interval = 2;
  const NamedFile cases[] = {
      {"baseline", encode_jpeg(gray, 85)},
      {"progressive", test::libjpeg_progressive(gray, {})},
      {"progressive with restarts", test::libjpeg_progressive(gray, restarts)},
  };
  for (const NamedFile& c : cases) {
    for (const int min_w : {0, 80}) {
      SCOPED_TRACE(::testing::Message() << c.name << " at least " << min_w << " wide");
      DecodeOptions options;
      options.min_width = min_w;
      options.min_height = min_w / 2;
      Assembled bands;
      bands.gray_wanted = true;
      ASSERT_TRUE(decode_jpeg_rows(c.file, options, bands));
      EXPECT_TRUE(bands.in_order);
      EXPECT_EQ(bands.next, bands.image.height);
      EXPECT_EQ(bands.image, decode_image(c.file, options));
    }
  }
}

// `jpeg` with `segment` put in before its end marker.
std::vector<std::uint8_t> before_end_marker(std::vector<std::uint8_t> jpeg,
                                            const std::vector<std::uint8_t>& segment) {
  jpeg.insert(jpeg.end() - 2, segment.begin(), segment.end());
  return jpeg;
}

TEST(Codecs, BandDecodingStopsOnceEnoughWhereNothingAfterCanFail) {
  // A caller with enough rows is spared the rest of the file, unless libjpeg could still fail on
  // what follows them: anything but coded rows up to the end marker is decoded through.
  const Image page = pattern(96, 400, Mode::RGB);
  const auto plain = encode_jpeg(page, 85);
  test::ProgressiveCoding restarts;  // one sequential scan with restart markers
  restarts.restart_interval = 2;
  restarts.script = {{3, {0, 1, 2, 0}, 0, 63, 0, 0}};
  test::ProgressiveCoding scan_a_component;  // sequential, a scan per component
  scan_a_component.script = {{1, {0, 0, 0, 0}, 0, 63, 0, 0},
                             {1, {1, 0, 0, 0}, 0, 63, 0, 0},
                             {1, {2, 0, 0, 0}, 0, 63, 0, 0}};
  // The frame header again: libjpeg fails on a second one.
  const std::array<std::uint8_t, 2> sof_marker{0xFF, 0xC0};
  const auto sof = std::search(plain.begin(), plain.end(), sof_marker.begin(), sof_marker.end());
  ASSERT_NE(sof, plain.end());
  const std::vector<std::uint8_t> frame(sof, sof + 2 + (sof[2] << 8 | sof[3]));
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
    bool decoded;  // what decode_jpeg_rows returns
    bool stops;    // before the last row
  };
  const Case cases[] = {
      {"baseline", plain, true, true},
      {"bytes after the end marker",
       [&] {
         auto file = plain;
         file.insert(file.end(), {'t', 'a', 'i', 'l', 0xFF, 0xC0});
         return file;
       }(),
       true, true},
      {"restart markers", test::libjpeg_progressive(page, restarts), true, true},
      {"progressive, through its copy", test::libjpeg_progressive(page, {}), true, true},
      {"a scan per component", test::libjpeg_progressive(page, scan_a_component), true, false},
      {"a comment before the end marker", before_end_marker(plain, {0xFF, 0xFE, 0, 4, 'h', 'i'}),
       true, false},
      {"a second frame header", before_end_marker(plain, frame), false, false},
      {"no end marker", std::vector<std::uint8_t>(plain.begin(), plain.end() - 2), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Assembled bands;
    bands.wanted_rows = 20;
    ASSERT_EQ(decode_jpeg_rows(c.file, {}, bands), c.decoded);
    if (!c.decoded) continue;
    EXPECT_TRUE(bands.in_order);
    if (c.stops) {
      EXPECT_GE(bands.next, 20);
      EXPECT_LT(bands.next, 400);
    } else {
      EXPECT_EQ(bands.next, 400);
    }
    const Image whole = decode_image(c.file);
    for (int y = 0; y < bands.next; ++y) {
      ASSERT_TRUE(std::equal(whole.row(y), whole.row(y) + whole.stride(), bands.image.row(y)))
          << "row " << y;
    }
  }
  EXPECT_THROW((void)decode_image(before_end_marker(plain, frame)), Failure);
}

TEST(Codecs, ProgressivePagesAreCopiedOnlyAsFarAsTheirRowsAreRead) {
  // A progressive page's baseline copy is made as its rows are read: a caller with enough early
  // rows is spared the rest of it, damage there included (libjpeg only warns about damaged coded
  // data, and decodes the rows before it as the copy does). Every marker is read first, so a file
  // cut short is never taken; a caller that reads on into the damage gets false.
  const Image picture = pattern(96, 400, Mode::RGB);
  const auto file = test::libjpeg_progressive(picture, {});
  // The last scan's last coded bytes, where the bottom rows are refined, turned into codes the
  // copy cannot read; no marker is made.
  auto damaged = file;
  for (std::size_t i = damaged.size() - 40; i < damaged.size() - 2; ++i) {
    if (damaged[i] != 0xFF && damaged[i - 1] != 0xFF) damaged[i] = 0xFE;
  }
  ASSERT_TRUE(detail::progressive_baseline_copy(file, false).has_value());
  ASSERT_FALSE(detail::progressive_baseline_copy(damaged, false).has_value());
  std::string damage;
  DecodeOptions told;
  told.damage = &damage;
  const Image whole = decode_image(damaged, told);
  ASSERT_FALSE(damage.empty()) << "libjpeg reads the damaged file without a warning";

  Assembled early;
  early.wanted_rows = 20;
  ASSERT_TRUE(decode_jpeg_rows(damaged, {}, early));
  EXPECT_TRUE(early.in_order);
  EXPECT_GE(early.next, 20);
  EXPECT_LT(early.next, 200);
  for (int y = 0; y < early.next; ++y) {
    ASSERT_TRUE(std::equal(whole.row(y), whole.row(y) + whole.stride(), early.image.row(y)))
        << "row " << y;
  }
  Assembled all;
  EXPECT_FALSE(decode_jpeg_rows(damaged, {}, all));
  Assembled cut_short;
  cut_short.wanted_rows = 20;
  EXPECT_FALSE(
      decode_jpeg_rows(std::vector<std::uint8_t>(file.begin(), file.end() - 2), {}, cut_short));
  // Read whole, the intact file is the whole decode, copy kept or not.
  for (const bool keep : {false, true}) {
    DecodeOptions options;
    options.keep_baseline_copy = keep;
    Assembled read;
    ASSERT_TRUE(decode_jpeg_rows(file, options, read));
    EXPECT_EQ(read.image, decode_image(file));
  }
}

TEST(Codecs, ACallerThatStopsEarlyIsAskedAfterEachRowGroupOfACopyInTheMaking) {
  // Each MCU row of a progressive page costs a band of its copy: a caller that usually stops
  // early is asked after the rows each one decodes to (8 here), not after a band of 16 rows. A
  // baseline page, cheap to read on, keeps its bands.
  test::ProgressiveCoding full_chroma;
  full_chroma.luma_h = 1;
  full_chroma.luma_v = 1;
  const Image picture = pattern(96, 400, Mode::RGB);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
    bool early;
    int rows;  // read when 20 are enough
  };
  const Case cases[] = {
      {"progressive, stops early", test::libjpeg_progressive(picture, full_chroma), true, 24},
      {"progressive, reads on", test::libjpeg_progressive(picture, full_chroma), false, 32},
      {"baseline, stops early", encode_jpeg(picture, 85), true, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Assembled bands;
    bands.wanted_rows = 20;
    bands.early = c.early;
    ASSERT_TRUE(decode_jpeg_rows(c.file, {}, bands));
    EXPECT_TRUE(bands.in_order);
    EXPECT_EQ(bands.next, c.rows);
    const Image whole = decode_image(c.file);
    for (int y = 0; y < bands.next; ++y) {
      ASSERT_TRUE(std::equal(whole.row(y), whole.row(y) + whole.stride(), bands.image.row(y)))
          << "row " << y;
    }
  }
}

TEST(Codecs, OnlyIntactColourJpegsAsStoredDecodeBandByBand) {
  // The rest are decoded whole, which turns, reports damage or fails as it should.
  const auto colour = encode_jpeg(pattern(120, 90, Mode::RGB), 85);
  const NamedFile cases[] = {
      {"gray", encode_jpeg(pattern(120, 90, Mode::L), 85)},
      {"turned by EXIF", test::with_exif_orientation(colour, 6)},
      {"cut short", std::vector<std::uint8_t>(colour.begin(), colour.begin() + colour.size() / 2)},
      {"progressive without a copy", test::unrefined_progressive(pattern(120, 90, Mode::RGB))},
      {"PNG", encode_png(pattern(120, 90, Mode::RGB))},
      {"not an image", {'J', 'P', 'E', 'G'}},
  };
  for (const NamedFile& c : cases) {
    SCOPED_TRACE(c.name);
    Assembled bands;
    EXPECT_FALSE(decode_jpeg_rows(c.file, {}, bands));
  }
  // Too large for the limit: the same failure as a whole decode.
  DecodeOptions small;
  small.max_pixels = 100;
  Assembled bands;
  EXPECT_THROW((void)decode_jpeg_rows(colour, small, bands), Failure);
}

TEST(Codecs, JpegDctScalingStaysAtLeastAsLargeAsAsked) {
  const auto jpeg = encode_jpeg(pattern(800, 600, Mode::RGB), 85);
  struct Case {
    int min_w, min_h, w, h;
  };
  for (const Case c : {Case{0, 0, 800, 600}, Case{300, 200, 400, 300}, Case{200, 150, 200, 150},
                       Case{100, 10, 100, 75}, Case{401, 10, 800, 600}}) {
    SCOPED_TRACE(::testing::Message() << c.min_w << "x" << c.min_h);
    DecodeOptions options;
    options.min_width = c.min_w;
    options.min_height = c.min_h;
    const Image img = decode_image(jpeg, options);
    EXPECT_EQ(img.width, c.w);
    EXPECT_EQ(img.height, c.h);
  }
}

// A 48 x 32 gray photo as the camera stored it: a black block in its top left corner, a mid-gray
// block in its top right one, white elsewhere. The tag says how to show it.
TEST(Codecs, JpegExifOrientationIsAppliedWhenDecoding) {
  Image stored(48, 32, Mode::L, 255);
  for (int y = 0; y < 16; ++y) {
    std::fill_n(stored.row(y), 16, 0);
    std::fill_n(stored.row(y) + 32, 16, 128);
  }
  const auto plain = encode_jpeg(stored, 95);
  enum Corner { TL, TR, BL, BR };
  struct Case {
    int orientation;
    bool big_endian;
    Corner black, gray;
  };
  const Case cases[] = {
      {1, false, TL, TR}, {2, false, TR, TL}, {3, true, BR, BL}, {4, false, BL, BR},
      {5, true, TL, BL},  {6, false, TR, BR}, {6, true, TR, BR}, {7, false, BR, TR},
      {8, true, BL, TL},  {0, false, TL, TR},  // out of range: as stored
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("orientation " + std::to_string(c.orientation) +
                 (c.big_endian ? " big-endian" : " little-endian"));
    const auto tagged = test::with_exif_orientation(plain, c.orientation, c.big_endian);
    const Image shown = decode_image(tagged);
    const bool turned = c.orientation >= 5 && c.orientation <= 8;
    EXPECT_EQ(shown.width, turned ? 32 : 48);
    EXPECT_EQ(shown.height, turned ? 48 : 32);
    // The size read from the header alone agrees with the decoded page.
    EXPECT_EQ(image_size(tagged), std::make_pair(shown.width, shown.height));
    const auto corner = [&](Corner which) {
      const int x = which == TL || which == BL ? 4 : shown.width - 5;
      const int y = which == TL || which == TR ? 4 : shown.height - 5;
      return static_cast<int>(shown.at(x, y));
    };
    EXPECT_NEAR(corner(c.black), 0, 24);
    EXPECT_NEAR(corner(c.gray), 128, 24);
  }
  // Without the tag nothing changes, and the untouched file decodes as before.
  EXPECT_EQ(decode_image(plain), decode_image(test::with_exif_orientation(plain, 1)));
}

// DCT scaling decides on the page as shown: a turned page is reduced no further than the size
// asked for in its shown orientation.
TEST(Codecs, JpegDctScalingHonoursTheOrientation) {
  const auto tagged = test::with_exif_orientation(encode_jpeg(pattern(800, 400, Mode::L), 90), 6);
  DecodeOptions options;
  options.min_width = 100;
  options.min_height = 400;
  const Image shown = decode_image(tagged, options);
  EXPECT_EQ(shown.width, 200);  // 1/2: 400 x 200 stored is 200 x 400 shown
  EXPECT_EQ(shown.height, 400);
}

TEST(Codecs, TruncatedFilesDecodeAsFarAsTheirDataGoes) {
  // Noise compresses badly, so the cut lands in the middle of the pixel data.
  Image noise(200, 120, Mode::RGB);
  std::uint32_t state = 12345;
  for (auto& v : noise.pixels) {
    state = state * 1103515245 + 12345;
    v = static_cast<std::uint8_t>(state >> 24);
  }
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  const Case cases[] = {{"png", encode_png(noise)},
                        {"jpeg", encode_jpeg(noise, 90)},
                        {"gif", encode_gif(convert(noise, Mode::L))},
                        {"webp", encode_webp(noise, 90, false)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> cut(c.bytes.begin(), c.bytes.begin() + c.bytes.size() / 2);
    const Image whole = decode_image(c.bytes);
    const Image partial = decode_image(cut);
    ASSERT_EQ(partial.width, whole.width);
    ASSERT_EQ(partial.height, whole.height);
    // The top rows are there, the last row was never reached.
    const Box top{0, 0, whole.width, 8};
    EXPECT_LT(max_difference(crop(partial, top), crop(whole, top)), 3);
    EXPECT_NE(crop(partial, {0, whole.height - 1, whole.width, whole.height}),
              crop(whole, {0, whole.height - 1, whole.width, whole.height}));
  }
}

TEST(Codecs, BadInputGivesAClearFailure) {
  // A PNG header announcing 30000 x 30000 pixels, and nothing after it.
  auto huge = encode_png(Image(1, 1, Mode::L));
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) huge[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
  };
  put32(16, 30000);
  put32(20, 30000);
  // Recompute the IHDR checksum so that only the size is wrong.
  std::uint32_t crc = 0xffffffffU;
  for (std::size_t i = 12; i < 29; ++i) {
    crc ^= huge[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320U & (0U - (crc & 1U)));
  }
  put32(29, ~crc);
  huge.resize(33);
  try {
    (void)decode_image(huge);
    FAIL() << "a 900-megapixel image was accepted";
  } catch (const Failure& f) {
    EXPECT_NE(std::string(f.what()).find("limit of 715827882 pixels"), std::string::npos)
        << f.what();
  }

  DecodeOptions tight;
  tight.max_pixels = 99;
  EXPECT_THROW((void)decode_image(encode_jpeg(pattern(10, 10, Mode::L), 80), tight), Failure);

  const std::vector<std::vector<std::uint8_t>> garbage = {
      {},
      {'h', 'e', 'l', 'l', 'o'},
      {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0},
      {0xff, 0xd8, 0xff, 0xe0, 0, 0x10, 'J'},
      {'G', 'I', 'F', '8', '9', 'a', 1},
      {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8'},
      {0xff, 0x4f, 0xff, 0x51, 0, 0},
      {0, 0, 0, 0x18, 'f', 't', 'y', 'p', 'a', 'v', 'i', 'f', 0, 0},
  };
  for (const auto& bytes : garbage) {
    SCOPED_TRACE(bytes.size());
    EXPECT_THROW((void)decode_image(bytes), Failure);
  }
}

// Writers for the two formats the engine only reads, to make fixtures.
std::vector<std::uint8_t> make_avif(const Image& rgb) {
  avifImage* image = avifImageCreate(rgb.width, rgb.height, 8, AVIF_PIXEL_FORMAT_YUV444);
  avifRGBImage pixels;
  avifRGBImageSetDefaults(&pixels, image);
  pixels.format = AVIF_RGB_FORMAT_RGB;
  pixels.pixels = const_cast<std::uint8_t*>(rgb.pixels.data());
  pixels.rowBytes = static_cast<uint32_t>(rgb.stride());
  std::vector<std::uint8_t> out;
  if (avifImageRGBToYUV(image, &pixels) == AVIF_RESULT_OK) {
    avifEncoder* encoder = avifEncoderCreate();
    encoder->minQuantizer = encoder->maxQuantizer = 0;
    avifRWData data = AVIF_DATA_EMPTY;
    if (avifEncoderWrite(encoder, image, &data) == AVIF_RESULT_OK)
      out.assign(data.data, data.data + data.size);
    avifRWDataFree(&data);
    avifEncoderDestroy(encoder);
  }
  avifImageDestroy(image);
  return out;
}

struct Sink {
  std::vector<std::uint8_t> bytes;
  std::size_t offset = 0;
};

std::vector<std::uint8_t> make_jpeg2000(const Image& rgb, bool codestream) {
  opj_image_cmptparm_t parms[3];
  std::memset(parms, 0, sizeof(parms));
  for (auto& p : parms) {
    p.dx = p.dy = 1;
    p.w = static_cast<OPJ_UINT32>(rgb.width);
    p.h = static_cast<OPJ_UINT32>(rgb.height);
    p.prec = 8;
  }
  opj_image_t* image = opj_image_create(3, parms, OPJ_CLRSPC_SRGB);
  image->x1 = static_cast<OPJ_UINT32>(rgb.width);
  image->y1 = static_cast<OPJ_UINT32>(rgb.height);
  for (int c = 0; c < 3; ++c) {
    for (std::size_t i = 0; i < static_cast<std::size_t>(rgb.width) * rgb.height; ++i) {
      image->comps[c].data[i] = rgb.pixels[i * 3 + c];
    }
  }
  opj_cparameters_t params;
  opj_set_default_encoder_parameters(&params);
  params.numresolution = 3;  // small fixture
  params.tcp_numlayers = 1;
  params.tcp_rates[0] = 0;
  params.cp_disto_alloc = 1;
  opj_codec_t* codec = opj_create_compress(codestream ? OPJ_CODEC_J2K : OPJ_CODEC_JP2);
  opj_set_error_handler(
      codec, [](const char* m, void*) { ADD_FAILURE() << m; }, nullptr);
  opj_setup_encoder(codec, &params, image);
  Sink sink;
  opj_stream_t* stream = opj_stream_create(1 << 16, OPJ_FALSE);
  opj_stream_set_user_data(stream, &sink, nullptr);
  opj_stream_set_write_function(stream, [](void* buf, OPJ_SIZE_T n, void* user) -> OPJ_SIZE_T {
    auto* s = static_cast<Sink*>(user);
    if (s->bytes.size() < s->offset + n) s->bytes.resize(s->offset + n);
    std::memcpy(s->bytes.data() + s->offset, buf, n);
    s->offset += n;
    return n;
  });
  opj_stream_set_skip_function(stream, [](OPJ_OFF_T n, void* user) -> OPJ_OFF_T {
    static_cast<Sink*>(user)->offset += static_cast<std::size_t>(n);
    return n;
  });
  opj_stream_set_seek_function(stream, [](OPJ_OFF_T n, void* user) -> OPJ_BOOL {
    static_cast<Sink*>(user)->offset = static_cast<std::size_t>(n);
    return OPJ_TRUE;
  });
  const bool ok = opj_start_compress(codec, image, stream) && opj_encode(codec, stream) &&
                  opj_end_compress(codec, stream);
  opj_stream_destroy(stream);
  opj_destroy_codec(codec);
  opj_image_destroy(image);
  return ok ? sink.bytes : std::vector<std::uint8_t>{};
}

std::vector<std::uint8_t> make_animated_webp(const Image& first, const Image& second) {
  WebPAnimEncoderOptions options;
  WebPAnimEncoderOptionsInit(&options);
  WebPAnimEncoder* encoder = WebPAnimEncoderNew(first.width, first.height, &options);
  WebPConfig config;
  WebPConfigInit(&config);
  config.lossless = 1;
  int timestamp = 0;
  for (const Image* frame : {&first, &second}) {
    WebPPicture picture;
    WebPPictureInit(&picture);
    picture.width = frame->width;
    picture.height = frame->height;
    picture.use_argb = 1;
    WebPPictureImportRGB(&picture, frame->pixels.data(), static_cast<int>(frame->stride()));
    WebPAnimEncoderAdd(encoder, &picture, timestamp, &config);
    WebPPictureFree(&picture);
    timestamp += 100;
  }
  WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr);
  WebPData data;
  WebPDataInit(&data);
  WebPAnimEncoderAssemble(encoder, &data);
  std::vector<std::uint8_t> out(data.bytes, data.bytes + data.size);
  WebPDataClear(&data);
  WebPAnimEncoderDelete(encoder);
  return out;
}

// A PNG of raw samples as given (rows packed as the format stores them).
std::vector<std::uint8_t> make_png(int width, int height, std::uint8_t colour_type, int depth,
                                   const std::vector<std::uint8_t>& samples,
                                   const std::vector<spng_plte_entry>& palette = {},
                                   bool interlaced = false) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = static_cast<std::uint32_t>(width);
  ihdr.height = static_cast<std::uint32_t>(height);
  ihdr.bit_depth = static_cast<std::uint8_t>(depth);
  ihdr.color_type = colour_type;
  ihdr.interlace_method = interlaced ? 1 : 0;
  spng_set_ihdr(ctx, &ihdr);
  if (!palette.empty()) {
    spng_plte plte{};
    plte.n_entries = static_cast<std::uint32_t>(palette.size());
    std::copy(palette.begin(), palette.end(), plte.entries);
    spng_set_plte(ctx, &plte);
  }
  spng_encode_image(ctx, samples.data(), samples.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  std::size_t length = 0;
  int error = 0;
  auto* buffer = static_cast<std::uint8_t*>(spng_get_png_buffer(ctx, &length, &error));
  std::vector<std::uint8_t> out(buffer, buffer + length);
  std::free(buffer);
  spng_ctx_free(ctx);
  return out;
}

std::vector<std::uint8_t> make_interlaced_png(const Image& gray) {
  return make_png(gray.width, gray.height, 0, 8, gray.pixels, {}, true);
}

std::uint32_t crc32_of(const std::uint8_t* p, std::size_t n) {
  std::uint32_t crc = 0xFFFFFFFFU;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320U & (0U - (crc & 1U)));
  }
  return ~crc;
}

// The same PNG with its image data in `pieces` chunks, each with its checksum; the checksum of
// chunk `broken` (counted from 0) is made wrong, when given.
std::vector<std::uint8_t> split_image_data(const std::vector<std::uint8_t>& png, int pieces,
                                           int broken = -1) {
  const auto be32 = [](const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           p[3];
  };
  const auto put32 = [](std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
      out.push_back(static_cast<std::uint8_t>(v >> shift));
  };
  std::vector<std::uint8_t> head(png.begin(), png.begin() + 8);
  std::vector<std::uint8_t> data;
  std::vector<std::uint8_t> tail;
  for (std::size_t pos = 8; pos + 12 <= png.size();) {
    const std::uint32_t length = be32(&png[pos]);
    const std::string type(png.begin() + static_cast<std::ptrdiff_t>(pos) + 4,
                           png.begin() + static_cast<std::ptrdiff_t>(pos) + 8);
    auto& to = type == "IDAT" ? data : data.empty() ? head : tail;
    if (type == "IDAT") {
      to.insert(to.end(), png.begin() + static_cast<std::ptrdiff_t>(pos) + 8,
                png.begin() + static_cast<std::ptrdiff_t>(pos + 8 + length));
    } else {
      to.insert(to.end(), png.begin() + static_cast<std::ptrdiff_t>(pos),
                png.begin() + static_cast<std::ptrdiff_t>(pos + 12 + length));
    }
    pos += 12 + length;
  }
  std::vector<std::uint8_t> out = head;
  const std::size_t piece =
      (data.size() + static_cast<std::size_t>(pieces) - 1) / static_cast<std::size_t>(pieces);
  for (int i = 0; i < pieces; ++i) {
    const std::size_t from = std::min(data.size(), piece * static_cast<std::size_t>(i));
    const std::size_t to = std::min(data.size(), from + piece);
    put32(out, static_cast<std::uint32_t>(to - from));
    const std::size_t start = out.size();
    out.insert(out.end(), {'I', 'D', 'A', 'T'});
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(from),
               data.begin() + static_cast<std::ptrdiff_t>(to));
    put32(out, crc32_of(&out[start], out.size() - start) ^ (i == broken ? 1U : 0U));
  }
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

TEST(Codecs, PngsWithoutTransparencyDecodeBandByBandInGray) {
  // The rows are the whole decode's turned gray, for every kind of opaque PNG; a caller with
  // enough early rows is spared the rest; damage after the first rows leaves the rest as the
  // whole decode leaves it (the palette's first colour, for a palette PNG).
  const int w = 37;
  const int h = 300;
  std::uint32_t state = 4242;
  const auto noise = [&](std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (auto& b : v) {
      state = state * 1103515245 + 12345;
      b = static_cast<std::uint8_t>(state >> 24);
    }
    return v;
  };
  const auto packed = [&](int depth, int channels) {
    return noise(static_cast<std::size_t>((w * channels * depth + 7) / 8) * h);
  };
  std::vector<spng_plte_entry> palette;
  for (int i = 0; i < 16; ++i) {
    palette.push_back({static_cast<std::uint8_t>(200 - i * 9), static_cast<std::uint8_t>(30 + i),
                       static_cast<std::uint8_t>(i * 15), 255});
  }
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
  };
  const Case opaque[] = {
      {"gray", make_png(w, h, 0, 8, packed(8, 1))},
      {"gray, 16 bits", make_png(w, h, 0, 16, packed(16, 1))},
      {"gray, 1 bit", make_png(w, h, 0, 1, packed(1, 1))},
      {"gray, 4 bits", make_png(w, h, 0, 4, packed(4, 1))},
      {"colour", make_png(w, h, 2, 8, packed(8, 3))},
      {"colour, 16 bits", make_png(w, h, 2, 16, packed(16, 3))},
      {"palette, 4 bits", make_png(w, h, 3, 4, packed(4, 1), palette)},
  };
  for (const Case& c : opaque) {
    SCOPED_TRACE(c.name);
    const Image gray = convert(decode_image(c.file), Mode::L);
    Assembled all;
    all.gray_wanted = true;
    ASSERT_TRUE(decode_png_gray_rows(c.file, {}, all));
    EXPECT_TRUE(all.in_order);
    EXPECT_EQ(all.image, gray);
    Assembled early;
    early.gray_wanted = true;
    early.wanted_rows = 20;
    ASSERT_TRUE(decode_png_gray_rows(c.file, {}, early));
    EXPECT_GE(early.next, 20);
    EXPECT_LT(early.next, 60);
    EXPECT_TRUE(std::equal(gray.row(0), gray.row(early.next), early.image.row(0)));

    // A broken checksum two thirds down: the whole decode keeps the rows before it.
    const auto damaged = split_image_data(c.file, 6, 4);
    std::string damage;
    DecodeOptions told;
    told.damage = &damage;
    const Image partial = convert(decode_image(damaged, told), Mode::L);
    ASSERT_FALSE(damage.empty());
    Assembled rows;
    rows.gray_wanted = true;
    ASSERT_TRUE(decode_png_gray_rows(damaged, {}, rows));
    EXPECT_EQ(rows.image, partial);
    EXPECT_NE(rows.image, gray);
  }
  // Pages of fewer rows than a band.
  for (const int rows : {1, 3}) {
    SCOPED_TRACE(std::to_string(rows) + " rows");
    const auto file = make_png(3001, rows, 2, 8, noise(3001U * 3U * static_cast<unsigned>(rows)));
    Assembled all;
    all.gray_wanted = true;
    ASSERT_TRUE(decode_png_gray_rows(file, {}, all));
    EXPECT_EQ(all.image, convert(decode_image(file), Mode::L));
  }
  const auto gray = make_png(w, h, 0, 8, packed(8, 1));
  const Case refused[] = {
      {"gray and alpha", make_png(w, h, 4, 8, packed(8, 2))},
      {"colour and alpha", make_png(w, h, 6, 8, packed(8, 4))},
      {"interlaced", make_interlaced_png(Image(w, h, Mode::L, 90))},
      {"its first row broken", split_image_data(gray, 4000, 0)},
      {"a JPEG", encode_jpeg(Image(w, h, Mode::L, 90), 90)},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    Assembled rows;
    rows.gray_wanted = true;
    EXPECT_FALSE(decode_png_gray_rows(c.file, {}, rows));
    EXPECT_EQ(rows.next, 0);
  }
  Assembled colour_only;  // a caller that takes colour rows only
  EXPECT_FALSE(decode_png_gray_rows(gray, {}, colour_only));
}

TEST(Codecs, InterlacedPngsDecodeWholeOrInPart) {
  Image noise(64, 48, Mode::L);
  std::uint32_t state = 99;
  for (auto& v : noise.pixels) {
    state = state * 1103515245 + 12345;
    v = static_cast<std::uint8_t>(state >> 24);
  }
  const auto bytes = make_interlaced_png(noise);
  EXPECT_EQ(decode_image(bytes), noise);
  // Half the file holds the early passes: every eighth row and column is there already.
  const Image partial =
      decode_image(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + bytes.size() / 2));
  ASSERT_EQ(partial.width, 64);
  EXPECT_EQ(partial.at(8, 8), noise.at(8, 8));
  EXPECT_NE(partial, noise);
}

TEST(Codecs, AnimatedWebpGivesItsFirstFrame) {
  const Image first = pattern(20, 10, Mode::RGB);
  const auto bytes = make_animated_webp(first, Image(20, 10, Mode::RGB, 7));
  ASSERT_FALSE(bytes.empty());
  const Image back = decode_image(bytes);
  EXPECT_EQ(convert(back, Mode::RGB), first);
}

TEST(Codecs, AnimatedWebpFirstFrameLandsOnItsPlaceOfTheCanvas) {
  // A small frame on a larger canvas, as the tiny files with huge canvases are made.
  const auto frame = encode_webp(Image(8, 8, Mode::RGB, 200), 100, true);
  WebPMux* mux = WebPMuxNew();
  WebPMuxAnimParams params{0, 0};
  WebPMuxSetAnimationParams(mux, &params);
  WebPMuxFrameInfo info{};
  info.bitstream = {frame.data(), frame.size()};
  info.x_offset = 16;
  info.y_offset = 8;
  info.duration = 100;
  info.id = WEBP_CHUNK_ANMF;
  info.dispose_method = WEBP_MUX_DISPOSE_NONE;
  info.blend_method = WEBP_MUX_BLEND;
  ASSERT_EQ(WebPMuxPushFrame(mux, &info, 1), WEBP_MUX_OK);
  info.x_offset = 0;
  ASSERT_EQ(WebPMuxPushFrame(mux, &info, 1), WEBP_MUX_OK);
  ASSERT_EQ(WebPMuxSetCanvasSize(mux, 64, 48), WEBP_MUX_OK);
  WebPData assembled;
  WebPDataInit(&assembled);
  ASSERT_EQ(WebPMuxAssemble(mux, &assembled), WEBP_MUX_OK);
  const std::vector<std::uint8_t> bytes(assembled.bytes, assembled.bytes + assembled.size);
  WebPDataClear(&assembled);
  WebPMuxDelete(mux);

  const Image back = decode_image(bytes);
  ASSERT_EQ(back.width, 64);
  ASSERT_EQ(back.height, 48);
  ASSERT_EQ(back.mode, Mode::RGBA);
  EXPECT_EQ(back.at(16, 8, 0), 200);
  EXPECT_EQ(back.at(23, 15, 3), 255);
  EXPECT_EQ(back.at(0, 8, 3), 0) << "the second frame is not drawn";
  EXPECT_EQ(back.at(24, 16, 3), 0);
  DecodeOptions small;
  small.max_pixels = 1000;
  EXPECT_THROW((void)decode_image(bytes, small), Failure) << "the canvas counts, not the frame";
}

// A tile-part declaring far more bytes than the file holds (3.5 GiB here) made OpenJPEG allocate
// all of it; it is now read as the cut-short last part it is.
TEST(Codecs, Jpeg2000TilePartsNeverClaimMoreThanTheFileHolds) {
  const Image rgb = pattern(40, 24, Mode::RGB);
  for (bool codestream : {false, true}) {
    SCOPED_TRACE(codestream ? "j2k" : "jp2");
    auto bytes = make_jpeg2000(rgb, codestream);
    EXPECT_FALSE(detail::bounded_jpeg2000_tile_parts(bytes)) << "an intact file stays as it is";
    const std::uint8_t sot[4] = {0xff, 0x90, 0x00, 0x0a};
    const auto at =
        std::search(bytes.begin(), bytes.end(), std::begin(sot), std::end(sot)) - bytes.begin();
    ASSERT_LT(static_cast<std::size_t>(at), bytes.size());
    const std::uint8_t huge[4] = {0xe0, 0x00, 0x00, 0x02};
    std::copy(std::begin(huge), std::end(huge), bytes.begin() + at + 6);

    const auto bounded = detail::bounded_jpeg2000_tile_parts(bytes);
    ASSERT_TRUE(bounded);
    auto expected = bytes;
    std::fill_n(expected.begin() + at + 6, 4, std::uint8_t{0});
    EXPECT_EQ(*bounded, expected);
    EXPECT_EQ(decode_image(bytes), rgb) << "the whole tile is there, only its length lied";
  }
}

TEST(Codecs, Jpeg2000AndAvifDecode) {
  const Image rgb = pattern(40, 24, Mode::RGB);
  for (bool codestream : {false, true}) {
    SCOPED_TRACE(codestream ? "j2k" : "jp2");
    const auto bytes = make_jpeg2000(rgb, codestream);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(sniff_format(bytes), ImageFormat::Jpeg2000);
    EXPECT_EQ(decode_image(bytes), rgb);  // lossless
    // A cut codestream still gives the full canvas.
    std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + bytes.size() * 3 / 4);
    const Image partial = decode_image(cut);
    EXPECT_EQ(partial.width, 40);
  }
  const auto avif = make_avif(rgb);
  if (avif.empty()) GTEST_SKIP() << "this libavif has no AV1 encoder";
  const Image back = decode_image(avif);
  EXPECT_EQ(back.mode, Mode::RGB);
  EXPECT_EQ(back.width, 40);
  EXPECT_LT(max_difference(back, rgb), 12);
}

TEST(Codecs, JpegXlDecodesWithItsOrientationAndWithinTheLimits) {
  for (const Mode mode : {Mode::L, Mode::RGB}) {
    SCOPED_TRACE(std::string(mode_name(mode)));
    const Image stored = pattern(40, 24, mode);
    const auto bytes = test::encode_jxl(stored);
    EXPECT_EQ(sniff_format(bytes), ImageFormat::JpegXl);
    EXPECT_EQ(decode_image(bytes), stored);  // lossless, in the file's own mode
    EXPECT_EQ(image_size(bytes), std::make_pair(40, 24));
  }
  // The orientation stored in the file is applied, in the pixels and in the header size alike.
  const Image stored = pattern(40, 24, Mode::L);
  const auto turned = test::encode_jxl(stored, 6);
  EXPECT_EQ(decode_image(turned), rotate_clockwise(stored));
  EXPECT_EQ(image_size(turned), std::make_pair(24, 40));
  // The pixel limit holds before anything is allocated.
  DecodeOptions small;
  small.max_pixels = 40 * 24 - 1;
  try {
    (void)decode_image(test::encode_jxl(stored), small);
    ADD_FAILURE() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_THAT(failure.what(), ::testing::HasSubstr("Image too large: 40 x 24"));
  }
  // A file cut before its pixels fails clearly; garbage after the signature too.
  const auto whole = test::encode_jxl(stored);
  for (const std::size_t keep : {std::size_t{2}, std::size_t{12}}) {
    SCOPED_TRACE(keep);
    const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + keep);
    EXPECT_THROW((void)decode_image(cut), Failure);
  }
  std::vector<std::uint8_t> garbage = {0xFF, 0x0A};
  garbage.insert(garbage.end(), 64, 0xEE);
  EXPECT_THROW((void)decode_image(garbage), Failure);
}

TEST(Codecs, EveryCorpusPageDecodes) {
  const auto corpus = testing::corpus_dir();
  if (corpus.empty()) GTEST_SKIP() << "the shared corpus is not next to this checkout";
  int decoded = 0;
  for (const char* folder : {"pages", "webtoon"}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(corpus / folder)) {
      if (!entry.is_regular_file()) continue;
      auto ext = entry.path().extension().string();
      std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
      if (ext != ".jpg" && ext != ".jpeg" && ext != ".png" && ext != ".gif" && ext != ".webp" &&
          ext != ".jp2" && ext != ".avif") {
        continue;
      }
      SCOPED_TRACE(entry.path().string());
      const Image img = read_image(entry.path());
      EXPECT_FALSE(img.empty());
      ++decoded;
    }
  }
  EXPECT_GT(decoded, 0);
}

}  // namespace
}  // namespace pagelark::image
