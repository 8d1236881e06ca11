// Baseline copies of progressive JPEGs made a band of rows at a time, against libjpeg's own
// transcoding of the same files: the same bytes, or no copy at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "image/codec_internal.hpp"
#include "image/codecs.hpp"
#include "image/image_size.hpp"
#include "support/image_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace pagelark::image {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A page-like picture: smooth shading, hard-edged shapes and a flat margin (long runs of empty
// blocks), with some noise so that every band of coefficients has work.
Image page(int w, int h, Mode mode) {
  Image img(w, h, mode);
  // Seeded from the size alone, so a case has the same picture on each run: 333 x 217 gives 333 *
  // 31 + 217 = 10540.
  std::mt19937 noise(static_cast<unsigned>(w * 31 + h));
  const int ch = img.channels();
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // The margin is the left fifth and the bottom fifth. At 333 x 217 that is x below 66 and y
      // above 173.
      const bool margin = x < w / 5 || y > h * 4 / 5;
      // Tiles of 23 x 17 pixels, one in three of them dark. Neither side is a multiple of 8, so
      // the edges fall at changing places inside the blocks.
      const bool shape = ((x / 23) + (y / 17)) % 3 == 0;
      for (int c = 0; c < ch; ++c) {
        int v = margin ? 250 : shape ? 30 + 40 * c : (x * 2 + y * 3 + c * 50) % 256;
        // Adds -10 to 10 outside the margin. The margin has to stay at exactly 250, or its blocks
        // would no longer be free of AC coefficients. The clamp below is needed because a ramp
        // value of 255 can reach 265.
        if (!margin) v += static_cast<int>(noise() % 21) - 10;
        img.row(y)[x * ch + c] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
      }
    }
  }
  return img;
}

bool is_gray(const Image& image) { return image.mode == Mode::L; }

// Spectral selection only, each component's DC in a scan of its own.
std::vector<jpeg_scan_info> selection_only(bool colour) {
  // A jpeg_scan_info lists the number of components, their indices, the first and last coefficient
  // (Ss, Se), then the bit positions before and after the scan (Ah, Al). Zero for both Ah and Al
  // sends the coefficients at full precision in one go.
  std::vector<jpeg_scan_info> script;
  const int components = colour ? 3 : 1;
  script.reserve(3 * static_cast<std::size_t>(components));
  for (int c = 0; c < components; ++c) script.push_back({1, {c, 0, 0, 0}, 0, 0, 0, 0});
  // A progressive scan of AC coefficients may hold one component only, hence the loop. With bands
  // 1 to 9 and 10 to 63 the script comes to nine scans for colour and three for gray.
  for (int c = 0; c < components; ++c) {
    script.push_back({1, {c, 0, 0, 0}, 1, 9, 0, 0});
    script.push_back({1, {c, 0, 0, 0}, 10, 63, 0, 0});
  }
  return script;
}

// Successive approximation down to the last bit in three steps, DC refined too.
std::vector<jpeg_scan_info> deep_refinement(bool colour) {
  // Each refinement must start at the bit where the previous scan of that coefficient stopped, so
  // its Ah equals the earlier Al. AC goes 3, 2, 1, 0 and DC goes 2, 1, 0. An AC value of 13
  // (binary 1101) is first sent as 1, and the later scans add the bits 1, 0 and 1.
  std::vector<jpeg_scan_info> script;
  const int components = colour ? 3 : 1;
  // With one component just the first index is read, so the same list serves gray.
  script.push_back({components, {0, 1, 2, 0}, 0, 0, 0, 2});
  for (int c = 0; c < components; ++c) script.push_back({1, {c, 0, 0, 0}, 1, 63, 0, 3});
  for (int c = 0; c < components; ++c) script.push_back({1, {c, 0, 0, 0}, 1, 63, 3, 2});
  script.push_back({components, {0, 1, 2, 0}, 0, 0, 2, 1});
  // This step splits the band at coefficient 5 while the scans before and after cover 1 to 63, so
  // the blocks of one component are refined over differing ranges.
  for (int c = 0; c < components; ++c) script.push_back({1, {c, 0, 0, 0}, 1, 5, 2, 1});
  for (int c = 0; c < components; ++c) script.push_back({1, {c, 0, 0, 0}, 6, 63, 2, 1});
  script.push_back({components, {0, 1, 2, 0}, 0, 0, 1, 0});
  for (int c = 0; c < components; ++c) script.push_back({1, {c, 0, 0, 0}, 1, 63, 1, 0});
  return script;
}

