/*
 * Finds the panels in a tall strip image and distributes them over pages. find_panels() reads an
 * edge image such as edge_map() makes, in strips sized by scan_geometry(), and returns row ranges
 * whose bottom is exclusive. cut_panels() breaks up ranges too tall for the row count that
 * page_height() computes, and fill_pages() groups the pieces in reading order. debug_picture()
 * paints that grouping over the image. The functions share no state; what one needs from another
 * comes in as an argument.
 */
#include "panel/layout.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>

namespace pagelark::panel {

using image::Image;
using image::Mode;

// Width 720 gives hp 36 and vp 9, raised to 10 so that step is exactly half of it, 5, and
// neighbouring strips overlap by half. The minimum of 2 keeps step at 1 or more for tiny images.
ScanGeometry scan_geometry(int width) {
  ScanGeometry g;
  g.hp = width / 20;
  g.vp = width / 80;
  if (g.vp % 2 != 0) ++g.vp;
  g.vp = std::max(g.vp, 2);
  g.step = g.vp / 2;
  return g;
}

// The result is in rows of the image, rounded down. A 500 wide image on a 600 x 800 screen, with
// the reference width at least 600, gives 800 / 600 * 500 = 666. The screen width must not be
// zero.
int page_height(int image_width, int screen_width, int screen_height) {
  const int vw = std::min({REFERENCE_WIDTH, screen_width, image_width});
  const double per_row = screen_width > REFERENCE_WIDTH
                             ? static_cast<double>(screen_height) / REFERENCE_WIDTH
                             : static_cast<double>(screen_height) / screen_width;
  return static_cast<int>(per_row * vw);
}

Image edge_map(const Image& gray) {
  Image edges = image::find_edges(gray.mode == Mode::L ? gray : image::convert(gray, Mode::L));
  // Only the label changes: the image keeps one byte per pixel, which the next line sets to 0 or
  // 255.
  edges.mode = Mode::Bilevel;
  for (auto& v : edges.pixels) v = v > EDGE_THRESHOLD ? 255 : 0;
  return edges;
}

bool detectSolid(const Image& strip) {
  const auto& p = strip.pixels;
  // An empty strip counts as solid; the lambda is not called then, so front() is not read from an
  // empty vector.
  return std::all_of(p.begin(), p.end(), [&](std::uint8_t v) { return v == p.front(); });
}

std::vector<Panel> find_panels(const Image& edges, const ScanGeometry& geometry) {
  const int width = edges.width;
  const int height = edges.height;
  // The hp columns at either side are left out of the scan. If nothing remains between them, every
  // strip counts as solid and no panel is found.
  const int left = std::min(geometry.hp, width);
  const int right = std::max(left, width - geometry.hp);
  // Running counts of rows holding any edge and of rows that are edge from side to side, so that
  // each strip is judged in constant time.
  std::vector<int> any_before(static_cast<std::size_t>(height) + 1, 0);
  // Entry y counts the rows above y, so the rows from y up to end number entry[end] - entry[y];
  // hence the extra element.
  std::vector<int> all_before(static_cast<std::size_t>(height) + 1, 0);
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = edges.row(y) + left;
    const auto count = std::count_if(row, row + (right - left), [](auto v) { return v != 0; });
    any_before[y + 1] = any_before[y] + (count > 0 ? 1 : 0);
    all_before[y + 1] = all_before[y] + (count == right - left ? 1 : 0);
  }
  const auto solid = [&](int y) {
    if (right == left) return true;
    const int end = std::min(y + geometry.vp, height);
    if (any_before[end] - any_before[y] == 0) return true;
    // Rows below the image count as no edge, so a strip reaching past the end is never all edge.
    return y + geometry.vp <= height && all_before[end] - all_before[y] == end - y;
  };

  std::vector<Panel> panels;
  std::optional<int> open;
  const int step = std::max(geometry.step, 1);
  for (int y = 0; y < height; y += step) {
    const bool is_solid = solid(y);
    if (!is_solid && !open) open = y;
    // This holds for the last strip alone. A panel still open there runs to the bottom edge of the
    // image, not just to y.
    if (height - y <= step && !is_solid && open) {
      panels.push_back({*open, height});
      open.reset();
    }
    if (is_solid && open) {
      // Drops short specks near the top. With vp 10, a range from 5 to 20 goes, as both 5 and 15
      // are below 20; one opening at 25 stays.
      const bool noise = *open < 2 * geometry.vp && y - *open < 2 * geometry.vp;
      if (!noise) panels.push_back({*open, y});
      open.reset();
    }
  }
  return panels;
}

