// PNG through libspng.
#include <spng.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "core/errors.hpp"
#include "image/codec_internal.hpp"

namespace pagelark::image {
namespace {

using SpngContext = std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)>;

enum : std::uint8_t { GRAY = 0, TRUECOLOR = 2, INDEXED = 3, GRAY_ALPHA = 4, TRUECOLOR_ALPHA = 6 };

int png_channels(int color_type) {
  switch (color_type) {
    case TRUECOLOR: return 3;
    case GRAY_ALPHA: return 2;
    case TRUECOLOR_ALPHA: return 4;
    default: return 1;
  }
}

// Turns raw PNG samples (big-endian, packed below 8 bits) into our 8-bit modes.
Image unpack(const std::vector<std::uint8_t>& raw, const spng_ihdr& ihdr, std::size_t row_len,
             const spng_plte& plte) {
  const int w = static_cast<int>(ihdr.width);
  const int h = static_cast<int>(ihdr.height);
  const int depth = ihdr.bit_depth;
  const int ch = png_channels(ihdr.color_type);
  Mode mode = Mode::L;
  switch (ihdr.color_type) {
    case GRAY: mode = depth == 1 ? Mode::Bilevel : Mode::L; break;
    case TRUECOLOR: mode = Mode::RGB; break;
    case INDEXED: mode = Mode::P; break;
    case GRAY_ALPHA: mode = Mode::LA; break;
    default: mode = Mode::RGBA; break;
  }
  Image out(w, h, mode);
  if (mode == Mode::P) {
    out.palette.reserve(plte.n_entries * 3);
    for (std::uint32_t i = 0; i < plte.n_entries; ++i) {
      out.palette.insert(out.palette.end(),
                         {plte.entries[i].red, plte.entries[i].green, plte.entries[i].blue});
    }
  }
  const int max_value = (1 << std::min(depth, 8)) - 1;
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* s = raw.data() + row_len * y;
    std::uint8_t* d = out.row(y);
    const std::size_t samples = static_cast<std::size_t>(w) * ch;
    for (std::size_t i = 0; i < samples; ++i) {
      int v = 0;
      if (depth == 16) {
        v = s[i * 2];  // the high byte
      } else if (depth == 8) {
        v = s[i];
      } else {
        const std::size_t bit = i * depth;
        v = (s[bit / 8] >> (8 - depth - static_cast<int>(bit % 8))) & max_value;
        if (mode != Mode::P) v = v * 255 / max_value;  // gray levels scale to 0-255
      }
      d[i] = static_cast<std::uint8_t>(v);
    }
  }
  return out;
}

// Feeds the decoder on demand and notes when it asks for more than the file holds.
struct Stream {
  std::span<const std::uint8_t> data;
  std::size_t offset = 0;
  bool ran_out = false;
};

int read_stream(spng_ctx* /*ctx*/, void* user, void* dest, std::size_t length) {
  auto* s = static_cast<Stream*>(user);
  if (length > s->data.size() - s->offset) {
    s->ran_out = true;
    return SPNG_IO_EOF;
  }
  std::memcpy(dest, s->data.data() + s->offset, length);
  s->offset += length;
  return 0;
}

std::uint32_t read_be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}

void append_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.insert(out.end(), {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                         static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
}

// The decoder reads a chunk whole before using it, so a file cut inside its one big image chunk
// would give nothing. This copy shortens the cut chunk to the bytes present and closes the file;
// its checksums are wrong, so it is decoded with checksums ignored.
std::vector<std::uint8_t> close_truncated(std::span<const std::uint8_t> data) {
  std::size_t pos = 8;
  while (pos + 12 <= data.size()) {
    const std::size_t length = read_be32(data.data() + pos);
    if (length > data.size() - pos - 12) break;
    pos += 12 + length;
  }
  std::vector<std::uint8_t> out(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(pos));
  if (pos + 8 < data.size()) {
    append_be32(out, static_cast<std::uint32_t>(data.size() - pos - 8));
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(pos) + 4, data.end());
    append_be32(out, 0);
  }
  append_be32(out, 0);
  out.insert(out.end(), {'I', 'E', 'N', 'D', 0xae, 0x42, 0x60, 0x82});
  return out;
}

