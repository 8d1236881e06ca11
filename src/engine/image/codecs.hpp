#pragma once
// Reading and writing page images through the dedicated codec libraries.
//
// Decoders take the whole file in memory. A truncated file decodes as far as its data goes (the
// missing rest stays black, or the JPEG decoder's mid-gray) in every format whose library allows
// it: JPEG, PNG, GIF, WebP, JPEG 2000 and JPEG XL. Every decoder checks the pixel count
// announced by the file before it allocates anything, so a huge or lying header gives a clear
// failure, not an exhausted memory. Encoders are deterministic: the same image and settings give
// the same bytes.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "image/image.hpp"

namespace pagelark::image {

// Large scans must still open; anything above this many pixels is refused.
inline constexpr std::uint64_t MAX_IMAGE_PIXELS = 715827882;

enum class ImageFormat { Unknown, Png, Jpeg, Gif, Webp, Jpeg2000, Avif, JpegXl };

struct DecodeOptions {
  std::uint64_t max_pixels = MAX_IMAGE_PIXELS;
  // When both are set, a JPEG may be decoded at 1/2, 1/4 or 1/8 of its size (the decoder's DCT
  // scaling, much faster) as long as the result is still at least this wide and this high.
  int min_width = 0;
  int min_height = 0;
  // When set, receives why the file decoded only partly (cut short or damaged data whose
  // readable part was kept); left as it is for an intact file.
  std::string* damage = nullptr;
  // Set by the safety scans, which decode every page before the page stage decodes it again: a
  // progressive JPEG decoded whole then keeps a baseline copy of itself (same pixels, far less
  // work to decode) that any later decode of the same bytes uses. A band-by-band read that stops
  // early keeps nothing.
  bool keep_baseline_copy = false;
};

[[nodiscard]] ImageFormat sniff_format(std::span<const std::uint8_t> data);

// Gray JPEGs decode to L, colour to RGB; PNG keeps its colour type (1-bit gray as "1", palettes
// as P, 16-bit samples reduced to 8); GIF gives P (L when its palette is gray); WebP, JPEG 2000,
// AVIF and JPEG XL give L, LA, RGB or RGBA by their channels. A JPEG comes out turned and mirrored
// as its EXIF orientation says, the way viewers show it.
[[nodiscard]] Image decode_image(std::span<const std::uint8_t> data,
                                 const DecodeOptions& options = {});
[[nodiscard]] Image read_image(const std::filesystem::path& path,
                               const DecodeOptions& options = {});

// Takes a JPEG a band of rows at a time (decode_jpeg_rows), or an opaque PNG in gray
// (decode_png_gray_rows).
class JpegRows {
 public:
  virtual ~JpegRows() = default;
  // Asked, before size(), of a gray JPEG: true takes its rows one byte a pixel. Only colour
  // JPEGs are taken by default.
  [[nodiscard]] virtual bool take_gray() { return false; }
  // Once, before any rows: the size of the image as decoded.
  virtual void size(int width, int height) = 0;
  // `count` rows from row `first` on, each `width` pixels (RGB, or gray for a gray JPEG), one
  // after the other. Called while the decoder is working: it must neither throw nor allocate.
  virtual void rows(int first, int count, const std::uint8_t* pixels) noexcept = 0;
  // Asked after each band: true once no further rows are wanted. Decoding then stops there,
  // unless libjpeg could still fail on what follows (anything but coded rows up to the end
  // marker); damage it would warn about further on no longer counts.
  [[nodiscard]] virtual bool enough() const noexcept { return false; }
  // Whether enough() is worth asking after every group of rows libjpeg decodes at once instead of
  // after each band: for a caller that usually stops early, as long as each group is costly (one
  // band of a progressive page's baseline copy in the making).
  [[nodiscard]] virtual bool stops_early() const noexcept { return false; }
};
// A colour JPEG (or a gray one, when `out` takes gray) decoded a band of rows at a time, for
// callers that need no more than a band of its pixels at once: the pixels decode_image gives, at
// the size it gives them, without ever holding them all. False, possibly after some bands (which
// the caller then drops), for any other file: one that is not a JPEG or is CMYK, one turned by its
// EXIF orientation, a progressive one without a baseline copy, one libjpeg warns about (damaged or
// cut short) before `out` has enough, or one it cannot read. decode_image then decodes it whole
// and says what is wrong with it.
[[nodiscard]] bool decode_jpeg_rows(std::span<const std::uint8_t> data,
                                    const DecodeOptions& options, JpegRows& out);
// The same for a PNG without transparency that is not interlaced, in gray only: its rows as
// convert(decode_image(data), Mode::L) has them, a band at a time, until `out` has enough. Rows
// a damaged file does not reach come as the whole decode leaves them; damage past the rows `out`
// took goes unnoticed, as nothing there could make the file fail once a row has been read. False,
// before any rows, for any other file, a caller that does not take gray, and a file whose first
// row cannot be read: decode_image then decodes it whole and says what is wrong with it.
[[nodiscard]] bool decode_png_gray_rows(std::span<const std::uint8_t> data,
                                        const DecodeOptions& options, JpegRows& out);

// Baseline JPEG with optimised Huffman tables; L is written with one component, other modes as
// RGB with 4:2:0 chroma subsampling. Quality 1-100.
[[nodiscard]] std::vector<std::uint8_t> encode_jpeg(const Image& image, int quality);
// Lossless re-optimisation of a JPEG: progressive, optimised entropy coding, no markers copied.
// The pixels stay identical. Fails with "MozJPEG was not able to process the input image".
[[nodiscard]] std::vector<std::uint8_t> optimize_jpeg(std::span<const std::uint8_t> jpeg);
// PNG. P images are written with the fewest bits per pixel that hold their palette (1, 2, 4 or
// 8), L as 8-bit gray, "1" as 1-bit gray. No transparency chunk. 8-bit rows get the strongest
// compression; palette and packed rows zlib's default level, unfiltered, as libpng writes them.
[[nodiscard]] std::vector<std::uint8_t> encode_png(const Image& image);
// GIF87a, not interlaced. P keeps its palette, L gets a 256-level gray palette; colour images with
// more than 256 colours are dithered onto a fixed 6x7x6 colour cube.
[[nodiscard]] std::vector<std::uint8_t> encode_gif(const Image& image);
[[nodiscard]] std::vector<std::uint8_t> encode_webp(const Image& image, int quality, bool lossless);

// Reads a whole file; fails with an I/O failure naming the file.
[[nodiscard]] std::vector<std::uint8_t> read_file(const std::filesystem::path& path);

}  // namespace pagelark::image
