#include "image/crop/crop.hpp"

#include <gtest/gtest.h>

#include "image/comic_page.hpp"
#include "options/option_table.hpp"
#include "options/profiles.hpp"

namespace pagelark::image::cropping {
namespace {

void fill_rect(Image& img, int x0, int y0, int x1, int y1, std::uint8_t v) {
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      for (int c = 0; c < img.channels(); ++c) img.row(y)[x * img.channels() + c] = v;
    }
  }
}

Image white_page(int w, int h) { return Image(w, h, Mode::L, 255); }

Image inverted(Image img) {
  for (auto& v : img.pixels) v = static_cast<std::uint8_t>(255 - v);
  return img;
}

ConversionOptions kv_options() {
  ConversionOptions o = default_options();
  o.profile = "KV";
  o.profileData = *lookup_profile("KV");
  return o;
}

Image run_margin_crop(const Image& img, int preservemargin, double minimum,
                      const std::string& background = "white") {
  ConversionOptions o = kv_options();
  o.preservemargin = preservemargin;
  ComicPage page(o, {"N", {"/nowhere", "p.png"}, img, background, background});
  page.cropMargin(1.0, minimum);
  return convert(page.image, Mode::L);
}

TEST(Crop, ThresholdFromPower) {
  EXPECT_EQ(threshold_from_power(1.0), 176);
  EXPECT_EQ(threshold_from_power(2.0), 112);
  EXPECT_EQ(threshold_from_power(0.5), 208);
  EXPECT_EQ(threshold_from_power(3.75), 0);
  // A page of mid-gray ink: above power 3.75 nothing counts as ink, so there is no box.
  Image page = white_page(200, 200);
  fill_rect(page, 50, 50, 150, 150, 0);
  EXPECT_TRUE(get_bbox_crop_margin(page, 1.0, "white").has_value());
  EXPECT_TRUE(get_bbox_crop_margin(page, 3.75, "white").has_value());  // pure black still is
  EXPECT_FALSE(get_bbox_crop_margin(page, 3.8, "white").has_value());
  EXPECT_FALSE(get_bbox_crop_margin(white_page(50, 50), 1.0, "white").has_value());
}

TEST(Crop, ThresholdSeparatesGrayLevelsByPower) {
  // Background 255, text 0, a gray patch at 150 (kept as 150 by the stretch): ink at power 1
  // (t 176), not at power 2 (t 112).
  Image page = white_page(400, 400);
  fill_rect(page, 150, 150, 250, 250, 0);
  fill_rect(page, 60, 60, 100, 100, 150);
  EXPECT_EQ(get_bbox_crop_margin(page, 1.0, "white")->left, 61);  // blurred edge: 185
  EXPECT_EQ(get_bbox_crop_margin(page, 2.0, "white")->left, 150);
}

TEST(Crop, GroupCloseValues) {
  using G = std::vector<std::pair<int, int>>;
  EXPECT_EQ(group_close_values({}, 1), G{});
  EXPECT_EQ(group_close_values({1, 2, 3, 7, 8, 20}, 1), (G{{1, 3}, {7, 8}, {20, 20}}));
  EXPECT_EQ(group_close_values({1, 3, 5, 9}, 2.5), (G{{1, 5}, {9, 9}}));
  EXPECT_EQ(group_close_values({4}, 0), (G{{4, 4}}));
}

TEST(Crop, BoxIntersectAndMerge) {
  EXPECT_TRUE(box_intersect({0, 10, 0, 0}, {12, 20, 0, 0}, {2, 0}));
  EXPECT_FALSE(box_intersect({0, 10, 0, 0}, {13, 20, 0, 0}, {2, 0}));
  EXPECT_FALSE(box_intersect({0, 10, 0, 0}, {0, 10, 3, 3}, {0, 2}));
  EXPECT_TRUE(box_intersect({0, 10, 0, 0}, {0, 10, 2, 2}, {0, 2}));
  // A chain merges into one box at the end; a far box stays ahead of it.
  const auto merged =
      merge_boxes({{0, 5, 0, 0}, {100, 110, 0, 0}, {6, 9, 1, 1}, {10, 12, 2, 2}}, {1.0, 1.0});
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[0], (Group{100, 110, 0, 0}));
  EXPECT_EQ(merged[1], (Group{0, 12, 0, 2}));
}

TEST(Crop, EdgeSpeckIgnoredBorderLineKept) {
  Image page = white_page(1000, 1000);
  fill_rect(page, 300, 300, 700, 700, 0);
  const auto plain = get_bbox_crop_margin(page, 1.0, "white");
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, (Box{299, 299, 701, 701}));
  Image speck = page;
  fill_rect(speck, 5, 500, 8, 503, 0);  // dust in the left 2 % strip
  EXPECT_EQ(get_bbox_crop_margin(speck, 1.0, "white"), plain);
  Image line = page;
  fill_rect(line, 2, 0, 3, 1000, 0);  // a scan border filling 1/20 of the left strip
  EXPECT_EQ(get_bbox_crop_margin(line, 1.0, "white")->left, 1);
  EXPECT_EQ(get_bbox_crop_margin(line, 1.0, "white")->right, 701);
}

