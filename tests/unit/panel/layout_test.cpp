#include "panel/layout.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

namespace pagelark::panel {
namespace {

using image::Image;
using image::Mode;

TEST(PanelLayout, StripAndPageHeightFollowWidthAndScreen) {
  struct Case {
    int image_width;
    int screen_width;
    int screen_height;
    ScanGeometry geometry;
    int page_rows;
  };
  const Case cases[] = {
      {800, 1072, 1448, {40, 10, 5}, 1080},
      {850, 1072, 1448, {42, 10, 5}, 1148},
      // Wider screens than the reference take the reference's share: taller cuts.
      {2000, 1860, 2480, {100, 26, 13}, 2480},
      // Narrow screens: the screen width bounds the share.
      {700, 758, 1024, {35, 8, 4}, 945},
      {600, 758, 1024, {30, 8, 4}, 810},
      // Narrower than 80 pixels: the strip keeps two rows so that the scan moves on.
      {60, 1072, 1448, {3, 2, 1}, 81},
      {1, 1072, 1448, {0, 2, 1}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.image_width);
    EXPECT_EQ(scan_geometry(c.image_width), c.geometry);
    EXPECT_EQ(page_height(c.image_width, c.screen_width, c.screen_height), c.page_rows);
  }
}

TEST(PanelLayout, EdgeMapKeepsBorderGrayAndThresholdsAtSix) {
  // A white field: the unfiltered border is above the threshold, the inside has no edge.
  const Image white = edge_map(Image(5, 5, Mode::L, 255));
  EXPECT_EQ(white.mode, Mode::Bilevel);
  EXPECT_EQ(white.at(0, 0), 255);
  EXPECT_EQ(white.at(4, 2), 255);
  EXPECT_EQ(white.at(2, 2), 0);
  EXPECT_EQ(edge_map(Image(5, 5, Mode::L, 0)).at(0, 0), 0);

  // One darker neighbour: 8 x 100 - 7 x 100 - 94 = 6 is no edge, - 93 gives 7, an edge.
  for (const auto& [neighbour, expected] : {std::pair{94, 0}, std::pair{93, 255}}) {
    Image gray(5, 5, Mode::L, 100);
    gray.row(1)[1] = static_cast<std::uint8_t>(neighbour);
    EXPECT_EQ(edge_map(gray).at(2, 2), expected) << neighbour;
  }
}

TEST(PanelLayout, SolidMeansOneValueEverywhere) {
  EXPECT_TRUE(detectSolid(Image(4, 2, Mode::Bilevel, 0)));
  EXPECT_TRUE(detectSolid(Image(4, 2, Mode::Bilevel, 255)));
  Image mixed(4, 2, Mode::Bilevel, 0);
  mixed.row(1)[3] = 255;
  EXPECT_FALSE(detectSolid(mixed));
}

// An edge map 800 wide whose rows in each band hold one edge pixel in the middle.
Image edges_with_bands(int height, const std::vector<Panel>& bands, bool full_rows = false) {
  Image edges(800, height, Mode::Bilevel, 0);
  for (const Panel& band : bands) {
    for (int y = band.top; y < band.bottom; ++y) {
      if (full_rows) {
        std::fill(edges.row(y), edges.row(y) + 800, 255);
      } else {
        edges.row(y)[400] = 255;
      }
    }
  }
  return edges;
}

TEST(PanelLayout, GapScanFindsPanelsBetweenSolidStrips) {
  const ScanGeometry g = scan_geometry(800);  // vp 10, step 5
  struct Case {
    const char* what;
    std::vector<Panel> bands;
    std::vector<Panel> panels;
    bool full_rows = false;
  };
  const Case cases[] = {
      // Panels open at the first strip that touches them and close at the first clear strip.
      {"two panels", {{100, 600}, {803, 2000}}, {{95, 600}, {795, 2000}}},
      // Edge rows in the margin columns do not count.
      {"noise at the top is dropped", {{0, 12}, {300, 400}}, {{295, 400}}},
      {"a panel at the top long enough stays", {{0, 25}}, {{0, 25}}},
      {"a panel running off the bottom closes there", {{2900, 3000}}, {{2895, 3000}}},
      // All edge everywhere is as solid as no edge at all.
      {"full-edge rows are solid", {{1000, 1500}}, {{995, 1000}, {1495, 1500}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto found = find_panels(edges_with_bands(3000, c.bands, c.full_rows), g);
    ASSERT_EQ(found.size(), c.panels.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i].top, c.panels[i].top) << i;
      EXPECT_EQ(found[i].bottom, c.panels[i].bottom) << i;
    }
  }
  // Edges only in the left and right margins are no panel.
  Image margins(800, 1000, Mode::Bilevel, 0);
  for (int y = 0; y < 1000; ++y) margins.row(y)[10] = margins.row(y)[790] = 255;
  EXPECT_TRUE(find_panels(margins, g).empty());
}

TEST(PanelLayout, NarrowImagesScanWithoutStalling) {
  Image edges(40, 500, Mode::Bilevel, 0);
  for (int y = 100; y < 300; ++y) edges.row(y)[20] = 255;
  const auto panels = find_panels(edges, scan_geometry(40));
  ASSERT_EQ(panels.size(), 1U);
  EXPECT_EQ(panels[0], (Panel{99, 300}));
}

TEST(PanelLayout, TallPanelsAreCutIntoOverlappingPages) {
  constexpr int P = 1000;
  struct Case {
    int height;
    std::vector<Panel> pieces;
  };
  const Case cases[] = {
      {1400, {{100, 1500}}},
      {1500, {{100, 1600}}},
      {1800, {{100, 1100}, {900, 1900}}},
      {2000, {{100, 1100}, {1100, 2100}}},
      // n = 4 pieces, d = 3500 // 4 = 875.
      {3500, {{100, 1100}, {975, 1975}, {1850, 2850}, {2600, 3600}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.height);
    EXPECT_EQ(cut_panels({{100, 100 + c.height}}, P), c.pieces);
  }
}

TEST(PanelLayout, PagesFillWhilePiecesAreShorterThanTheRoomLeft) {
  constexpr int P = 1000;
  struct Case {
    const char* what;
    std::vector<int> heights;
    std::vector<std::vector<int>> pages;
  };
  const Case cases[] = {
      {"small pieces share", {400, 300, 200}, {{400, 300, 200}}},
      {"room left equal is not enough", {400, 600}, {{400}, {600}}},
      {"the page never grows past P", {400, 400, 300}, {{400, 400}, {300}}},
      {"a tall piece stands alone", {200, 1400, 100}, {{200}, {1400}, {100}}},
      {"a piece of P stands alone", {1000, 1000, 50}, {{1000}, {1000}, {50}}},
      {"nothing", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Panel> pieces;
    int y = 0;
    for (const int h : c.heights) {
      pieces.push_back({y, y + h});
      y += h + 10;
    }
    std::vector<std::vector<int>> pages;
    for (const auto& page : fill_pages(pieces, P)) {
      pages.emplace_back();
      for (const Panel& piece : page) pages.back().push_back(piece.height());
    }
    EXPECT_EQ(pages, c.pages);
  }
}

TEST(PanelLayout, MostFrequentWidthPrefersTheWiderOnTies) {
  EXPECT_EQ(most_frequent_width({800, 800, 720}), 800);
  EXPECT_EQ(most_frequent_width({720, 800, 720}), 720);
  EXPECT_EQ(most_frequent_width({720, 800}), 800);
  EXPECT_EQ(most_frequent_width({800, 720, 690, 690, 720}), 720);
}

TEST(PanelLayout, DebugPictureTintsPiecesAndOutlinesThem) {
  const Image gray(10, 40, Mode::RGB, 200);
  const Image out = debug_picture(gray, {{{5, 15}}, {{20, 30}}});
  EXPECT_EQ(out.at(4, 0, 0), 200);  // outside every piece
  EXPECT_EQ(out.at(4, 17, 1), 200);
  // Outline: first and last row and the side columns, opaque blue.
  for (const auto& [x, y] :
       {std::pair{4, 5}, std::pair{4, 14}, std::pair{0, 10}, std::pair{9, 25}}) {
    EXPECT_EQ(out.at(x, y, 0), 0);
    EXPECT_EQ(out.at(x, y, 1), 0);
    EXPECT_EQ(out.at(x, y, 2), 255);
  }
  // Inside: green at half strength over the picture.
  EXPECT_EQ(out.at(4, 10, 0), 100);
  EXPECT_EQ(out.at(4, 10, 1), 228);
  EXPECT_EQ(out.at(4, 10, 2), 100);
}

}  // namespace
}  // namespace pagelark::panel
