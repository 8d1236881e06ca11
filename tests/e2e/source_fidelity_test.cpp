// Sources from outside, as people have them: phone photos with an EXIF orientation. No page may
// be lost, turned or mirrored without a word.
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

}  // namespace
}  // namespace pagelark
