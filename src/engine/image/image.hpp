#pragma once
// The engine's own small image type and the pixel operations the page algorithms need.
//
// Rules common to every operation here:
// - Pixels are 8 bits per channel, rows contiguous, channels interleaved, no padding.
// - Mode "1" (bilevel) keeps one byte per pixel holding 0 or 255, so that every mode can be
//   read the same way.
// - Operations return a new image and leave their argument alone unless they take it by
//   non-const reference.
// - Everything is integer arithmetic or fixed rounding: the same input gives the same bytes.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace pagelark::image {

enum class Mode { L, LA, RGB, RGBA, P, Bilevel };

// Inline: every row address of the pixel loops goes through it.
[[nodiscard]] constexpr int channels(Mode mode) {
  switch (mode) {
    case Mode::L:
    case Mode::P:
    case Mode::Bilevel: return 1;
    case Mode::LA: return 2;
    case Mode::RGB: return 3;
    case Mode::RGBA: return 4;
  }
  return 1;
}

// The usual short names: "L", "LA", "RGB", "RGBA", "P", "1".
[[nodiscard]] std::string_view mode_name(Mode mode);

struct Image {
  int width = 0;
  int height = 0;
  Mode mode = Mode::L;
  std::vector<std::uint8_t> pixels;
  std::vector<std::uint8_t> palette;  // mode P only: R, G, B triples, at most 256 of them

  Image() = default;
  // A canvas filled with `value` in every channel.
  Image(int width, int height, Mode mode, std::uint8_t value = 0);

  [[nodiscard]] bool empty() const { return width <= 0 || height <= 0; }
  [[nodiscard]] int channels() const { return image::channels(mode); }
  [[nodiscard]] std::size_t stride() const {
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(channels());
  }
  [[nodiscard]] std::uint8_t* row(int y) { return pixels.data() + stride() * y; }
  [[nodiscard]] const std::uint8_t* row(int y) const { return pixels.data() + stride() * y; }
  // Channel c of the pixel at (x, y).
  [[nodiscard]] std::uint8_t at(int x, int y, int c = 0) const {
    return row(y)[static_cast<std::size_t>(x) * channels() + c];
  }

  bool operator==(const Image&) const = default;
};

// A rectangle with its right and bottom edges excluded.
struct Box {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  [[nodiscard]] int width() const { return right - left; }
  [[nodiscard]] int height() const { return bottom - top; }
  [[nodiscard]] long long area() const { return static_cast<long long>(width()) * height(); }
  bool operator==(const Box&) const = default;
};

// ITU-R BT.601 luma of one RGB pixel, rounded.
[[nodiscard]] inline std::uint8_t luma(int r, int g, int b) {
  return static_cast<std::uint8_t>((r * 19595 + g * 38470 + b * 7471 + 0x8000) >> 16);
}

// luma() of `count` RGB pixels into `gray`, in vector code where the processor has it.
void luma_of_pixels(const std::uint8_t* rgb, std::uint8_t* gray, std::size_t count);

// Mode conversion. Colour to gray uses BT.601 luma; an alpha channel is dropped without
// compositing; P expands through its palette; to "1" thresholds the luma at 128.
[[nodiscard]] Image convert(const Image& image, Mode mode);
// The same, handing the pixels on untouched when the image already has that mode.
[[nodiscard]] Image convert(Image&& image, Mode mode);

// JPEG/JFIF YCbCr (full range, neutral chroma at 128), kept as three interleaved channels in an
// image of mode RGB. `from_ycbcr` reverses it.
[[nodiscard]] Image to_ycbcr(const Image& rgb);
[[nodiscard]] Image from_ycbcr(const Image& ycbcr);
// One channel of a multi-channel image as an L image, and the reverse.
[[nodiscard]] Image channel(const Image& image, int c);
[[nodiscard]] Image merge(Mode mode, const std::vector<Image>& planes);

// 256 counts per channel, channel after channel.
[[nodiscard]] std::vector<std::uint64_t> histogram(const Image& image);
// 256 counts of the gray levels `convert(image, Mode::L)` would give, without making that image.
[[nodiscard]] std::vector<std::uint64_t> luma_histogram(const Image& image);
// 256 counts of Cb, then 256 of Cr, of the YCbCr form `to_ycbcr` gives, without making it.
[[nodiscard]] std::vector<std::uint64_t> chroma_histograms(const Image& image);
// The lowest and highest Cb and the lowest and highest Cr `chroma_histograms` would show: 128 for
// a gray or empty image.
struct ChromaExtremes {
  int cb_min = 128;
  int cb_max = 128;
  int cr_min = 128;
  int cr_max = 128;
  bool operator==(const ChromaExtremes&) const = default;
};
[[nodiscard]] ChromaExtremes chroma_extremes(const Image& image);
// The same gathered from runs of RGB pixels, one run after another.
class ChromaRange {
 public:
  void add(const std::uint8_t* rgb, std::size_t count);
  void add(const ChromaRange& other);
  // 128 throughout when no pixel was added.
  [[nodiscard]] ChromaExtremes extremes() const;

 private:
  std::uint8_t cb_low_ = 255;
  std::uint8_t cb_high_ = 0;
  std::uint8_t cr_low_ = 255;
  std::uint8_t cr_high_ = 0;
  bool empty_ = true;
};
// (lowest, highest) value per channel; (0, 0) for an empty image.
[[nodiscard]] std::vector<std::array<int, 2>> extrema(const Image& image);
// The box holding every pixel with a non-zero value in any channel, or nothing.
[[nodiscard]] bool bbox(const Image& image, Box& out);

// The region `box` of the image; parts outside the image are zero.
[[nodiscard]] Image crop(const Image& image, const Box& box);
// Copies `source` (converted to the target's mode) with its top left corner at (x, y); parts
// falling outside the target are dropped.
void paste(Image& target, const Image& source, int x, int y);

// Quarter turns without resampling, and the mirror in the main diagonal.
[[nodiscard]] Image rotate_counter_clockwise(const Image& image);
[[nodiscard]] Image rotate_clockwise(const Image& image);
[[nodiscard]] Image transpose(const Image& image);
// The picture as it is meant to be seen, given an EXIF orientation value: 2 mirrored, 3 turned
// half way, 4 flipped, 5 transposed, 6 turned clockwise, 7 transposed across the other
// diagonal, 8 turned counter-clockwise. 1 and unknown values leave it as stored.
[[nodiscard]] Image orient(const Image& image, int orientation);
// Whether that orientation exchanges width and height.
[[nodiscard]] inline bool orientation_swaps_sides(int orientation) {
  return orientation >= 5 && orientation <= 8;
}

// Replaces every value v of every channel (the palette of a P image) by table[v].
void apply_table(Image& image, const std::array<std::uint8_t, 256>& table);
// The table that stretches the occupied levels of a 256-entry histogram linearly to 0-255
// (truncated, clamped); nothing when fewer than two levels occur.
[[nodiscard]] std::optional<std::array<std::uint8_t, 256>> stretch_table(
    std::span<const std::uint64_t> histogram);

// 3x3 filters on L, RGB and the colour channels of LA/RGBA; the border rows and columns are
// copied unchanged (P and "1" are converted to L first).
// The mean of each 3x3 neighbourhood, rounded.
[[nodiscard]] Image box_blur3(const Image& image);
// The edge kernel: 8 times the centre minus the eight neighbours, clamped to 0-255.
[[nodiscard]] Image find_edges(const Image& image);

}  // namespace pagelark::image