Image decode_once(std::span<const std::uint8_t> data, const DecodeOptions& options, bool lenient,
                  bool& ran_out) {
  SpngContext ctx(spng_ctx_new(0), &spng_ctx_free);
  if (!ctx) throw general_failure("Cannot start the PNG codec");
  // Checksums of ancillary chunks do not matter for the pixels.
  spng_set_crc_action(ctx.get(), lenient ? SPNG_CRC_USE : SPNG_CRC_ERROR,
                      lenient ? SPNG_CRC_USE : SPNG_CRC_DISCARD);
  spng_set_image_limits(ctx.get(), 0x7fffffff, 0x7fffffff);
  Stream stream{data, 0, false};
  spng_set_png_stream(ctx.get(), read_stream, &stream);
  auto fail = [&](int rc) {
    ran_out = stream.ran_out;
    detail::decode_failure("PNG", spng_strerror(rc));
  };
  spng_ihdr ihdr{};
  if (const int rc = spng_get_ihdr(ctx.get(), &ihdr); rc != 0) fail(rc);
  detail::check_size(ihdr.width, ihdr.height, options);
  spng_plte plte{};
  if (ihdr.color_type == INDEXED) {
    if (const int rc = spng_get_plte(ctx.get(), &plte); rc != 0) fail(rc);
  }
  std::size_t size = 0;
  if (const int rc = spng_decoded_image_size(ctx.get(), SPNG_FMT_RAW, &size); rc != 0) fail(rc);
  const std::size_t row_len = size / ihdr.height;
  std::vector<std::uint8_t> raw(size, 0);
  // Row by row, so that a truncated file keeps what it has; interlaced files fill their rows
  // pass by pass.
  if (const int rc =
          spng_decode_image(ctx.get(), nullptr, 0, SPNG_FMT_RAW, SPNG_DECODE_PROGRESSIVE);
      rc != 0) {
    fail(rc);
  }
  std::uint32_t decoded = 0;
  while (true) {
    spng_row_info info{};
    if (spng_get_row_info(ctx.get(), &info) != 0) break;
    const int rc = spng_decode_row(ctx.get(), raw.data() + row_len * info.row_num, row_len);
    if (rc != 0 && rc != SPNG_EOI) {
      // A truncated file keeps the rows read so far; the rest stays black.
      if (decoded == 0) fail(rc);
      detail::report_damage(options, std::string("the data ends early: ") + spng_strerror(rc));
      break;
    }
    ++decoded;
    if (rc == SPNG_EOI) break;
  }
  return unpack(raw, ihdr, row_len, plte);
}

}  // namespace

