#pragma once
// Resampling and the three fitting operations (contain, fit, pad).
//
// Resampling is a separable two-pass convolution (rows, then columns) whose kernel widens with
// the shrink factor, so that downscaling averages every source pixel. The source region may have
// fractional edges. Coefficients are fixed-point integers: results are reproducible bit for bit.
#include <cstdint>
#include <memory>
#include <utility>

#include "image/image.hpp"

namespace pagelark::image {

enum class Filter { Bicubic, Lanczos };

// A source region with fractional edges.
struct BoxF {
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;
};

// Resamples the region `box` of `image` to exactly width x height. L, LA, RGB and RGBA keep
// their mode; P and "1" are resampled as gray or colour (by their palette).
[[nodiscard]] Image resize(const Image& image, int width, int height, Filter filter,
                           const BoxF& box);
[[nodiscard]] Image resize(const Image& image, int width, int height, Filter filter);

// resize() of a gray image whose rows arrive from the top: each output row is made as soon as
// the source rows it reads have arrived, with the values resize() gives it.
class TopDownResize {
 public:
  // Holds all the memory it will need.
  TopDownResize(int in_width, int in_height, int width, int height, Filter filter);
  ~TopDownResize();
  TopDownResize(const TopDownResize&) = delete;
  TopDownResize& operator=(const TopDownResize&) = delete;

  // Takes the next `count` source rows, each in_width bytes, one after the other; returns how
  // many output rows are made so far. Allocates nothing.
  int take(const std::uint8_t* rows, int count) noexcept;
  // Output row y, once made.
  [[nodiscard]] const std::uint8_t* row(int y) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Rounds num / den (den > 0) to the nearest integer, halves to even.
[[nodiscard]] long long round_half_even(long long num, long long den);

// The size an image of (w, h) takes when scaled to fit inside (box_w, box_h) keeping its aspect
// ratio; never below one pixel.
[[nodiscard]] std::pair<int, int> contain_size(int w, int h, int box_w, int box_h);

[[nodiscard]] Image contain(const Image& image, int box_w, int box_h, Filter filter);
// Contains, then centres the result on a (box_w, box_h) canvas filled with `fill` (a gray level,
// or an RGB colour for colour modes given as the same level in every channel).
[[nodiscard]] Image pad(const Image& image, int box_w, int box_h, Filter filter, std::uint8_t fill);
// Cuts the largest centred region of the box's aspect ratio and resamples it to the box.
[[nodiscard]] Image fit(const Image& image, int box_w, int box_h, Filter filter);

}  // namespace pagelark::image