// One file to make: the picture's size and mode, and how it is coded. The name is used for the
// failure trace alone.
struct Case {
  const char* name;
  int width;
  int height;
  Mode mode;
  test::ProgressiveCoding coding;
};

std::vector<Case> cases() {
  using Coding = test::ProgressiveCoding;
  std::vector<Case> all;
  const Coding standard{};
  all.push_back({"4:2:0", 333, 217, Mode::RGB, standard});
  // Luma sampling factors across and down. At 301 x 190 neither side is a multiple of 8, so all of
  // these layouts end in partly filled MCUs on the right and at the bottom.
  for (const auto& [h, v, name] :
       {std::tuple{1, 1, "4:4:4"}, std::tuple{2, 1, "4:2:2"}, std::tuple{1, 2, "4:4:0"},
        std::tuple{4, 1, "4:1:1"}, std::tuple{3, 2, "3 x 2 luma"}}) {
    Coding c;
    c.luma_h = h;
    c.luma_v = v;
    all.push_back({name, 301, 190, Mode::RGB, c});
  }
  all.push_back({"gray", 333, 217, Mode::L, standard});
  Coding tall_band;
  tall_band.luma_h = 1;
  tall_band.luma_v = 1;
  all.push_back({"4:4:4 tall, long runs of empty blocks", 97, 700, Mode::RGB, tall_band});
  all.push_back({"one pixel", 1, 1, Mode::RGB, standard});
  all.push_back({"one gray pixel", 1, 1, Mode::L, standard});
  all.push_back({"a row of blocks", 640, 8, Mode::RGB, standard});
  all.push_back({"a column of blocks", 9, 333, Mode::L, standard});
  // In gray an MCU is a single block and a row of 333 pixels has 42 of them. Intervals of 5 and 37
  // don't divide 42, so restarts fall in the middle of rows and drift from one row to the next; an
  // interval of 1 restarts after each block.
  for (const int interval : {1, 5, 37}) {
    Coding c;
    c.restart_interval = interval;
    all.push_back({"restart interval", 333, 217, Mode::RGB, c});
    all.push_back({"restart interval, gray", 333, 217, Mode::L, c});
  }
  Coding optimised;
  optimised.optimised = true;  // tables redefined before every scan
  all.push_back({"tables of each scan's own", 333, 217, Mode::RGB, optimised});
  all.push_back({"tables of each scan's own, gray", 333, 217, Mode::L, optimised});
  Coding no_jfif;
  no_jfif.jfif = false;
  all.push_back({"no JFIF marker", 120, 90, Mode::RGB, no_jfif});
  Coding coarse;
  // Quality 3 makes libjpeg scale its usual tables by 5000 / 3 = 1666 percent. A base entry of 16
  // becomes 267, which no longer fits in one byte.
  coarse.quality = 3;
  all.push_back({"16-bit quantisation tables", 200, 150, Mode::RGB, coarse});
  for (const bool colour : {true, false}) {
    Coding selection;
    selection.script = selection_only(colour);
    all.push_back({"spectral selection only", 250, 180, colour ? Mode::RGB : Mode::L, selection});
    Coding deep;
    deep.script = deep_refinement(colour);
    // Restarts are combined with refinement here, so the state of both has to be reset and carried
    // correctly in the same scans.
    deep.restart_interval = 7;
    all.push_back({"deep refinement", 250, 180, colour ? Mode::RGB : Mode::L, deep});
  }
  return all;
}

