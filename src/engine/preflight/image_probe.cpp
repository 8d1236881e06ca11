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

// The page reduced to fit 256 x 256 (never enlarged), transparency laid on white, in gray.
std::vector<std::uint8_t> gray_thumbnail(const image::Image& page) {
  const bool alpha = page.mode == image::Mode::LA || page.mode == image::Mode::RGBA;
  image::Image work =
      alpha ? image::convert(page, image::Mode::RGBA) : image::convert(page, image::Mode::L);
  if (work.width > THUMBNAIL_BOX || work.height > THUMBNAIL_BOX) {
    const auto [w, h] = image::contain_size(work.width, work.height, THUMBNAIL_BOX, THUMBNAIL_BOX);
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

}  // namespace

std::optional<ImageFacts> probe_image(const std::string& data, std::string& reason) {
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
    }
    const image::Image page = image::decode_image(bytes, reduced);
    if (format != image::ImageFormat::Jpeg) size = {page.width, page.height};
    return ImageFacts{size.first, size.second, format_name(format), gray_thumbnail(page)};
  } catch (const std::exception& error) {
    reason = error.what();
    return std::nullopt;
  }
}

}  // namespace pagelark
