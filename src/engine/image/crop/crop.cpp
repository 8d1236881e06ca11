/*
 * Finds where a page's ink lies and cuts away what surrounds it: margins, a page number at the
 * foot, empty bands between panels. Each search starts from `processed_gray`, which makes ink dark
 * on light paper whatever the background, and `ink_mask`, which marks pixels at or below a
 * threshold with 255. The margin searches also clean the mask's edges and return a box, which
 * `clamp_box` and then `crop_if_large_enough` turn into a crop. The panel search deletes rows and
 * columns directly.
 */
#include "image/crop/crop.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace pagelark::image::cropping {
namespace {

// Page-number search constants (fractions of the page width, height).
constexpr std::pair<double, double> MAX_SHAPE_SIZE_TOLERATED_SIZE{0.045, 0.02};
constexpr std::pair<double, double> MIN_SHAPE_SIZE_TOLERATED_SIZE{0.003, 0.006};
// The height of the strip searched for a page number, 2.5 % of the page: 37 rows of 1500.
constexpr double WINDOW_H_SIZE = 0.02 * 1.25;
constexpr std::pair<double, double> MAX_DIST_SIZE{0.01, 0.002};
constexpr double EDGE_STRIP = 0.02;
constexpr double EDGE_MAX_SHARE = 0.02;

// Stretches the histogram after trimming 1 % of the pixel count at each end.
void autocontrast_cutoff(Image& gray) {
  std::array<std::uint64_t, 256> h{};
  for (auto v : gray.pixels) ++h[v];
  const std::uint64_t n = gray.pixels.size();
  // Integer division: 1000 pixels lose 10 at each end, and fewer than 100 lose none. Only the
  // histogram is trimmed here, so that a few extreme pixels do not set the range.
  const std::uint64_t cut = n / 100;
  std::uint64_t left = cut;
  for (int i = 0; i < 256 && left > 0; ++i) {
    const auto take = std::min(h[i], left);
    h[i] -= take;
    left -= take;
  }
  left = cut;
  for (int i = 255; i >= 0 && left > 0; --i) {
    const auto take = std::min(h[i], left);
    h[i] -= take;
    left -= take;
  }
  if (const auto table = stretch_table(h)) apply_table(gray, *table);
}

// 3x3 mean, rounded, with the nearest edge pixel repeated beyond the page.
Image blur_repeat_edges(const Image& gray) {
  const int w = gray.width;
  const int h = gray.height;
  // Three pixels add up to at most 765, too much for a byte. Summing rows first leaves only three
  // additions per pixel for the vertical pass.
  std::vector<std::uint16_t> rowsum(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* r = gray.row(y);
    std::uint16_t* out = rowsum.data() + static_cast<std::size_t>(y) * w;
    for (int x = 0; x < w; ++x) {
      const int xl = x > 0 ? x - 1 : 0;
      const int xr = x + 1 < w ? x + 1 : w - 1;
      out[x] = static_cast<std::uint16_t>(r[xl] + r[x] + r[xr]);
    }
  }
  Image out(w, h, Mode::L);
  for (int y = 0; y < h; ++y) {
    const std::uint16_t* up = rowsum.data() + static_cast<std::size_t>(y > 0 ? y - 1 : 0) * w;
    const std::uint16_t* mid = rowsum.data() + static_cast<std::size_t>(y) * w;
    const std::uint16_t* down =
        rowsum.data() + static_cast<std::size_t>(y + 1 < h ? y + 1 : h - 1) * w;
    std::uint8_t* o = out.row(y);
    // Adding 4 before dividing by 9 rounds to nearest: a sum of 13 gives 1, a sum of 14 gives 2.
    for (int x = 0; x < w; ++x)
      o[x] = static_cast<std::uint8_t>((up[x] + mid[x] + down[x] + 4) / 9);
  }
  return out;
}

// The bounding box of the mask's ink inside rows [0, rows).
std::optional<Box> mask_bbox(const Image& mask, int rows) {
  // Starts inside out, so the first inked row sets every side. Right and bottom are exclusive.
  Box b{mask.width, mask.height, 0, 0};
  bool any = false;
  // The page-number search computes its row limit by subtraction, which can fall below zero.
  rows = std::clamp(rows, 0, mask.height);
  for (int y = 0; y < rows; ++y) {
    const std::uint8_t* r = mask.row(y);
    int first = -1;
    int last = -1;
    for (int x = 0; x < mask.width; ++x) {
      if (r[x] != 0) {
        if (first < 0) first = x;
        last = x;
      }
    }
    if (first < 0) continue;
    any = true;
    b.left = std::min(b.left, first);
    b.right = std::max(b.right, last + 1);
    b.top = std::min(b.top, y);
    b.bottom = y + 1;
  }
  if (!any) return std::nullopt;
  return b;
}

// `processed_out` receives the gray page as it was before edge cleaning, so ink erased from the
// mask can still be seen there.
Image cleaned_mask(const Image& page, double power, const std::string& background,
                   Image* processed_out) {
  Image processed = processed_gray(page, background);
  Image mask = ink_mask(processed, threshold_from_power(power));
  ignore_pixels_near_edge(mask);
  if (processed_out != nullptr) *processed_out = std::move(processed);
  return mask;
}

// Deletes the index ranges (sorted, disjoint) from rows or columns of the image.
Image delete_ranges(const Image& img, const std::vector<std::pair<int, int>>& ranges, bool rows) {
  // Ranges are half-open: (a, b) removes a to b - 1. Parts beyond the image are ignored.
  if (ranges.empty()) return img;
  const int n = rows ? img.height : img.width;
  std::vector<char> keep(n, 1);
  for (auto [a, b] : ranges) {
    for (int i = std::max(a, 0); i < std::min(b, n); ++i) keep[i] = 0;
  }
  const int kept = static_cast<int>(std::count(keep.begin(), keep.end(), 1));
  const int ch = img.channels();
  Image out = rows ? Image(img.width, kept, img.mode) : Image(kept, img.height, img.mode);
  // The pixels are copied raw, so a palette image needs its palette to keep its colours.
  out.palette = img.palette;
  if (rows) {
    int oy = 0;
    for (int y = 0; y < img.height; ++y) {
      if (!keep[y]) continue;
      std::copy_n(img.row(y), img.stride(), out.row(oy++));
    }
  } else {
    for (int y = 0; y < img.height; ++y) {
      const std::uint8_t* src = img.row(y);
      std::uint8_t* dst = out.row(y);
      for (int x = 0; x < img.width; ++x) {
        if (!keep[x]) continue;
        dst = std::copy_n(src + static_cast<std::size_t>(x) * ch, ch, dst);
      }
    }
  }
  return out;
}

}  // namespace