TEST(Crop, TenPercentClampPreserveMarginAndMinimum) {
  Image page = white_page(1000, 800);
  fill_rect(page, 300, 300, 700, 500, 0);
  const Image cropped = run_margin_crop(page, 0, 0.0);
  EXPECT_EQ(cropped.width, 800);
  EXPECT_EQ(cropped.height, 640);
  EXPECT_EQ(run_margin_crop(page, 100, 0.0), page);
  const Image half = run_margin_crop(page, 50, 0.0);
  EXPECT_EQ(half.width, 900);
  EXPECT_EQ(half.height, 720);
  EXPECT_EQ(run_margin_crop(page, 0, 0.8), page);  // would keep 64 %
  EXPECT_EQ(run_margin_crop(page, 0, 0.64).width, 800);
  const auto box = clamp_box({300, 300, 700, 500}, 1000, 800, 50);
  EXPECT_DOUBLE_EQ(box.left, 50);
  EXPECT_DOUBLE_EQ(box.right, 950);
}

TEST(Crop, BlackBackgroundCropsLikeWhite) {
  Image page = white_page(600, 500);
  fill_rect(page, 100, 120, 450, 400, 0);
  fill_rect(page, 200, 200, 300, 300, 255);
  const auto white = get_bbox_crop_margin(page, 1.0, "white");
  const auto black = get_bbox_crop_margin(inverted(page), 1.0, "black");
  ASSERT_TRUE(white);
  EXPECT_EQ(white, black);
  EXPECT_EQ(run_margin_crop(inverted(page), 0, 0.0, "black"),
            inverted(run_margin_crop(page, 0, 0.0)));
}

TEST(Crop, LonePageNumberIsCutTwoMarksStay) {
  Image page = white_page(1000, 1600);
  fill_rect(page, 100, 100, 900, 1300, 0);
  Image one = page;
  fill_rect(one, 490, 1400, 510, 1420, 0);
  const auto margin = get_bbox_crop_margin(one, 1.0, "white");
  const auto number = get_bbox_crop_margin_page_number(one, 1.0, "white");
  EXPECT_EQ(margin->bottom, 1421);
  EXPECT_EQ(number->bottom, 1301);
  EXPECT_EQ(number->left, 99);
  Image two = one;
  fill_rect(two, 200, 1400, 220, 1420, 0);
  EXPECT_EQ(get_bbox_crop_margin_page_number(two, 1.0, "white")->bottom, 1421);
  // A mark too wide for a page number stays.
  Image wide = page;
  fill_rect(wide, 400, 1400, 600, 1420, 0);
  EXPECT_EQ(get_bbox_crop_margin_page_number(wide, 1.0, "white")->bottom, 1421);
  // Without any mark the page-number box is the margin box.
  EXPECT_EQ(get_bbox_crop_margin_page_number(page, 1.0, "white"),
            get_bbox_crop_margin(page, 1.0, "white"));
}

TEST(Crop, PageNumberStripAboveThePageIsBlankPaper) {
  // Content ends within the top 2.5 % (40 rows) but below the 2 % edge strip.
  Image page = white_page(1000, 1600);
  fill_rect(page, 100, 33, 900, 38, 0);
  const auto box = get_bbox_crop_margin_page_number(page, 1.0, "white");
  ASSERT_TRUE(box);
  EXPECT_EQ(box->bottom, 39);
  EXPECT_EQ(*box, *get_bbox_crop_margin(page, 1.0, "white"));
}

TEST(Crop, InterPanelBandsShrinkEdgesStay) {
  Image mask(50, 1000, Mode::L, 255);
  fill_rect(mask, 0, 400, 50, 500, 0);   // 100 empty rows
  fill_rect(mask, 0, 0, 50, 8, 0);       // touches the top 1 %
  fill_rect(mask, 0, 992, 50, 1000, 0);  // touches the bottom 1 %
  const auto sections = empty_sections(mask, 0.04, true);
  ASSERT_EQ(sections.size(), 1u);
  EXPECT_EQ(sections[0], (std::pair{401, 497}));  // rows 400 and 497-499 remain

  // A page: two panels with a band between them; the band keeps 4 of its rows.
  Image page = white_page(300, 1000);
  fill_rect(page, 20, 50, 280, 399, 0);
  fill_rect(page, 20, 501, 280, 950, 0);  // mask rows 400-499 are empty (blur spreads 1 row)
  const Image h = crop_empty_inter_panel(page, "horizontal", 0.04, "white");
  EXPECT_EQ(h.width, 300);
  EXPECT_EQ(h.height, 1000 - 96);

  // "both": a column band in the middle goes, one touching the right edge stays.
  Image cols = white_page(1000, 300);
  fill_rect(cols, 50, 20, 399, 280, 0);
  fill_rect(cols, 501, 20, 995, 280, 0);
  const Image b = crop_empty_inter_panel(cols, "both", 0.04, "white");
  EXPECT_EQ(b.width, 1000 - 96);
  EXPECT_EQ(b.height, 300);
  const Image v = crop_empty_inter_panel(cols, "vertical", 0.04, "white");
  EXPECT_EQ(v.width, 1000 - 96);
  // Black-background pages use the inverted page.
  EXPECT_EQ(crop_empty_inter_panel(inverted(page), "horizontal", 0.04, "black").height, 904);
}

TEST(Crop, PageOperationsKeepPageMode) {
  Image page(400, 300, Mode::RGB, 255);
  fill_rect(page, 100, 100, 300, 200, 0);
  ConversionOptions o = kv_options();
  ComicPage p(o, {"N", {"/nowhere", "p.png"}, page, "white", "white"});
  p.cropPageNumber(1.0, 0.0);
  EXPECT_EQ(p.image.mode, Mode::RGB);
  EXPECT_EQ(p.image.width, 320);
  EXPECT_EQ(p.image.height, 240);
}

}  // namespace
}  // namespace pagelark::image::cropping
