// JPEG through libjpeg-turbo: TurboJPEG for decoding and the lossless transform, the libjpeg API
// for encoding (TurboJPEG 2.1 cannot ask for optimised Huffman tables in baseline files).
#include <turbojpeg.h>

// jpeglib.h needs size_t and FILE declared first.
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

#include <algorithm>
#include <memory>

#include "core/errors.hpp"
#include "image/codec_internal.hpp"
#include "image/image_size.hpp"

namespace pagelark::image {
namespace {

struct TjHandle {
  tjhandle handle;
  explicit TjHandle(tjhandle h) : handle(h) {
    if (handle == nullptr) throw general_failure("Cannot start the JPEG codec");
  }
  ~TjHandle() { tjDestroy(handle); }
  TjHandle(const TjHandle&) = delete;
  TjHandle& operator=(const TjHandle&) = delete;
};

// Adobe CMYK JPEGs store inverted ink values; this is the common reading of them.
Image cmyk_to_rgb(const std::vector<std::uint8_t>& cmyk, int w, int h) {
  Image out(w, h, Mode::RGB);
  const std::size_t n = static_cast<std::size_t>(w) * h;
  for (std::size_t i = 0; i < n; ++i) {
    const int k = cmyk[i * 4 + 3];
    for (int c = 0; c < 3; ++c) {
      out.pixels[i * 3 + c] = static_cast<std::uint8_t>((cmyk[i * 4 + c] * k + 127) / 255);
    }
  }
  return out;
}

}  // namespace

namespace detail {

Image decode_jpeg(std::span<const std::uint8_t> data, const DecodeOptions& options) {
  TjHandle tj(tjInitDecompress());
  int width = 0, height = 0, subsamp = 0, colorspace = 0;
  if (tjDecompressHeader3(tj.handle, data.data(), static_cast<unsigned long>(data.size()), &width,
                          &height, &subsamp, &colorspace) != 0) {
    decode_failure("JPEG", tjGetErrorStr2(tj.handle));
  }
  check_size(width, height, options);
  // Cameras and phones store the sensor's rows and say in EXIF how to turn them; every
  // measurement after decoding must see the page the way a viewer shows it.
  const int orientation = jpeg_orientation(data);
  const bool swapped = orientation_swaps_sides(orientation);
  const int min_width = swapped ? options.min_height : options.min_width;
  const int min_height = swapped ? options.min_width : options.min_height;

  // The smallest power-of-two reduction that still covers the requested size.
  tjscalingfactor scale{1, 1};
  if (min_width > 0 && min_height > 0) {
    for (int denom : {2, 4, 8}) {
      const tjscalingfactor f{1, denom};
      if (TJSCALED(width, f) >= min_width && TJSCALED(height, f) >= min_height) {
        scale = f;
      }
    }
  }
  const int w = TJSCALED(width, scale);
  const int h = TJSCALED(height, scale);

  const bool gray = colorspace == TJCS_GRAY;
  const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
  const int format = gray ? TJPF_GRAY : cmyk ? TJPF_CMYK : TJPF_RGB;
  const int ch = tjPixelSize[format];
  // Zero-filled: rows a truncated file cannot reach stay black.
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * ch, 0);
  if (tjDecompress2(tj.handle, data.data(), static_cast<unsigned long>(data.size()), pixels.data(),
                    w, 0, h, format, 0) != 0) {
    // A warning (such as premature end of data) still leaves the decodable part in the buffer.
    if (tjGetErrorCode(tj.handle) != TJERR_WARNING)
      decode_failure("JPEG", tjGetErrorStr2(tj.handle));
    report_damage(options, tjGetErrorStr2(tj.handle));
  }
  Image out;
  if (cmyk) {
    out = cmyk_to_rgb(pixels, w, h);
  } else {
    out.width = w;
    out.height = h;
    out.mode = gray ? Mode::L : Mode::RGB;
    out.pixels = std::move(pixels);
  }
  return orientation == 1 ? out : orient(out, orientation);
}

}  // namespace detail

namespace {

struct JpegErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void jpeg_error_exit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

void jpeg_silent(j_common_ptr /*cinfo*/, int /*level*/) {}

// The libjpeg part of encoding; no object with a destructor lives across setjmp here.
bool compress(const std::uint8_t* pixels, int w, int h, bool gray, int quality, unsigned char** out,
              unsigned long* out_size, char* message) {
  jpeg_compress_struct cinfo{};
  JpegErrorManager err{};
  cinfo.err = jpeg_std_error(&err.base);
  err.base.error_exit = jpeg_error_exit;
  err.base.emit_message = jpeg_silent;
  if (setjmp(err.jump)) {
    std::snprintf(message, JMSG_LENGTH_MAX, "%s", err.message);
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, out, out_size);
  cinfo.image_width = static_cast<JDIMENSION>(w);
  cinfo.image_height = static_cast<JDIMENSION>(h);
  cinfo.input_components = gray ? 1 : 3;
  cinfo.in_color_space = gray ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  cinfo.optimize_coding = TRUE;
  jpeg_start_compress(&cinfo, TRUE);
  const std::size_t stride = static_cast<std::size_t>(w) * (gray ? 1 : 3);
  while (cinfo.next_scanline < cinfo.image_height) {
    auto* row = const_cast<JSAMPROW>(pixels + stride * cinfo.next_scanline);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

}  // namespace

std::vector<std::uint8_t> encode_jpeg(const Image& image, int quality) {
  if (image.empty()) throw general_failure("Cannot write an empty image as JPEG");
  if (image.width > 65500 || image.height > 65500) {
    throw general_failure("Cannot write JPEG: the image is larger than 65500 pixels on a side");
  }
  bool gray = image.mode == Mode::L || image.mode == Mode::LA || image.mode == Mode::Bilevel;
  if (image.mode == Mode::P) {
    gray = true;
    for (std::size_t i = 0; i + 2 < image.palette.size(); i += 3) {
      gray = gray && image.palette[i] == image.palette[i + 1] &&
             image.palette[i] == image.palette[i + 2];
    }
  }
  const Mode stored = gray ? Mode::L : Mode::RGB;
  const Image converted = image.mode == stored ? Image{} : convert(image, stored);
  const Image& source = image.mode == stored ? image : converted;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  char message[JMSG_LENGTH_MAX] = {};
  const bool ok = compress(source.pixels.data(), source.width, source.height, gray,
                           std::clamp(quality, 1, 100), &buffer, &size, message);
  std::unique_ptr<unsigned char, decltype(&std::free)> owned(buffer, &std::free);
  if (!ok) throw general_failure(std::string("Cannot write JPEG: ") + message);
  return {buffer, buffer + size};
}

std::vector<std::uint8_t> optimize_jpeg(std::span<const std::uint8_t> jpeg) {
  const char* message = "MozJPEG was not able to process the input image";
  TjHandle tj(tjInitTransform());
  tjtransform transform{};
  transform.op = TJXOP_NONE;
  transform.options = TJXOPT_PROGRESSIVE | TJXOPT_COPYNONE;
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
  const int rc = tjTransform(tj.handle, jpeg.data(), static_cast<unsigned long>(jpeg.size()), 1,
                             &out, &out_size, &transform, 0);
  std::unique_ptr<unsigned char, decltype(&tjFree)> owned(out, &tjFree);
  if (rc != 0 || out == nullptr || out_size == 0) {
    throw general_failure(message, std::string("jpeg transform: ") + tjGetErrorStr2(tj.handle));
  }
  return {out, out + out_size};
}

}  // namespace pagelark::image