// More power means a lower threshold, so only darker pixels count as ink: power 0 gives 240, power
// 1 gives 176.
double threshold_from_power(double power) { return 240.0 - 64.0 * power; }

Image processed_gray(const Image& page, const std::string& background) {
  Image gray = convert(page, Mode::L);
  // Any background but "white" is inverted, so later steps can take ink to be dark.
  if (background != "white") {
    for (auto& v : gray.pixels) v = static_cast<std::uint8_t>(255 - v);
  }
  if (gray.empty()) return gray;
  autocontrast_cutoff(gray);
  // The blur weakens lone specks: a single black pixel on white paper becomes 227, which is no ink
  // at power 1 (176) but still is at power 0 (240).
  return blur_repeat_edges(gray);
}

Image ink_mask(const Image& processed, double threshold) {
  Image mask(processed.width, processed.height, Mode::L);
  for (std::size_t i = 0; i < processed.pixels.size(); ++i) {
    mask.pixels[i] = processed.pixels[i] <= threshold ? 255 : 0;
  }
  return mask;
}

// Expects ascending values. Both ends of a group are inclusive: {1, 2, 5, 6, 9} with distance 1
// gives (1,2), (5,6), (9,9).
std::vector<std::pair<int, int>> group_close_values(const std::vector<int>& values,
                                                    double max_dist) {
  std::vector<std::pair<int, int>> groups;
  for (int v : values) {
    if (!groups.empty() && v - groups.back().second <= max_dist) {
      groups.back().second = v;
    } else {
      groups.emplace_back(v, v);
    }
  }
  return groups;
}

// Erases sparse ink, such as dust or scan marks, from the outer 2 % on each side. On a 1000x1500
// page the top strip has 30 rows, 30000 pixels, and is wiped if fewer than 600 are ink. A fuller
// strip is kept whole, since it probably holds artwork. Strips are handled in turn, so corners
// wiped by one count as blank for the next.
void ignore_pixels_near_edge(Image& mask) {
  const int w = mask.width;
  const int h = mask.height;
  const int eh = static_cast<int>(h * EDGE_STRIP);
  const int ew = static_cast<int>(w * EDGE_STRIP);
  const Box strips[] = {{0, 0, w, eh},
                        {0, static_cast<int>(h * (1 - EDGE_STRIP)), w, h},
                        {0, 0, ew, h},
                        {static_cast<int>(w * (1 - EDGE_STRIP)), 0, w, h}};
  for (const Box& s : strips) {
    // Below 50 pixels a side's strip rounds down to nothing, and its area would be a zero divisor.
    if (s.width() <= 0 || s.height() <= 0) continue;
    std::uint64_t ink = 0;
    for (int y = s.top; y < s.bottom; ++y) {
      const std::uint8_t* r = mask.row(y);
      for (int x = s.left; x < s.right; ++x) ink += r[x] != 0;
    }
    const double share = static_cast<double>(ink) / static_cast<double>(s.area());
    if (share > 0 && share < EDGE_MAX_SHARE) {
      for (int y = s.top; y < s.bottom; ++y)
        std::fill(mask.row(y) + s.left, mask.row(y) + s.right, 0);
    }
  }
}