bool decode_png_gray_rows(std::span<const std::uint8_t> data, const DecodeOptions& options,
                          JpegRows& out) {
  if (sniff_format(data) != ImageFormat::Png) return false;
  SpngContext ctx(spng_ctx_new(0), &spng_ctx_free);
  if (!ctx) throw general_failure("Cannot start the PNG codec");
  // As the whole decode's first attempt reads the file.
  spng_set_crc_action(ctx.get(), SPNG_CRC_ERROR, SPNG_CRC_DISCARD);
  spng_set_image_limits(ctx.get(), 0x7fffffff, 0x7fffffff);
  Stream stream{data, 0, false};
  spng_set_png_stream(ctx.get(), read_stream, &stream);
  spng_ihdr ihdr{};
  if (spng_get_ihdr(ctx.get(), &ihdr) != 0) return false;
  const bool opaque =
      ihdr.color_type == GRAY || ihdr.color_type == TRUECOLOR || ihdr.color_type == INDEXED;
  if (!opaque || ihdr.interlace_method != 0) return false;
  detail::check_size(ihdr.width, ihdr.height, options);
  spng_plte plte{};
  if (ihdr.color_type == INDEXED && spng_get_plte(ctx.get(), &plte) != 0) return false;
  std::size_t size = 0;
  if (spng_decoded_image_size(ctx.get(), SPNG_FMT_RAW, &size) != 0) return false;
  const std::size_t row_len = size / ihdr.height;
  if (!out.take_gray()) return false;
  if (spng_decode_image(ctx.get(), nullptr, 0, SPNG_FMT_RAW, SPNG_DECODE_PROGRESSIVE) != 0) {
    return false;
  }
  // A band never holds more rows than the image: a very wide page of a row or two needs no more
  // memory than its whole decode.
  const std::uint32_t band_rows = std::min<std::uint32_t>(16, ihdr.height);
  std::vector<std::uint8_t> raw;
  try {
    raw.resize(row_len * band_rows);
  } catch (const std::bad_alloc&) {
    throw general_failure("Cannot decode image: not enough memory");
  }
  const auto width = static_cast<int>(ihdr.width);
  const auto height = static_cast<int>(ihdr.height);
  out.size(width, height);
  std::uint32_t first = 0;
  bool ended = false;
  while (!ended && first < ihdr.height && !out.enough()) {
    std::uint32_t count = 0;
    while (count < band_rows && first + count < ihdr.height) {
      const int rc = spng_decode_row(ctx.get(), raw.data() + row_len * count, row_len);
      if (rc != 0 && rc != SPNG_EOI) {
        // Before any row, the whole decode says what is wrong; after, what is left is damage
        // the whole decode reports, and no rows it could make would change what came before.
        if (first + count == 0) return false;
        ended = true;
        break;
      }
      ++count;
      if (rc == SPNG_EOI) break;
    }
    if (count == 0) break;
    spng_ihdr band = ihdr;
    band.height = count;
    // The very conversion the whole image gets, band by band.
    const Image gray = convert(unpack(raw, band, row_len, plte), Mode::L);
    out.rows(static_cast<int>(first), static_cast<int>(count), gray.pixels.data());
    first += count;
  }
  // Rows a damaged file does not reach keep their zero samples in the whole decode (black, or
  // the palette's first colour).
  if (first < ihdr.height && !out.enough()) {
    std::fill(raw.begin(), raw.end(), std::uint8_t{0});
    spng_ihdr band = ihdr;
    band.height = band_rows;
    const Image unread = convert(unpack(raw, band, row_len, plte), Mode::L);
    while (first < ihdr.height && !out.enough()) {
      const std::uint32_t count = std::min(band_rows, ihdr.height - first);
      out.rows(static_cast<int>(first), static_cast<int>(count), unread.pixels.data());
      first += count;
    }
  }
  return true;
}

namespace detail {

Image decode_png(std::span<const std::uint8_t> data, const DecodeOptions& options) {
  bool ran_out = false;
  std::optional<Failure> failure;
  try {
    return decode_once(data, options, false, ran_out);
  } catch (const Failure& f) {
    if (!ran_out) throw;
    failure = f;
  }
  try {
    bool ignored = false;
    Image partial = decode_once(close_truncated(data), options, true, ignored);
    report_damage(options, std::string("the data ends early: ") + failure->what());
    return partial;
  } catch (const Failure&) {
    throw *failure;  // report what the file itself gave
  }
}

}  // namespace detail

