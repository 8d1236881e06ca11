#pragma once
// The cropping algorithms of the margin, page-number and inter-panel crops.
//
// All three work on an ink mask: the page as BT.601 gray (inverted on black-background pages),
// stretched with a 1 % cutoff, blurred with a 3x3 box and thresholded, so that white and black
// pages crop alike.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "image/image.hpp"

namespace pagelark::image::cropping {

// 240 - 64 x power: the highest processed gray value that still counts as ink.
[[nodiscard]] double threshold_from_power(double power);

// The processed gray page (steps 1-4 of the ink mask): gray, inverted unless the background is
// "white", 1 % cutoff autocontrast, 3x3 box blur repeating the edge pixels.
[[nodiscard]] Image processed_gray(const Image& page, const std::string& background);
// 255 where the processed gray value is at most `threshold`, 0 elsewhere.
[[nodiscard]] Image ink_mask(const Image& processed, double threshold);

// Groups ascending values into (first, last) runs whose neighbours are at most max_dist apart.
[[nodiscard]] std::vector<std::pair<int, int>> group_close_values(const std::vector<int>& values,
                                                                  double max_dist);

// Clears each 2 % edge strip (top, bottom, left, right, in this order) whose ink share is above
// 0 and below 0.02.
void ignore_pixels_near_edge(Image& mask);

// A row group or merged box: inclusive ends.
struct Group {
  int x0 = 0;
  int x1 = 0;
  int y0 = 0;
  int y1 = 0;
  bool operator==(const Group&) const = default;
};
[[nodiscard]] bool box_intersect(const Group& b1, const Group& b2, std::pair<double, double> d);
[[nodiscard]] std::vector<Group> merge_boxes(std::vector<Group> groups,
                                             std::pair<double, double> d);

[[nodiscard]] std::optional<Box> get_bbox_crop_margin(const Image& page, double power,
                                                      const std::string& background);
// The margin box, less a lone small mark (a page number) at the bottom of the content.
//
// When the content ends within the top 2.5 % of the page, the examined strip would start above
// the page: its rows above row 0 are taken as blank paper (no ink), so the strip keeps its
// height and its row numbering and only its rows inside the page can hold marks.
[[nodiscard]] std::optional<Box> get_bbox_crop_margin_page_number(const Image& page, double power,
                                                                  const std::string& background);

// The (first, last-exclusive) index ranges removed from each empty band of mask rows
// (`horizontal`) or columns: bands touching the outer 1 % are kept whole, the others keep
// keep / 2 of their length at each side.
[[nodiscard]] std::vector<std::pair<int, int>> empty_sections(const Image& mask, double keep,
                                                              bool horizontal);
// direction: "horizontal", "vertical" or "both".
[[nodiscard]] Image crop_empty_inter_panel(const Image& page, const std::string& direction,
                                           double keep, const std::string& background);

// A box with fractional edges, as the clamp and `preservemargin` leave it.
struct CropBox {
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;
};
// Clamps the box to at most 10 % per side and gives back `preservemargin` percent of each cut.
[[nodiscard]] CropBox clamp_box(const Box& box, int width, int height, int preservemargin);
// The page cut to the box (edges rounded half to even) when the box keeps at least `minimum` of
// the page's area; nothing otherwise.
[[nodiscard]] std::optional<Image> crop_if_large_enough(const Image& page, const CropBox& box,
                                                        double minimum);

}  // namespace pagelark::image::cropping