// True when the boxes overlap or lie no further apart than `d` on both axes; a gap of exactly that
// distance counts.
bool box_intersect(const Group& b1, const Group& b2, std::pair<double, double> d) {
  const auto [dx, dy] = d;
  return !(b2.x0 - dx > b1.x1 || b2.x1 + dx < b1.x0 || b2.y0 - dy > b1.y1 || b2.y1 + dy < b1.y0);
}

// Joins boxes until no two are within `d` of each other. The result is not in input order, as
// merged boxes go to the end.
std::vector<Group> merge_boxes(std::vector<Group> boxes, std::pair<double, double> d) {
  std::size_t j = 0;
  while (j + 1 < boxes.size()) {
    std::vector<Group> touching;
    std::vector<Group> others;
    for (std::size_t k = j + 1; k < boxes.size(); ++k) {
      (box_intersect(boxes[j], boxes[k], d) ? touching : others).push_back(boxes[k]);
    }
    if (touching.empty()) {
      ++j;
      continue;
    }
    Group merged = boxes[j];
    for (const Group& g : touching) {
      merged.x0 = std::min(merged.x0, g.x0);
      merged.x1 = std::max(merged.x1, g.x1);
      merged.y0 = std::min(merged.y0, g.y0);
      merged.y1 = std::max(merged.y1, g.y1);
    }
    std::vector<Group> next(boxes.begin(), boxes.begin() + static_cast<std::ptrdiff_t>(j));
    next.insert(next.end(), others.begin(), others.end());
    next.push_back(merged);
    boxes = std::move(next);
    // The grown box may now reach boxes already passed over, so the search starts again. It ends
    // because each merge leaves at least one box fewer.
    j = 0;
  }
  return boxes;
}

std::optional<Box> get_bbox_crop_margin(const Image& page, double power,
                                        const std::string& background) {
  const Image mask = cleaned_mask(page, power, background, nullptr);
  return mask_bbox(mask, mask.height);
}

// Looks at the lowest strip of the inked area, gathers its ink into shapes, and if a single small
// shape stands at the bottom, measures the box again without those rows. In all other cases the
// result equals the plain margin box.
std::optional<Box> get_bbox_crop_margin_page_number(const Image& page, double power,
                                                    const std::string& background) {
  Image processed;
  const Image mask = cleaned_mask(page, power, background, &processed);
  const auto bbox = mask_bbox(mask, mask.height);
  if (!bbox) return std::nullopt;
  const int W = page.width;
  const int H = page.height;
  const double t = threshold_from_power(power);
  const int h_w = static_cast<int>(H * WINDOW_H_SIZE);
  const int strip_top = bbox->bottom - h_w;

  std::vector<Group> groups;
  std::vector<int> cols;
  for (int i = 0; i < h_w; ++i) {
    const int y = strip_top + i;
    if (y < 0) continue;  // above the page: blank paper
    const std::uint8_t* r = processed.row(y);
    cols.clear();
    for (int x = bbox->left; x < bbox->right; ++x) {
      // Columns count from the box's left edge; only widths and distances are used later, so the
      // offset never has to be added back.
      if (r[x] <= t) cols.push_back(x - bbox->left);
    }
    // Each run of ink in a row becomes a box one row high, which merge_boxes then joins with its
    // neighbours into whole shapes.
    for (auto [a, b] : group_close_values(cols, W * MAX_DIST_SIZE.first)) {
      groups.push_back({a, b, i, i});
    }
  }
  auto merged = merge_boxes(std::move(groups), {W * MAX_DIST_SIZE.first, H * MAX_DIST_SIZE.second});
  std::vector<Group> kept;
  for (const Group& g : merged) {
    if (g.x1 - g.x0 >= W * MIN_SHAPE_SIZE_TOLERATED_SIZE.first &&
        g.y1 - g.y0 >= H * MIN_SHAPE_SIZE_TOLERATED_SIZE.second) {
      kept.push_back(g);
    }
  }
  int m = 0;
  bool any_lowest = false;
  for (const Group& g : kept) {
    // `m` is the highest top among shapes that reach the strip's last row. Shapes ending above it
    // are not level with the bottom line and drop out as candidates; if none reaches that row, `m`
    // stays 0 and all remain.
    if (g.y1 == h_w - 1) {
      m = any_lowest ? std::min(m, g.y0) : g.y0;
      any_lowest = true;
    }
  }
  std::vector<Group> candidates;
  for (const Group& g : kept) {
    if (g.y1 >= m) candidates.push_back(g);
  }
  int rows = H;
  // Two or more candidates suggest text or artwork, so nothing is cut. A lone one may span 45
  // columns and 30 rows on a 1000x1500 page; the floor of 3 keeps the height limit usable on tiny
  // pages.
  if (candidates.size() == 1) {
    const Group& c = candidates.front();
    if (c.x1 - c.x0 <= W * MAX_SHAPE_SIZE_TOLERATED_SIZE.first &&
        c.y1 - c.y0 <= std::max(H * MAX_SHAPE_SIZE_TOLERATED_SIZE.second, 3.0)) {
      // Ends one row above the shape. With the box's bottom at 1450, a strip of 37 rows and c.y0 =
      // 15, the shape starts at row 1428 and the limit is 1427.
      rows = bbox->bottom - (h_w - c.y0 + 1);
    }
  }
  return mask_bbox(mask, rows);
}

