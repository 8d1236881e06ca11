// GIF through giflib: the first image of a file is decoded; writing makes one-image files.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "core/errors.hpp"
#include "image/codec_internal.hpp"
#include "image/quantize.hpp"

namespace pagelark::image {
namespace {

// giflib names only the errors it knows and gives no text (null) for the others.
std::string gif_error_text(int code) {
  const char* text = GifErrorString(code);
  return text != nullptr ? text : "error " + std::to_string(code);
}

// Reached through giflib's UserData. It borrows the bytes, and offset never passes data.size(), so
// the subtraction in read_gif cannot wrap.
struct Reader {
  std::span<const std::uint8_t> data;
  std::size_t offset = 0;
};

// Gives fewer bytes than asked at the end of the data: with 10 bytes, offset 8 and length 5 it
// copies and returns 2. giflib takes a short count as a read error, which is how truncation shows
// up.
int read_gif(GifFileType* gif, GifByteType* out, int length) {
  auto* r = static_cast<Reader*>(gif->UserData);
  const std::size_t n =
      std::min<std::size_t>(static_cast<std::size_t>(length), r->data.size() - r->offset);
  std::memcpy(out, r->data.data() + r->offset, n);
  r->offset += n;
  return static_cast<int>(n);
}

// giflib compares the returned count with the one it passed, so anything but length would count as
// a failed write.
int write_gif(GifFileType* gif, const GifByteType* data, int length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(gif->UserData);
  out->insert(out->end(), data, data + length);
  return length;
}

// Frees giflib's state on each way out of decode_gif, including a throw from decode_failure. The
// close error is dropped.
struct DecoderCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};

// True when each RGB triple has three equal parts, and also for an empty palette.
bool gray_palette(const std::vector<std::uint8_t>& palette) {
  for (std::size_t i = 0; i + 2 < palette.size(); i += 3) {
    if (palette[i] != palette[i + 1] || palette[i] != palette[i + 2]) return false;
  }
  return true;
}

}  // namespace

namespace detail {

Image decode_gif(std::span<const std::uint8_t> data, const DecodeOptions& options) {
  Reader reader{data, 0};
  int error = 0;
  // Opening already reads the header through read_gif, so the reader must be filled in before
  // this, and it must outlive the handle.
  std::unique_ptr<GifFileType, DecoderCloser> gif(DGifOpen(&reader, read_gif, &error));
  if (!gif) decode_failure("GIF", gif_error_text(error));
  check_size(gif->SWidth, gif->SHeight, options);
  // The canvas is the logical screen, not the frame, which may cover just part of it or stick out
  // over its edges.
  Image out(gif->SWidth, gif->SHeight, Mode::P, 0);
  bool have_image = false;
  GifRecordType record = UNDEFINED_RECORD_TYPE;
  while (!have_image) {
    if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) {
      decode_failure("GIF", gif_error_text(gif->Error));
    }
    // The file ended before any image; the check after the loop turns this into a failure.
    if (record == TERMINATE_RECORD_TYPE) break;
    // An extension is a chain of blocks ending in null. It has to be read to its end, or the next
    // record type would be taken from the middle of it. The contents are not used.
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) {
        decode_failure("GIF", gif_error_text(gif->Error));
      }
      while (block != nullptr) {
        if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) {
          decode_failure("GIF", gif_error_text(gif->Error));
        }
      }
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) decode_failure("GIF", gif_error_text(gif->Error));
    const GifImageDesc& desc = gif->Image;
    // A frame's own colour table takes precedence over the file's shared one.
    const ColorMapObject* map = desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap;
    if (map == nullptr) decode_failure("GIF", "no colour table");
    for (int i = 0; i < map->ColorCount; ++i) {
      out.palette.insert(out.palette.end(),
                         {map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue});
    }
    if (desc.Width <= 0 || desc.Height <= 0) decode_failure("GIF", "empty image");
    std::vector<GifPixelType> line(static_cast<std::size_t>(desc.Width));
    // Interlaced files store rows 0, 8, 16, ..., then 4, 12, ..., then 2, 6, ..., then 1, 3, ...
    std::vector<int> order;
    // The order maps each stored row to its place in the frame: an interlaced height of 10 gives
    // 0, 8, 4, 2, 6, 1, 3, 5, 7, 9.
    if (desc.Interlace) {
      for (auto [start, step] :
           {std::pair{0, 8}, std::pair{4, 8}, std::pair{2, 4}, std::pair{1, 2}}) {
        for (int y = start; y < desc.Height; y += step) order.push_back(y);
      }
    } else {
      for (int y = 0; y < desc.Height; ++y) order.push_back(y);
    }
    int rows = 0;
    for (int y : order) {
      // Rows come from one continuous compressed stream, so even a row that falls outside the
      // canvas must be read before it is skipped.
      if (DGifGetLine(gif.get(), line.data(), desc.Width) == GIF_ERROR) {
        // Truncated: keep what was read.
        if (rows == 0) decode_failure("GIF", gif_error_text(gif->Error));
        break;
      }
      ++rows;
      const int ty = desc.Top + y;
      if (ty < 0 || ty >= out.height) continue;
      for (int x = 0; x < desc.Width; ++x) {
        const int tx = desc.Left + x;
        if (tx >= 0 && tx < out.width) out.row(ty)[tx] = line[x];
      }
    }
    // Ends the loop, so later frames of an animation are never read.
    have_image = true;
  }
  if (!have_image) decode_failure("GIF", "no image in the file");
  // Pixels past the end of the colour table take its last entry.
  const auto entries =
      static_cast<std::uint8_t>(std::max<std::size_t>(out.palette.size() / 3, 1) - 1);
  for (auto& v : out.pixels) v = std::min(v, entries);
  // Comes after the clamp, so that each pixel names an existing entry when the palette is looked
  // up.
  if (gray_palette(out.palette)) return convert(out, Mode::L);
  return out;
}

}  // namespace detail