std::vector<std::uint8_t> encode_png(const Image& source) {
  if (source.empty()) throw general_failure("Cannot write an empty image as PNG");
  const Image* image = &source;
  spng_ihdr ihdr{};
  ihdr.width = static_cast<std::uint32_t>(source.width);
  ihdr.height = static_cast<std::uint32_t>(source.height);
  ihdr.bit_depth = 8;
  spng_plte plte{};
  switch (source.mode) {
    case Mode::L: ihdr.color_type = GRAY; break;
    case Mode::Bilevel:
      ihdr.color_type = GRAY;
      ihdr.bit_depth = 1;
      break;
    case Mode::LA: ihdr.color_type = GRAY_ALPHA; break;
    case Mode::RGB: ihdr.color_type = TRUECOLOR; break;
    case Mode::RGBA: ihdr.color_type = TRUECOLOR_ALPHA; break;
    case Mode::P: {
      ihdr.color_type = INDEXED;
      const std::size_t entries = std::max<std::size_t>(source.palette.size() / 3, 1);
      if (entries > 256) throw general_failure("Cannot write PNG: more than 256 palette entries");
      ihdr.bit_depth = entries <= 2 ? 1 : entries <= 4 ? 2 : entries <= 16 ? 4 : 8;
      plte.n_entries = static_cast<std::uint32_t>(entries);
      for (std::size_t i = 0; i * 3 + 2 < source.palette.size(); ++i) {
        plte.entries[i] = {source.palette[i * 3], source.palette[i * 3 + 1],
                           source.palette[i * 3 + 2], 255};
      }
      const auto highest = *std::max_element(source.pixels.begin(), source.pixels.end());
      if (highest >= entries) {
        throw general_failure("Cannot write PNG: a pixel refers past the end of the palette");
      }
      break;
    }
  }
  // Pack the rows at the chosen depth.
  const int depth = ihdr.bit_depth;
  const std::size_t samples_per_row = image->stride();
  const std::size_t row_len = (samples_per_row * depth + 7) / 8;
  std::vector<std::uint8_t> packed;
  const std::uint8_t* data = image->pixels.data();
  std::size_t data_size = image->pixels.size();
  if (depth < 8) {
    packed.assign(row_len * image->height, 0);
    for (int y = 0; y < image->height; ++y) {
      const std::uint8_t* s = image->row(y);
      std::uint8_t* d = packed.data() + row_len * y;
      for (std::size_t i = 0; i < samples_per_row; ++i) {
        int v = s[i];
        if (source.mode == Mode::Bilevel) v = v >= 128 ? 1 : 0;
        const std::size_t bit = i * depth;
        d[bit / 8] |= static_cast<std::uint8_t>(v << (8 - depth - static_cast<int>(bit % 8)));
      }
    }
    data = packed.data();
    data_size = packed.size();
  }

  SpngContext ctx(spng_ctx_new(SPNG_CTX_ENCODER), &spng_ctx_free);
  if (!ctx) throw general_failure("Cannot start the PNG codec");
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  // Palette and packed gray rows (quantised, dithered pages) go unfiltered, as libpng writes
  // them, at zlib's default level: level 9 searches its long match chains through the dither
  // for about eight times the time and saves under 2 % of the bytes. Other pages get the
  // strongest level.
  const bool low_depth = ihdr.color_type == INDEXED || ihdr.bit_depth < 8;
  spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, low_depth ? 6 : 9);
  if (low_depth) spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, SPNG_DISABLE_FILTERING);
  int rc = spng_set_ihdr(ctx.get(), &ihdr);
  if (rc == 0 && ihdr.color_type == INDEXED) rc = spng_set_plte(ctx.get(), &plte);
  if (rc == 0) {
    rc = spng_encode_image(ctx.get(), data, data_size, SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  }
  if (rc != 0) throw general_failure(std::string("Cannot write PNG: ") + spng_strerror(rc));
  std::size_t length = 0;
  int error = 0;
  std::unique_ptr<void, decltype(&std::free)> buffer(
      spng_get_png_buffer(ctx.get(), &length, &error), &std::free);
  if (!buffer || error != 0) {
    throw general_failure(std::string("Cannot write PNG: ") + spng_strerror(error));
  }
  const auto* bytes = static_cast<const std::uint8_t*>(buffer.get());
  return {bytes, bytes + length};
}

}  // namespace pagelark::image