// Codes each picture as a progressive file, then compares two baseline versions of it: libjpeg's
// transcoding and the copy under test. Both must exist before they are compared, and a missing one
// ends the whole test at that case.
TEST(ProgressiveJpeg, BaselineCopyIsLibjpegsTranscodingByteForByte) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.width) + "x" +
                 std::to_string(c.height) + " restart " +
                 std::to_string(c.coding.restart_interval));
    const Image picture = page(c.width, c.height, c.mode);
    const Bytes file = test::libjpeg_progressive(picture, c.coding);
    const auto expected = test::libjpeg_baseline_transcode(file);
    ASSERT_TRUE(expected.has_value());
    const auto copy = detail::progressive_baseline_copy(file, is_gray(picture));
    ASSERT_TRUE(copy.has_value());
    // Compared inside EXPECT_TRUE so that a mismatch prints the two sizes and not two whole files.
    EXPECT_TRUE(*copy == *expected)
        << "copy " << copy->size() << " bytes, libjpeg's " << expected->size();
    // And so the copy decodes to the file's own pixels (where TurboJPEG knows the sampling).
    if (c.coding.luma_h != 3) {
      EXPECT_EQ(decode_image(*copy), decode_image(file));
    }
  }
}

// Each entry must come back without a copy. The variants are made from one good progressive file
// where possible, so a single change stands between acceptance and refusal.
TEST(ProgressiveJpeg, FilesLibjpegWouldRepairOrSmoothGetNoCopy) {
  const Image picture = page(333, 217, Mode::RGB);
  const Bytes file = test::libjpeg_progressive(picture, {});
  const Bytes baseline = test::libjpeg_baseline(picture, 85);
  Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(file.size() * 2 / 3));
  // The last two bytes of a JPEG are its end marker, FF D9. Dropping them leaves the scan data
  // whole.
  Bytes no_end(file.begin(), file.end() - 2);
  Bytes trailing = file;
  trailing.insert(trailing.end() - 2, {0x12, 0x34});  // bytes after the last scan's data
  struct Refused {
    const char* name;
    Bytes bytes;
    bool gray;
  };
  // In the row that takes colour for gray the file itself is sound and the flag is what disagrees
  // with it: the caller's idea of the mode has to match the file.
  const std::vector<Refused> refused = {
      {"baseline", baseline, false},
      {"unrefined coefficients", test::unrefined_progressive(picture), false},
      {"cut short", cut, false},
      {"no end marker", no_end, false},
      {"data after a scan", trailing, false},
      {"colour taken for gray", file, true},
      {"not a JPEG", Bytes(100, 0x55), false},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.name);
    EXPECT_FALSE(detail::progressive_baseline_copy(r.bytes, r.gray).has_value());
  }
}

TEST(ProgressiveJpeg, FilesOfCountlessScansGetNoCopy) {
  // Every coefficient sent in a scan of its own and refined bit by bit: 704 scans for gray,
  // 2090 for colour. Each scan is revisited for every band, so past a thousand the page keeps
  // its own decode.
  for (const bool colour : {false, true}) {
    test::ProgressiveCoding coding;
    const int components = colour ? 3 : 1;
    for (int c = 0; c < components; ++c) {
      for (int k = 0; k < 64; ++k) {
        // The DC of all components shares one interleaved scan, written when c is 0. Repeating it
        // for the other components would send the same coefficient twice.
        if (k == 0 && c > 0) continue;
        const int count = k == 0 ? components : 1;
        // For an AC scan the count is 1, so just the first index is read and the 1 and 2 after it
        // are ignored.
        const jpeg_scan_info first{count, {k == 0 ? 0 : c, 1, 2, 0}, k, k, 0, 10};
        coding.script.push_back(first);
        // Ten refinements take the shift from 10 down to 0. With the first scan that makes 11 per
        // coefficient: 64 * 11 = 704 for gray and (1 + 3 * 63) * 11 = 2090 for colour.
        for (int bit = 10; bit > 0; --bit) {
          jpeg_scan_info refine = first;
          refine.Ah = bit;
          refine.Al = bit - 1;
          coding.script.push_back(refine);
        }
      }
    }
    SCOPED_TRACE(std::to_string(coding.script.size()) + " scans");
    const Bytes file =
        test::libjpeg_progressive(page(40, 24, colour ? Mode::RGB : Mode::L), coding);
    const auto expected = test::libjpeg_baseline_transcode(file);
    // Checked for colour as well: libjpeg can transcode the file, so the refusal below comes from
    // the number of scans and not from a broken file.
    ASSERT_TRUE(expected.has_value());
    const auto copy = detail::progressive_baseline_copy(file, !colour);
    if (colour) {
      EXPECT_FALSE(copy.has_value());
    } else {
      ASSERT_TRUE(copy.has_value());
      EXPECT_TRUE(*copy == *expected);
    }
  }
}

