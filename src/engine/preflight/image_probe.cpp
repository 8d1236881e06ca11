#include <algorithm>
#include <optional>
#include <span>

#include "core/errors.hpp"
#include "image/codecs.hpp"
#include "image/image_size.hpp"
#include "image/resample.hpp"
#include "preflight/image_checks.hpp"

namespace pagelark {

namespace {

constexpr int THUMBNAIL_BOX = 256;

std::string format_name(image::ImageFormat format) {
  switch (format) {
    case image::ImageFormat::Png: return "PNG";
    case image::ImageFormat::Jpeg: return "JPEG";
    case image::ImageFormat::Gif: return "GIF";
    case image::ImageFormat::Webp: return "WEBP";
    case image::ImageFormat::Jpeg2000: return "JPEG2000";
    case image::ImageFormat::Avif: return "AVIF";
    case image::ImageFormat::JpegXl: return "JPEG XL";
    case image::ImageFormat::Unknown: break;
  }
  return "unknown";
}

// The size of the gray copy blank detection works on: the page reduced to fit 256 x 256, never
// enlarged.
std::pair<int, int> thumbnail_size(int width, int height) {
  if (width <= THUMBNAIL_BOX && height <= THUMBNAIL_BOX) return {width, height};
  return image::contain_size(width, height, THUMBNAIL_BOX, THUMBNAIL_BOX);
}

// The page reduced to fit 256 x 256 (never enlarged), transparency laid on white, in gray.
std::vector<std::uint8_t> gray_thumbnail(const image::Image& page) {
  const bool alpha = page.mode == image::Mode::LA || page.mode == image::Mode::RGBA;
  image::Image work =
      alpha ? image::convert(page, image::Mode::RGBA) : image::convert(page, image::Mode::L);
  const auto [w, h] = thumbnail_size(work.width, work.height);
  if (w != work.width || h != work.height) {
    work = image::resize(work, w, h, image::Filter::Bicubic);
  }
  if (!alpha) return std::move(work.pixels);
  std::vector<std::uint8_t> gray;
  gray.reserve(static_cast<std::size_t>(work.width) * static_cast<std::size_t>(work.height));
  for (std::size_t i = 0; i + 3 < work.pixels.size(); i += 4) {
    const int a = work.pixels[i + 3];
    const int luma = image::luma(work.pixels[i], work.pixels[i + 1], work.pixels[i + 2]);
    gray.push_back(static_cast<std::uint8_t>((luma * a + 255 * (255 - a) + 127) / 255));
  }
  return gray;
}

// A JPEG's or PNG's gray thumbnail made a band of decoded rows at a time, and counted as it is
// made: once the rows counted show the page cannot be blank, the rest of the file need not be
// decoded.
class ThumbnailRows final : public image::JpegRows {
 public:
  [[nodiscard]] bool take_gray() override {
    gray_rows_ = true;
    return true;
  }

  void size(int width, int height) override {
    const auto [w, h] = thumbnail_size(width, height);
    width_ = width;
    height_ = height;
    resize_.emplace(width, height, w, h, image::Filter::Bicubic);
    // Room for the luma of a band of colour rows; gray rows are taken as they come.
    if (!gray_rows_) {
      gray_.resize(static_cast<std::size_t>(width) *
                   static_cast<std::size_t>(std::min(height, ROWS_AT_ONCE)));
    }
    thumbnail_width_ = static_cast<std::size_t>(w);
    total_ = thumbnail_width_ * static_cast<std::size_t>(h);
  }

  void rows(int /*first*/, int count, const std::uint8_t* pixels) noexcept override {
    const auto width = static_cast<std::size_t>(width_);
    // Colour rows arrive as RGB: their luma first, a band at a time.
    const bool colour = !gray_rows_;
    for (int done = 0; done < count;) {
      const int n = std::min(count - done, ROWS_AT_ONCE);
      const std::uint8_t* gray = pixels + static_cast<std::size_t>(done) * width;
      if (colour) {
        image::luma_of_pixels(pixels + static_cast<std::size_t>(done) * width * 3, gray_.data(),
                              width * static_cast<std::size_t>(n));
        gray = gray_.data();
      }
      const int made = resize_->take(gray, n);
      for (; made_ < made; ++made_) tally_.add(resize_->row(made_), thumbnail_width_);
      done += n;
    }
  }

  [[nodiscard]] bool enough() const noexcept override { return tally_.never_blank(total_); }
  // Most pages show they are not blank in their first rows.
  [[nodiscard]] bool stops_early() const noexcept override { return true; }

  [[nodiscard]] std::string reason() const { return tally_.reason(total_); }
  // The size of the image as decoded.
  [[nodiscard]] int width() const { return width_; }
  [[nodiscard]] int height() const { return height_; }

 private:
  static constexpr int ROWS_AT_ONCE = 16;
  int width_ = 0;
  int height_ = 0;
  bool gray_rows_ = false;
  std::optional<image::TopDownResize> resize_;
  std::vector<std::uint8_t> gray_;
  std::size_t thumbnail_width_ = 0;
  std::size_t total_ = 0;
  int made_ = 0;
  BlankTally tally_;
};

}  // namespace

std::optional<ImageFacts> probe_image(std::string_view data, std::string& reason) {
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(data.data()),
                                            data.size());
  const image::ImageFormat format = image::sniff_format(bytes);
  if (format == image::ImageFormat::Unknown) {
    reason = "cannot identify image file";
    return std::nullopt;
  }
  try {
    // A JPEG is decoded reduced (DCT scaling) while it stays at least twice the thumbnail's
    // size, as image libraries draft their thumbnails; its size then comes from the header.
    image::DecodeOptions reduced;
    reduced.keep_baseline_copy = true;  // the page stage decodes the page again
    std::pair<int, int> size{0, 0};
    if (format == image::ImageFormat::Jpeg) {
      size = image::image_size(bytes);
      if (size.first > THUMBNAIL_BOX || size.second > THUMBNAIL_BOX) {
        const auto [w, h] =
            image::contain_size(size.first, size.second, THUMBNAIL_BOX, THUMBNAIL_BOX);
        reduced.min_width = 2 * w;
        reduced.min_height = 2 * h;
      }
      // Most pages show they are not blank in their first rows.
      ThumbnailRows thumbnail;
      if (image::decode_jpeg_rows(bytes, reduced, thumbnail)) {
        return ImageFacts{size.first, size.second, format_name(format), thumbnail.reason()};
      }
    } else if (format == image::ImageFormat::Png) {
      ThumbnailRows thumbnail;
      if (image::decode_png_gray_rows(bytes, reduced, thumbnail)) {
        return ImageFacts{thumbnail.width(), thumbnail.height(), format_name(format),
                          thumbnail.reason()};
      }
    }
    const image::Image page = image::decode_image(bytes, reduced);
    if (format != image::ImageFormat::Jpeg) size = {page.width, page.height};
    return ImageFacts{size.first, size.second, format_name(format),
                      _blank_reason(gray_thumbnail(page))};
  } catch (const std::exception& error) {
    reason = error.what();
    return std::nullopt;
  }
}

}  // namespace pagelark
