// The one-pass JPEG writer against libjpeg's own optimised coding: the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "image/codec_internal.hpp"
#include "image/codecs.hpp"
#include "image/resample.hpp"
#include "support/image_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace pagelark::image {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes libjpeg_optimised(const Image& image, int quality) {
  return test::libjpeg_baseline(image, quality);
}

// Runs the encoder through its raw out-pointer interface and copies the result into a vector. A
// failed encode gives an empty vector, which the callers' comparison with a real file reports as a
// mismatch; the text in error is dropped. The portable flag is passed straight on, so one image
// can go through either transform.
Bytes one_pass(const Image& image, int quality, bool portable) {
  unsigned char* out = nullptr;
  unsigned long size = 0;
  std::string error;
  const bool ok =
      detail::encode_optimised_jpeg(image.pixels.data(), image.width, image.height,
                                    image.mode == Mode::RGB, quality, &out, &size, error, portable);
  // Takes ownership before ok is looked at, so a buffer left behind by a failed call is released
  // too; a null pointer is simply not freed. The bytes are copied into the returned vector before
  // this owner goes out of scope.
  const std::unique_ptr<unsigned char, decltype(&std::free)> owned(out, &std::free);
  if (!ok) return {};
  return {out, out + size};
}

enum class Content { Noise, Flat, Edges, Tone, Gradient };

// The same arguments give the same picture, since the standard fixes the sequence of mt19937.
// Noise draws one number per channel; the other contents follow from position, channel or seed
// alone.
Image test_image(int width, int height, Mode mode, Content content, std::uint32_t seed) {
  Image img(width, height, mode);
  const int channels = img.channels();
  std::mt19937 random(seed);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < channels; ++c) {
        int value = 0;
        switch (content) {
          case Content::Noise: value = static_cast<int>(random() & 0xff); break;
          // Channel c takes byte c of the seed. The first picture has seed 1 + 0x9e3779b9 =
          // 0x9e3779ba, so its gray value is 0xba, or 186.
          case Content::Flat: value = static_cast<int>((seed >> (8 * c)) & 0xff); break;
          // Hard cells of full and no ink: the largest coefficients a block can have.
          case Content::Edges: value = ((x / 3 + y / 5 + c) % 2) != 0 ? 255 : 0; break;
          // Checks of two by two pixels. Channel 0 is 40 at (0, 0) and 230 at (2, 0), while
          // channel 2 has 160 and 130 there, so hue changes along with brightness.
          case Content::Tone:
            value = ((x % 4 < 2) == (y % 4 < 2)) ? 40 + 60 * c : 230 - 50 * c;
            break;
          // The ramp wraps instead of clamping: on row 0 of channel 0, x = 36 gives 252 and x = 37
          // gives 259 % 256 = 3, a hard step inside a smooth slope.
          case Content::Gradient: value = (x * 7 + y * 3 + c * 85) % 256; break;
        }
        img.row(y)[x * channels + c] = static_cast<std::uint8_t>(value);
      }
    }
  }
  return img;
}

TEST(JpegOnePassEncoder, WritesTheBytesOfLibjpegsOptimisedCoding) {
  struct Case {
    int width;
    int height;
    Content content;
  };
  // Sizes off the 8- and 16-pixel grids on either side exercise the repeated edge pixels, the
  // widened chroma rows, a last lone row and the dummy blocks of colour MCUs.
  const std::vector<Case> cases = {
      {1, 1, Content::Flat},       {7, 9, Content::Noise},    {8, 8, Content::Edges},
      {9, 17, Content::Tone},      {64, 64, Content::Flat},   {63, 65, Content::Noise},
      {301, 203, Content::Edges},  {257, 129, Content::Tone}, {200, 150, Content::Gradient},
      {1, 300, Content::Gradient}, {300, 1, Content::Noise},  {17, 33, Content::Gradient},
      {640, 480, Content::Noise}};
  std::uint32_t seed = 1;
  for (const Mode mode : {Mode::L, Mode::RGB}) {
    for (const Case& c : cases) {
      // The seed is advanced before each call and wraps modulo 2^32, so no two pictures of the run
      // share one.
      const Image image = test_image(c.width, c.height, mode, c.content, seed += 0x9e3779b9U);
      for (const int quality : {1, 25, 50, 75, 85, 95, 100}) {
        SCOPED_TRACE(std::string(mode_name(mode)) + " " + std::to_string(c.width) + "x" +
                     std::to_string(c.height) + " content " +
                     std::to_string(static_cast<int>(c.content)) + " quality " +
                     std::to_string(quality));
        // Worked out once per quality for the three checks below.
        const Bytes expected = libjpeg_optimised(image, quality);
        EXPECT_EQ(one_pass(image, quality, false), expected) << "the fastest transform";
        EXPECT_EQ(one_pass(image, quality, true), expected) << "the portable transform";
        EXPECT_EQ(encode_jpeg(image, quality), expected) << "the codec's JPEG writer";
      }
    }
  }
}

TEST(JpegOnePassEncoder, CorpusPagesGiveTheSameBytes) {
  const auto corpus = testing::corpus_dir();
  if (corpus.empty()) GTEST_SKIP() << "the shared corpus is not next to this checkout";
  int pages = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(corpus / "pages")) {
    auto ext = entry.path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
    if (!entry.is_regular_file() || (ext != ".jpg" && ext != ".jpeg")) continue;
    SCOPED_TRACE(entry.path().string());
    // Real pages at a screen's size, in colour and in gray: screentone, line art, painted
    // colour, flat margins.
    const Image page = convert(read_image(entry.path()), Mode::RGB);
    // The sides are capped separately and a small page is not enlarged: 2000 x 1000 becomes 1264 x
    // 1000. The changed proportions don't matter, as both writers get the same resized pixels.
    const Image colour =
        resize(page, std::min(page.width, 1264), std::min(page.height, 1680), Filter::Bicubic);
    EXPECT_EQ(one_pass(colour, 85, false), libjpeg_optimised(colour, 85));
    const Image gray = convert(colour, Mode::L);
    EXPECT_EQ(one_pass(gray, 85, false), libjpeg_optimised(gray, 85));
    // Directory order is unspecified, so which twelve pages are compared may differ between
    // machines.
    if (++pages == 12) break;
  }
  // A corpus without a usable JPEG must fail here, not pass with nothing compared.
  EXPECT_GT(pages, 0);
}

}  // namespace
}  // namespace pagelark::image
