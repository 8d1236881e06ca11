#include "convert/spread_marks.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/fs.hpp"
#include "image/codecs.hpp"
#include "image/write_atomically.hpp"
#include "options/check_options.hpp"
#include "options/option_table.hpp"
#include "support/temp_dir.hpp"

namespace pagelark {
namespace {

namespace fs = std::filesystem;
using image::Image;
using image::Mode;
using ::testing::ElementsAre;

TEST(SpreadCandidates, EverySecondPageFromTheFirstOrAfterACover) {
  struct Case {
    std::string source;
    bool shift;
    std::vector<int> expected;
  };
  for (const Case& c :
       {Case{"book.cbz", false, {0, 2, 4, 6, 8}}, Case{"book.cbz", true, {1, 3, 5, 7}},
        Case{"Book.PDF", false, {1, 3, 5, 7}}, Case{"book.pdf", true, {0, 2, 4, 6, 8}},
        Case{"book.epub", false, {1, 3, 5, 7}}, Case{"folder", false, {0, 2, 4, 6, 8}}}) {
    SCOPED_TRACE(c.source + (c.shift ? " shifted" : ""));
    EXPECT_EQ(spread_candidates(10, c.source, c.shift), c.expected);
  }
  EXPECT_THAT(spread_candidates(3, "book.cbz", false), ElementsAre(0));
  EXPECT_TRUE(spread_candidates(1, "book.cbz", false).empty());
  EXPECT_TRUE(spread_candidates(2, "book.pdf", false).empty());
  EXPECT_TRUE(spread_candidates(0, "book.cbz", true).empty());
}

// A white page with black lines across its whole width, and a plain white margin of `margin`
// columns on the left or right (the side the page's gutter is on).
Image lined_page(int width, int height, int margin, bool margin_left, std::uint8_t shade = 0) {
  Image page(width, height, Mode::L, 255);
  for (int y = 10; y < height; y += 20) {
    for (int x = 0; x < width; ++x) {
      const bool in_margin = margin_left ? x < margin : x >= width - margin;
      if (!in_margin) page.row(y)[x] = shade;
    }
  }
  return page;
}

TEST(SeamPreview, ShowsTheInnerEdgesSideBySide) {
  // Art runs into the gutter on both pages.
  Image first = lined_page(200, 300, 0, true);
  Image second = lined_page(100, 320, 0, false);
  // Mark the outer fifth of each page so the preview shows which piece went where.
  for (int y = 0; y < 300; ++y) first.row(y)[39] = 0, first.row(y)[40] = 255;
  const auto preview = seam_preview(first, second);
  ASSERT_TRUE(preview.has_value());
  EXPECT_EQ(preview->mode, Mode::Bilevel);
  EXPECT_EQ(preview->width, 20 + 40);  // right fifth of the second, left fifth of the first
  EXPECT_EQ(preview->height, 300);     // as high as the first page
  EXPECT_EQ(preview->at(0, 10), 0);    // the second page's line
  EXPECT_EQ(preview->at(0, 11), 255);
  EXPECT_EQ(preview->at(20 + 39, 11), 0);  // the first page's mark at the far right
}

TEST(SeamPreview, SkipsPairsWithAPlainGutter) {
  const Image art = lined_page(200, 300, 0, true);
  // A white margin covering the tested strip of the first page (1 % to 4 % of its width).
  EXPECT_FALSE(seam_preview(lined_page(200, 300, 10, true), art).has_value());
  // The same on the second page's side (96 % to 99 %).
  EXPECT_FALSE(seam_preview(art, lined_page(200, 300, 10, false)).has_value());
  // Light gray lines turn white in black and white: still a plain gutter.
  EXPECT_FALSE(seam_preview(lined_page(200, 300, 0, true, 200), art).has_value());
  // Pages too narrow for a strip at all are never shown.
  EXPECT_FALSE(seam_preview(Image(20, 30, Mode::L, 0), Image(20, 30, Mode::L, 0)).has_value());
  // Colour pages are judged by their lightness.
  EXPECT_TRUE(seam_preview(image::convert(art, Mode::RGB), art).has_value());
}

TEST(SpreadPreviewName, FourDigitsAtLeastAndBack) {
  EXPECT_EQ(spread_preview_name(4), "label-0004.png");
  EXPECT_EQ(spread_preview_name(10000), "label-10000.png");
  EXPECT_EQ(spread_preview_index("label-0004.png"), 4);
  EXPECT_EQ(spread_preview_index("label-10000.png"), 10000);
  for (const std::string other : {"label-.png", "label-12a.png", "page-0004.png", "label-0004",
                                  "label--1.png", "label-99999999999.png"}) {
    EXPECT_EQ(spread_preview_index(other), std::nullopt) << other;
  }
}

TEST(SpreadPages, ListsTheFlattenedPagesInTheDriversOrder) {
  testing::TempDir dir;
  const fs::path source = dir.path() / "Book";
  fs::create_directories(source / "Chapter 10");
  fs::create_directories(source / "Chapter 2");
  // Each page's width tells which it is.
  const auto page = [](const fs::path& path, int width) {
    image::write_atomically(path, image::encode_png(Image(width, 40, Mode::L, 128)));
  };
  page(source / "Chapter 10" / "1.png", 33);
  page(source / "Chapter 2" / "10.png", 32);
  page(source / "Chapter 2" / "9.png", 31);
  page(source / "cover.png", 30);
  dir.write("Book/notes.txt", "not a page");
  dir.write("Book/ComicInfo.xml", "<ComicInfo/>");

  ConversionContext context;
  context.options = checkOptions(default_options());
  context.options.tempdir = true;  // work folders beside the source, inside this test's folder
  const SpreadPages prepared = prepare_spread_pages(source.string(), context);
  EXPECT_EQ(prepared.workdir.parent_path(), dir.path());
  ASSERT_EQ(prepared.pages.size(), 4U);
  // The cover first, then chapter 2 in page order, then chapter 10.
  std::vector<int> widths;
  for (const fs::path& file : prepared.pages) {
    EXPECT_EQ(file.parent_path(), prepared.workdir / "OEBPS" / "Images");
    widths.push_back(image::read_image(file).width);
  }
  EXPECT_THAT(widths, ElementsAre(30, 31, 32, 33));
  remove_quietly(prepared.workdir);
  EXPECT_TRUE(fs::is_regular_file(source / "cover.png"));  // the source is untouched
}

}  // namespace
}  // namespace pagelark
