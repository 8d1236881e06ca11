// Sources from outside, as people have them: phone photos with an EXIF orientation, JPEG XL
// pages and pictures no decoder reads. No page may be lost, turned or mirrored without a word.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "image/codecs.hpp"
#include "support/archive_fixtures.hpp"
#include "support/book_reading.hpp"
#include "support/cli_runs.hpp"
#include "support/image_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace pagelark {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::run_c2e;

std::string as_text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// A page with a dark frame, so that it is neither blank nor cropped away.
image::Image framed_page(int width, int height) {
  image::Image page(width, height, image::Mode::L, 255);
  for (int y = height / 8; y < height * 7 / 8; ++y) {
    for (int x = width / 8; x < width * 7 / 8; ++x) page.row(y)[x] = 40;
  }
  return page;
}

std::vector<std::string> cbz_pages(const fs::path& book) {
  std::vector<std::string> pages;
  for (const auto& entry : testing::zip_entries(book)) {
    if (entry.name.ends_with(".jpg") || entry.name.ends_with(".png")) pages.push_back(entry.name);
  }
  return pages;
}

TEST(SourceFidelity, PhotoTurnedByExifIsOnePortraitPage) {
  testing::TempDir dir;
  // Stored landscape, shown portrait: a phone's portrait shot.
  dir.write("photos/IMG_0001.jpg", as_text(test::with_exif_orientation(
                                       image::encode_jpeg(framed_page(1200, 900), 90), 6)));
  const auto result =
      run_c2e({"-p", "KV", "-f", "CBZ", "--no-preflight", (dir.path() / "photos").string()});
  ASSERT_EQ(result.returncode, 0) << result.output;
  const fs::path book = dir.path() / "photos.cbz";
  const auto pages = cbz_pages(book);
  ASSERT_EQ(pages.size(), 1U) << "a turned photo is no spread";
  const auto [width, height] = testing::pixel_size(testing::zip_read(book, pages.front()));
  EXPECT_LT(width, height);
}

TEST(SourceFidelity, JpegXlPagesConvertAndUnreadablePicturesAreNamed) {
  testing::TempDir dir;
  const fs::path source = dir.path() / "Comic.cbz";
  testing::write_zip(source, {{"page 01.png", as_text(image::encode_png(framed_page(300, 400)))},
                              {"page 02.jxl", as_text(test::encode_jxl(framed_page(300, 400)))},
                              {"page 03.bmp", "BM not read here"},
                              {"page 04.png", as_text(image::encode_png(framed_page(300, 400)))},
                              {"notes.txt", "scanned by someone"}});
  const fs::path out = dir.path() / "out";
  fs::create_directories(out);
  const auto result =
      run_c2e({"-p", "KV", "-f", "CBZ", "--no-preflight", "-o", out.string(), source.string()});
  ASSERT_EQ(result.returncode, 0) << result.output;
  EXPECT_EQ(cbz_pages(out / "Comic.cbz").size(), 3U);
  EXPECT_THAT(result.output, HasSubstr("WARNING: page 03.bmp is left out"));
  EXPECT_THAT(result.output, ::testing::Not(HasSubstr("notes.txt")));
}

}  // namespace
}  // namespace pagelark