// Refusing a damaged file is accepted without further checks; what must not happen is a copy that
// libjpeg would not make, or would make differently.
TEST(ProgressiveJpeg, DamagedFilesGetLibjpegsCopyOrNone) {
  // Whatever the damage, a copy made here is exactly the one libjpeg makes without a warning:
  // a file it would read differently, or repair, gets none.
  std::mt19937 random(20261216);
  for (const Mode mode : {Mode::RGB, Mode::L}) {
    test::ProgressiveCoding coding;
    // The gray file carries restart markers and the colour file has none, so damage meets both
    // layouts.
    coding.restart_interval = mode == Mode::L ? 3 : 0;
    const Bytes file = test::libjpeg_progressive(page(64, 48, mode), coding);
    int copies = 0;
    for (int round = 0; round < 400; ++round) {
      Bytes damaged = file;
      const int changes = 1 + static_cast<int>(random() % 3);
      // A position can be drawn twice, and in an odd round the second flip undoes the first. A
      // round may therefore test the undamaged file, which must still pass.
      for (int i = 0; i < changes; ++i) {
        const std::size_t at = random() % damaged.size();
        // Even rounds write a random byte, odd rounds flip the lowest bit of the present one. The
        // small change is more likely to leave a file that still parses.
        damaged[at] = static_cast<std::uint8_t>(round % 2 == 0 ? random() : damaged[at] ^ 1U);
      }
      const auto copy = detail::progressive_baseline_copy(damaged, mode == Mode::L);
      if (!copy) continue;
      ++copies;
      const auto expected = test::libjpeg_baseline_transcode(damaged);
      ASSERT_TRUE(expected.has_value()) << "round " << round;
      ASSERT_TRUE(*copy == *expected) << "round " << round;
    }
    // Without this the test would also pass if the function refused everything.
    EXPECT_GT(copies, 0);  // some damage leaves a file libjpeg reads without a word
  }
}

// Stricter than the damage test: a progressive page from the corpus must get a copy, and a refusal
// is a failure. Baseline pages are passed over before they are counted.
TEST(ProgressiveJpeg, CorpusPagesCopyAsLibjpegDoes) {
  const auto corpus = testing::corpus_dir();
  if (corpus.empty()) GTEST_SKIP() << "the shared corpus is not next to this checkout";
  int progressive = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(corpus)) {
    auto ext = entry.path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
    if (!entry.is_regular_file() || (ext != ".jpg" && ext != ".jpeg")) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const Bytes file{std::istreambuf_iterator<char>(in), {}};
    if (!jpeg_is_progressive(file)) continue;
    SCOPED_TRACE(entry.path().string());
    ++progressive;
    const auto expected = test::libjpeg_baseline_transcode(file);
    ASSERT_TRUE(expected.has_value());
    // The flag is taken from the mode the file decodes to, since a wrong one would lead to a
    // refusal.
    const bool gray = decode_image(file).mode == Mode::L;
    const auto copy = detail::progressive_baseline_copy(file, gray);
    ASSERT_TRUE(copy.has_value());
    EXPECT_TRUE(*copy == *expected);
  }
  EXPECT_GT(progressive, 0);
}

}  // namespace
}  // namespace pagelark::image