// With page_rows 1000, a panel of 1500 rows stays whole and one of 1800 becomes 0-1000 and
// 800-1800, overlapping instead of leaving a short rest. For 2500 rows n is 3 and d is 833, giving
// 0-1000, 833-1833 and 1500-2500. page_rows must be positive, as it is a divisor.
std::vector<Panel> cut_panels(const std::vector<Panel>& panels, int page_rows) {
  const long long p = page_rows;
  std::vector<Panel> pieces;
  for (const Panel& panel : panels) {
    const long long h = panel.height();
    if (2 * h <= 3 * p) {
      pieces.push_back(panel);
    } else if (h <= 2 * p) {
      pieces.push_back({panel.top, panel.top + page_rows});
      pieces.push_back({panel.bottom - page_rows, panel.bottom});
    } else {
      const long long n = (h + p - 1) / p;
      const long long d = h / n;
      pieces.push_back({panel.top, panel.top + page_rows});
      for (long long k = 1; k <= n - 2; ++k) {
        const int top = panel.top + static_cast<int>(k * d);
        pieces.push_back({top, top + page_rows});
      }
      pieces.push_back({panel.bottom - page_rows, panel.bottom});
    }
  }
  return pieces;
}

std::vector<std::vector<Panel>> fill_pages(const std::vector<Panel>& pieces, int page_rows) {
  std::vector<std::vector<Panel>> pages(1);
  long long room = page_rows;
  for (const Panel& piece : pieces) {
    // Strictly less: a piece that would exactly use up the remaining room starts a new page.
    if (piece.height() < room) {
      pages.back().push_back(piece);
      room -= piece.height();
    } else {
      if (!pages.back().empty()) pages.emplace_back();
      pages.back().push_back(piece);
      // Zero or negative for a piece of a full page or more, which sends the next piece to a new
      // page.
      room = static_cast<long long>(page_rows) - piece.height();
    }
  }
  if (pages.back().empty()) pages.pop_back();
  return pages;
}

// For 700, 800, 800, 700 both counts are 2 and the result is 800. An empty list gives 0.
int most_frequent_width(const std::vector<int>& widths) {
  std::map<int, int> counts;
  for (const int w : widths) ++counts[w];
  int best = 0;
  int best_count = 0;
  for (const auto& [width, count] : counts) {  // ascending widths: ties go to the wider
    if (count >= best_count) {
      best = width;
      best_count = count;
    }
  }
  return best;
}

Image debug_picture(const Image& rgb, const std::vector<std::vector<Panel>>& pages) {
  enum : std::uint8_t { None, Tint, Outline };
  const int width = rgb.width;
  // Marks are collected first and painted once, so rows covered by overlapping pieces are not
  // tinted twice.
  std::vector<std::uint8_t> marks(static_cast<std::size_t>(width) * rgb.height, None);
  const auto mark_row = [&](int y, std::uint8_t what) {
    if (y < 0 || y >= rgb.height) return;
    std::memset(marks.data() + static_cast<std::size_t>(y) * width, what, width);
  };
  // Later pieces are drawn over earlier ones, outline included.
  for (const auto& page : pages) {
    for (const Panel& piece : page) {
      for (int y = piece.top; y < piece.bottom; ++y) mark_row(y, Tint);
      mark_row(piece.top, Outline);
      mark_row(piece.bottom - 1, Outline);
      // These writes bypass the bounds check in mark_row(), so the range is clamped to the image
      // here.
      for (int y = std::max(piece.top, 0); y < std::min(piece.bottom, rgb.height); ++y) {
        marks[static_cast<std::size_t>(y) * width] = Outline;
        marks[static_cast<std::size_t>(y) * width + width - 1] = Outline;
      }
    }
  }
  Image out = rgb.mode == Mode::RGB ? rgb : image::convert(rgb, Mode::RGB);
  constexpr int ALPHA = 128;
  for (int y = 0; y < out.height; ++y) {
    std::uint8_t* px = out.row(y);
    const std::uint8_t* m = marks.data() + static_cast<std::size_t>(y) * width;
    for (int x = 0; x < width; ++x, px += 3) {
      if (m[x] == Tint) {
        const std::uint8_t green[3] = {0, 255, 0};
        for (int c = 0; c < 3; ++c) {
          // Adding 127 rounds to the nearest value: a channel of 100 becomes 50 in red and blue,
          // and 178 in green.
          px[c] = static_cast<std::uint8_t>((px[c] * (255 - ALPHA) + green[c] * ALPHA + 127) / 255);
        }
      } else if (m[x] == Outline) {
        px[0] = 0;
        px[1] = 0;
        px[2] = 255;
      }
    }
  }
  return out;
}

}  // namespace pagelark::panel
