/*
 * Turns image bytes or files into an Image, recognising the format by the leading bytes and not by
 * the file name. `read_image` loads the whole file through `read_file` and passes the bytes to
 * `decode_image`, which runs the decoder that `sniff_format` points to. Problems travel up as
 * exceptions, and `read_image` adds the path to those raised while decoding. The `detail` helpers
 * hold the pixel limit, the wording of decoder failures and the note of partial damage.
 */
#include "image/codecs.hpp"

#include <cstring>
#include <fstream>
#include <new>

#include "core/errors.hpp"
#include "image/codec_internal.hpp"

namespace pagelark::image {

namespace detail {

void report_damage(const DecodeOptions& options, const std::string& reason) {
  // Only the first reason is kept. Text left from an earlier decode also blocks a new one, so a
  // caller that reuses the string must clear it.
  if (options.damage != nullptr && options.damage->empty()) *options.damage = reason;
}

void check_size(std::int64_t width, std::int64_t height, const DecodeOptions& options) {
  if (width <= 0 || height <= 0) {
    throw general_failure("Cannot decode image: it has no pixels (" + std::to_string(width) +
                          " x " + std::to_string(height) + ")");
  }
  // Both sides are positive here, so the casts keep their values. The product needs 64 bits: 70000
  // x 70000 is 4,900,000,000. Exactly `max_pixels` still passes.
  const auto pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  if (pixels > options.max_pixels) {
    throw general_failure("Image too large: " + std::to_string(width) + " x " +
                          std::to_string(height) + " = " + std::to_string(pixels) +
                          " pixels, more than the limit of " + std::to_string(options.max_pixels) +
                          " pixels");
  }
}

void decode_failure(const std::string& format, const std::string& reason) {
  throw general_failure("Cannot decode " + format + " image: " + reason);
}

}  // namespace detail

ImageFormat sniff_format(std::span<const std::uint8_t> d) {
  auto starts = [&](std::size_t at, std::string_view magic) {
    // The length test comes first, so memcmp stays inside short or empty data, which then matches
    // nothing.
    return d.size() >= at + magic.size() &&
           std::memcmp(d.data() + at, magic.data(), magic.size()) == 0;
  };
  if (starts(0, "\x89PNG\r\n\x1a\n")) return ImageFormat::Png;
  if (starts(0, "\xff\xd8\xff")) return ImageFormat::Jpeg;
  if (starts(0, "GIF87a") || starts(0, "GIF89a")) return ImageFormat::Gif;
  if (starts(0, "RIFF") && starts(8, "WEBP")) return ImageFormat::Webp;
  // The length 12 must be given: the signature starts with zero bytes, and a view of the bare
  // literal would end at the first one and match any data.
  if (starts(0, std::string_view("\x00\x00\x00\x0cjP  \r\n\x87\n", 12)) ||
      starts(0, "\xff\x4f\xff\x51")) {
    return ImageFormat::Jpeg2000;
  }
  // The first four bytes are the box size, which varies, so the match starts after them.
  if (starts(4, "ftypavif") || starts(4, "ftypavis")) return ImageFormat::Avif;
  if (starts(0, "\xff\x0a") || starts(0, std::string_view("\x00\x00\x00\x0cJXL \r\n\x87\n", 12))) {
    return ImageFormat::JpegXl;
  }
  return ImageFormat::Unknown;
}

Image decode_image(std::span<const std::uint8_t> data, const DecodeOptions& options) {
  try {
    switch (sniff_format(data)) {
      case ImageFormat::Png: return detail::decode_png(data, options);
      case ImageFormat::Jpeg: return detail::decode_jpeg(data, options);
      case ImageFormat::Gif: return detail::decode_gif(data, options);
      case ImageFormat::Webp: return detail::decode_webp(data, options);
      case ImageFormat::Jpeg2000: return detail::decode_jpeg2000(data, options);
      case ImageFormat::Avif: return detail::decode_avif(data, options);
      case ImageFormat::JpegXl: return detail::decode_jxl(data, options);
      case ImageFormat::Unknown: break;
    }
  } catch (const std::bad_alloc&) {
    throw general_failure("Cannot decode image: not enough memory");
  }
  throw general_failure(
      "Cannot identify image file: not a PNG, JPEG, GIF, WebP, JPEG 2000, AVIF or JPEG XL "
      "image");
}

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
  // A folder opens as a stream on some systems and reports a nonsense size.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    throw io_failure("Cannot open file: " + path.string());
  }
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) throw io_failure("Cannot open file: " + path.string());
  const std::streamoff size = in.tellg();
  if (size < 0) throw io_failure("Cannot read file: " + path.string());
  std::vector<std::uint8_t> data(static_cast<std::size_t>(size));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(data.data()), size);
  // Catches a file that got shorter after it was measured. An empty file passes and gives an empty
  // vector.
  if (in.gcount() != size) throw io_failure("Cannot read file: " + path.string());
  return data;
}

Image read_image(const std::filesystem::path& path, const DecodeOptions& options) {
  // Stays outside the try because the failures of `read_file` already name the path.
  const auto data = read_file(path);
  try {
    return decode_image(data, options);
  } catch (Failure& failure) {
    failure.add_context("while reading " + path.string());
    throw;
  }
}

}  // namespace pagelark::image
