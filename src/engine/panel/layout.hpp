#pragma once
// The decisions of the webtoon panel splitter, kept apart from files and pixels' origins so that
// each can be checked on its own: where the gaps between panels are, how tall a page is, how tall
// panels are cut and how pieces are gathered into pages.
#include <cstdint>
#include <vector>

#include "image/image.hpp"

namespace pagelark::panel {

inline constexpr int MAX_MERGED_HEIGHT = 524288;
inline constexpr std::uint64_t MAX_SPLIT_PIXELS = 1'000'000'000;
inline constexpr int EDGE_THRESHOLD = 6;
inline constexpr int REFERENCE_WIDTH = 1072;
// Pages this short are scraps left between cuts, not content.
inline constexpr int MAX_DROPPED_PAGE_ROWS = 15;

// A run of source rows: [top, bottom).
struct Panel {
  int top = 0;
  int bottom = 0;
  [[nodiscard]] int height() const { return bottom - top; }
  bool operator==(const Panel&) const = default;
};

// The gap scan's strip: hp columns are left out at each side, the strip is vp rows high and
// moves down by step rows.
struct ScanGeometry {
  int hp = 0;
  int vp = 0;
  int step = 0;
  bool operator==(const ScanGeometry&) const = default;
};

// For an image `width` pixels wide. Images narrower than 80 pixels would get a strip of no
// height that never moves; their strip is kept at two rows.
[[nodiscard]] ScanGeometry scan_geometry(int width);

// The page height in source rows for an image `image_width` wide on a screen of
// screen_width x screen_height. Both screen sizes must be above 0.
[[nodiscard]] int page_height(int image_width, int screen_width, int screen_height);

// The bilevel edge map of an 8-bit gray image: the 3x3 edge kernel (border rows and columns keep
// their gray values), then 255 where the result is above the threshold, 0 elsewhere.
[[nodiscard]] image::Image edge_map(const image::Image& gray);

// True when every pixel of the bilevel strip has the same value.
[[nodiscard]] bool detectSolid(const image::Image& strip);

// The panels of an edge map: runs of rows between solid strips. A panel opened near the top and
// shorter than two strips is noise and is dropped.
[[nodiscard]] std::vector<Panel> find_panels(const image::Image& edges,
                                             const ScanGeometry& geometry);

// Cuts panels taller than 1.5 pages into overlapping pieces one page high.
[[nodiscard]] std::vector<Panel> cut_panels(const std::vector<Panel>& panels, int page_rows);

// Gathers pieces in order into pages of at most `page_rows` rows; a piece joins the current page
// only while it is strictly shorter than the room left.
[[nodiscard]] std::vector<std::vector<Panel>> fill_pages(const std::vector<Panel>& pieces,
                                                         int page_rows);

// The width most images of a merged directory have; among equally frequent widths the widest
// wins, so no page loses detail to downscaling.
[[nodiscard]] int most_frequent_width(const std::vector<int>& widths);

// The picture with every piece's full-width band tinted green and outlined in blue.
[[nodiscard]] image::Image debug_picture(const image::Image& rgb,
                                         const std::vector<std::vector<Panel>>& pages);

}  // namespace pagelark::panel