// Returns half-open ranges to delete, leaving the share `keep` of each gap. With 0.04, empty rows
// 100 to 199 give (101, 197), so 96 rows go and 4 stay.
std::vector<std::pair<int, int>> empty_sections(const Image& mask, double keep, bool horizontal) {
  const int n = horizontal ? mask.height : mask.width;
  std::vector<char> has_ink(n, 0);
  for (int y = 0; y < mask.height; ++y) {
    const std::uint8_t* r = mask.row(y);
    for (int x = 0; x < mask.width; ++x) {
      if (r[x] != 0) {
        if (horizontal) {
          has_ink[y] = 1;
          // One inked pixel settles a row, whereas columns need the whole row scanned.
          break;
        }
        has_ink[x] = 1;
      }
    }
  }
  std::vector<int> empty;
  for (int i = 0; i < n; ++i) {
    if (!has_ink[i]) empty.push_back(i);
  }
  std::vector<std::pair<int, int>> out;
  const double side = keep / 2;
  for (auto [first, last] : group_close_values(empty, 1)) {
    // Gaps reaching into the outer 1 % are page margins rather than space between panels, and
    // stay.
    if (!(last < 0.99 * n && first > 0.01 * n)) continue;
    const int a = static_cast<int>(first + side * (last - first));
    const int b = static_cast<int>(last - side * (last - first));
    if (b > a) out.emplace_back(a, b);
  }
  return out;
}

Image crop_empty_inter_panel(const Image& page, const std::string& direction, double keep,
                             const std::string& background) {
  if (page.empty()) return page;
  // Measured once on the untouched page. Deleting rows does not shift columns, so the mask still
  // fits for the second pass.
  const Image mask = ink_mask(processed_gray(page, background), threshold_from_power(1.0));
  Image out = page;
  if (direction == "horizontal" || direction == "both") {
    out = delete_ranges(out, empty_sections(mask, keep, true), true);
  }
  if (direction == "vertical" || direction == "both") {
    out = delete_ranges(out, empty_sections(mask, keep, false), false);
  }
  return out;
}

// Limits a crop to 10 % of the page per side, then gives back `preservemargin` percent of what
// would be cut. At width 1000, a box from 150 to 850 becomes 100 to 900, and with 50 percent
// preserved 50 to 950.
CropBox clamp_box(const Box& box, int width, int height, int preservemargin) {
  CropBox b{std::min(0.1 * width, static_cast<double>(box.left)),
            std::min(0.1 * height, static_cast<double>(box.top)),
            std::max(0.9 * width, static_cast<double>(box.right)),
            std::max(0.9 * height, static_cast<double>(box.bottom))};
  if (preservemargin != 0) {
    const double r = 1.0 - preservemargin / 100.0;
    b.left *= r;
    b.top *= r;
    b.right += (width - b.right) * (1 - r);
    b.bottom += (height - b.bottom) * (1 - r);
  }
  return b;
}

// An empty result tells the caller to keep its page. A box of 900x1350 on a 1000x1500 page keeps
// 0.81 of the area, so it passes a minimum of 0.8.
std::optional<Image> crop_if_large_enough(const Image& page, const CropBox& box, double minimum) {
  if (page.empty()) return std::nullopt;
  const double area = (box.right - box.left) * (box.bottom - box.top);
  const double ratio = area / (static_cast<double>(page.width) * page.height);
  if (!(ratio >= minimum)) return std::nullopt;
  const Box r{static_cast<int>(std::nearbyint(box.left)), static_cast<int>(std::nearbyint(box.top)),
              static_cast<int>(std::nearbyint(box.right)),
              static_cast<int>(std::nearbyint(box.bottom))};
  return image::crop(page, r);
}

}  // namespace pagelark::image::cropping