namespace {

// A palette image for the GIF writer: exact when there are at most 256 colours.
Image to_palette(const Image& image) {
  if (image.mode == Mode::P) return image;
  if (image.mode == Mode::L || image.mode == Mode::Bilevel) return convert(image, Mode::P);
  const Image rgb = convert(image, Mode::RGB);
  std::map<std::uint32_t, std::uint8_t> colours;
  const std::size_t n = static_cast<std::size_t>(rgb.width) * rgb.height;
  // Stops as soon as a 257th colour turns up. A final count of 256 or less therefore means that
  // every pixel was seen.
  for (std::size_t i = 0; i < n && colours.size() <= 256; ++i) {
    // The key packs a pixel as 0xRRGGBB, so (255, 128, 0) becomes 0xFF8000. The 0 is replaced when
    // the colours are numbered below.
    colours.emplace(
        (rgb.pixels[i * 3] << 16) | (rgb.pixels[i * 3 + 1] << 8) | rgb.pixels[i * 3 + 2], 0);
  }
  if (colours.size() <= 256) {
    Image out(rgb.width, rgb.height, Mode::P);
    std::uint8_t index = 0;
    // The map runs in ascending key order, and i refers to the stored value, so numbering it here
    // also fills the lookup used for the pixels. With 256 colours index wraps to 0 only after its
    // last use.
    for (auto& [colour, i] : colours) {
      i = index++;
      out.palette.insert(out.palette.end(), {static_cast<std::uint8_t>(colour >> 16),
                                             static_cast<std::uint8_t>(colour >> 8),
                                             static_cast<std::uint8_t>(colour)});
    }
    for (std::size_t i = 0; i < n; ++i) {
      out.pixels[i] =
          colours[(rgb.pixels[i * 3] << 16) | (rgb.pixels[i * 3 + 1] << 8) | rgb.pixels[i * 3 + 2]];
    }
    return out;
  }
  // Too many colours: a fixed grid of 6 x 7 x 6 = 252 entries, which fits in 256. Red and blue
  // step by 51; green takes 0, 42, 85, 127, 170, 212, 255.
  std::vector<std::uint8_t> cube;
  for (int r = 0; r < 6; ++r) {
    for (int g = 0; g < 7; ++g) {
      for (int b = 0; b < 6; ++b) {
        cube.insert(cube.end(),
                    {static_cast<std::uint8_t>(r * 51), static_cast<std::uint8_t>(g * 255 / 6),
                     static_cast<std::uint8_t>(b * 51)});
      }
    }
  }
  return quantize_floyd_steinberg(rgb, cube);
}

}  // namespace

std::vector<std::uint8_t> encode_gif(const Image& source) {
  if (source.empty()) throw general_failure("Cannot write an empty image as GIF");
  // GIF stores width and height in 16 bits.
  if (source.width > 65535 || source.height > 65535) {
    throw general_failure("Cannot write GIF: the image is larger than 65535 pixels on a side");
  }
  const Image image = to_palette(source);
  const int entries = static_cast<int>(std::max<std::size_t>(image.palette.size() / 3, 1));
  // GIF colour tables hold a power of two of entries, at least 2. Five colours give bits = 3 and a
  // table of 8; the 252 of the grid give bits = 8.
  int bits = 1;
  while ((1 << bits) < entries) ++bits;
  // giflib copies this map when the screen descriptor is written, so it stays ours to free, on
  // failure as well.
  ColorMapObject* map = GifMakeMapObject(1 << bits, nullptr);
  if (map == nullptr) throw general_failure("Cannot write GIF: out of memory");
  for (int i = 0; i < (1 << bits); ++i) {
    if (i * 3 + 2 < static_cast<int>(image.palette.size())) {
      map->Colors[i] = {image.palette[i * 3], image.palette[i * 3 + 1], image.palette[i * 3 + 2]};
    } else {
      // Slots past the palette are padded with black; no pixel needs them.
      map->Colors[i] = {0, 0, 0};
    }
  }
  std::vector<std::uint8_t> out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, write_gif, &error);
  if (gif == nullptr) {
    GifFreeMapObject(map);
    throw general_failure(std::string("Cannot write GIF: ") + gif_error_text(error));
  }
  // Selects GIF87a. It must precede the screen descriptor, which writes the version into the
  // header.
  EGifSetGifVersion(gif, false);
  bool ok = EGifPutScreenDesc(gif, image.width, image.height, bits, 0, map) != GIF_ERROR &&
            EGifPutImageDesc(gif, 0, 0, image.width, image.height, false, nullptr) != GIF_ERROR;
  std::vector<GifPixelType> line(static_cast<std::size_t>(image.width));
  for (int y = 0; ok && y < image.height; ++y) {
    // EGifPutLine takes a writable row and may alter it, so it gets a copy.
    std::copy_n(image.row(y), image.width, line.begin());
    ok = EGifPutLine(gif, line.data(), image.width) != GIF_ERROR;
  }
  // Read before closing, because EGifCloseFile frees gif.
  const int put_error = gif->Error;
  GifFreeMapObject(map);
  // Closing also writes the trailer, so it can fail even when all rows went through.
  if (EGifCloseFile(gif, &error) == GIF_ERROR) ok = false;
  if (!ok) {
    // The earlier failure is the one reported; the error from closing serves when the writing
    // itself left none.
    throw general_failure(std::string("Cannot write GIF: ") +
                          gif_error_text(put_error != 0 ? put_error : error));
  }
  return out;
}

}  // namespace pagelark::image
