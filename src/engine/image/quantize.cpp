#include "image/quantize.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "core/errors.hpp"

namespace pagelark::image {
namespace {

// Nearest palette entry. For an all-gray palette the squared distance to gray p is
// 3p^2 - 2p(r + g + b) + const, so the answer depends only on r + g + b: a 766-entry table.
class Nearest {
 public:
  explicit Nearest(const std::vector<std::uint8_t>& palette) : palette_(palette) {
    gray_ = true;
    for (std::size_t i = 0; i + 2 < palette.size(); i += 3) {
      gray_ = gray_ && palette[i] == palette[i + 1] && palette[i] == palette[i + 2];
    }
    if (gray_) {
      gray_table_.resize(766);
      for (int s = 0; s <= 765; ++s) gray_table_[s] = search(s / 3, s / 3, s / 3, s);
    }
  }

  [[nodiscard]] bool gray() const { return gray_; }
  // The entry nearest to gray v, for an all-gray palette.
  [[nodiscard]] std::uint8_t nearest_gray(int v) const {
    return gray_table_[static_cast<std::size_t>(v) * 3];
  }

  std::uint8_t operator()(int r, int g, int b) {
    if (gray_) return gray_table_[r + g + b];
    const int key = (r << 16) | (g << 8) | b;
    const auto found = cache_.find(key);
    if (found != cache_.end()) return found->second;
    const std::uint8_t index = search(r, g, b, -1);
    cache_.emplace(key, index);
    return index;
  }

 private:
  std::uint8_t search(int r, int g, int b, int gray_sum) const {
    long long best = std::numeric_limits<long long>::max();
    std::uint8_t index = 0;
    const std::size_t n = palette_.size() / 3;
    for (std::size_t i = 0; i < n; ++i) {
      const long long pr = palette_[i * 3], pg = palette_[i * 3 + 1], pb = palette_[i * 3 + 2];
      long long d = 0;
      if (gray_sum >= 0) {
        d = 3 * pr * pr - 2 * pr * gray_sum;
      } else {
        d = (r - pr) * (r - pr) + (g - pg) * (g - pg) + (b - pb) * (b - pb);
      }
      if (d < best) {
        best = d;
        index = static_cast<std::uint8_t>(i);
      }
    }
    return index;
  }

  const std::vector<std::uint8_t>& palette_;
  bool gray_ = false;
  std::vector<std::uint8_t> gray_table_;
  std::unordered_map<int, std::uint8_t> cache_;
};

// Rounds an error in sixteenths to the nearest whole level, halves away from zero.
int whole_levels(int e) { return e >= 0 ? (e + 8) / 16 : -((-e + 8) / 16); }

// quantize_floyd_steinberg for a gray page and an all-gray palette, on one channel.
Image dither_gray(const Image& gray, const std::vector<std::uint8_t>& palette,
                  const Nearest& nearest) {
  Image out(gray.width, gray.height, Mode::P);
  out.palette = palette;
  const int w = gray.width;
  std::vector<int> current(static_cast<std::size_t>(w) + 2, 0);
  std::vector<int> next(current.size(), 0);
  for (int y = 0; y < gray.height; ++y) {
    std::fill(next.begin(), next.end(), 0);
    const std::uint8_t* s = gray.row(y);
    std::uint8_t* d = out.row(y);
    for (int x = 0; x < w; ++x) {
      const int value = std::clamp(s[x] + whole_levels(current[x + 1]), 0, 255);
      const std::uint8_t index = nearest.nearest_gray(value);
      d[x] = index;
      const int err = value - palette[std::size_t{index} * 3];
      current[x + 2] += err * 7;
      next[x] += err * 3;
      next[x + 1] += err * 5;
      next[x + 2] += err;
    }
    std::swap(current, next);
  }
  return out;
}

}  // namespace

Image quantize_floyd_steinberg(const Image& source, const std::vector<std::uint8_t>& palette) {
  if (palette.empty() || palette.size() % 3 != 0 || palette.size() > 256 * 3) {
    throw general_failure("Invalid quantisation palette");
  }
  Nearest nearest(palette);
  // A gray page and a gray palette: the three channels would carry the same values and errors
  // throughout, so one channel does.
  if (source.mode == Mode::L && nearest.gray()) return dither_gray(source, palette, nearest);
  const Image converted = source.mode == Mode::RGB ? Image{} : convert(source, Mode::RGB);
  const Image& rgb = source.mode == Mode::RGB ? source : converted;
  Image out(rgb.width, rgb.height, Mode::P);
  out.palette = palette;
  const int w = rgb.width;
  // Errors in sixteenths, for this row and the next, with one guard cell at each end.
  std::vector<int> current(static_cast<std::size_t>(w + 2) * 3, 0);
  std::vector<int> next(current.size(), 0);
  for (int y = 0; y < rgb.height; ++y) {
    std::fill(next.begin(), next.end(), 0);
    const std::uint8_t* s = rgb.row(y);
    std::uint8_t* d = out.row(y);
    for (int x = 0; x < w; ++x) {
      int value[3];
      for (int c = 0; c < 3; ++c) {
        value[c] = std::clamp(s[x * 3 + c] + whole_levels(current[(x + 1) * 3 + c]), 0, 255);
      }
      const std::uint8_t index = nearest(value[0], value[1], value[2]);
      d[x] = index;
      for (int c = 0; c < 3; ++c) {
        const int err = value[c] - palette[index * 3 + c];
        current[(x + 2) * 3 + c] += err * 7;
        next[x * 3 + c] += err * 3;
        next[(x + 1) * 3 + c] += err * 5;
        next[(x + 2) * 3 + c] += err;
      }
    }
    std::swap(current, next);
  }
  return out;
}

}  // namespace pagelark::image
