// Every image decoder, through the codec layer, with a pixel limit in force (small, so that the
// fuzzer explores headers instead of allocating).
#include <turbojpeg.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "image/codec_internal.hpp"
#include "image/codecs.hpp"
#include "image/image_size.hpp"
#include "image/resample.hpp"
#include "preflight/image_checks.hpp"

namespace {

// TurboJPEG's own decode of a JPEG at full size; nothing when it fails or warns.
std::optional<std::vector<unsigned char>> turbojpeg_pixels(const unsigned char* data,
                                                           std::size_t size, int width, int height,
                                                           int format) {
  tjhandle handle = tjInitDecompress();
  if (handle == nullptr) return std::nullopt;
  std::vector<unsigned char> pixels(static_cast<std::size_t>(width) *
                                    static_cast<std::size_t>(height) *
                                    static_cast<std::size_t>(tjPixelSize[format]));
  const bool clean = tjDecompress2(handle, data, static_cast<unsigned long>(size), pixels.data(),
                                   width, 0, height, format, 0) == 0;
  tjDestroy(handle);
  if (!clean) return std::nullopt;
  return pixels;
}

// Wherever a progressive JPEG gets a baseline copy, the file itself decodes cleanly, and to the
// very pixels of the copy.
void check_baseline_copy(const std::uint8_t* data, std::size_t size, std::size_t max_pixels) {
  tjhandle handle = tjInitDecompress();
  if (handle == nullptr) return;
  int width = 0;
  int height = 0;
  int subsampling = 0;
  int colorspace = 0;
  const bool header = tjDecompressHeader3(handle, data, static_cast<unsigned long>(size), &width,
                                          &height, &subsampling, &colorspace) == 0;
  tjDestroy(handle);
  if (!header || static_cast<std::size_t>(width) * static_cast<std::size_t>(height) > max_pixels) {
    return;
  }
  const bool gray = colorspace == TJCS_GRAY;
  const auto copy = pagelark::image::detail::progressive_baseline_copy({data, size}, gray);
  if (!copy) return;
  const int format = gray ? TJPF_GRAY : TJPF_RGB;
  const auto own = turbojpeg_pixels(data, size, width, height, format);
  const auto copied = turbojpeg_pixels(copy->data(), copy->size(), width, height, format);
  if (!own || !copied || *own != *copied) __builtin_trap();
}

// A colour JPEG read a band of rows at a time, put back together.
class Assembled final : public pagelark::image::JpegRows {
 public:
  pagelark::image::Image image;
  void size(int width, int height) override {
    image = pagelark::image::Image(width, height, pagelark::image::Mode::RGB);
  }
  void rows(int first, int count, const std::uint8_t* rgb) noexcept override {
    std::copy_n(rgb, static_cast<std::size_t>(count) * image.stride(), image.row(first));
  }
};

// The safety scan's verdict on a JPEG or an opaque PNG, often settled by its first rows, is the
// one its whole reduced copy gives. Only for files whose whole decode kept the pixel limit.
void check_scan_verdict(const std::uint8_t* data, std::size_t size) {
  using namespace pagelark;
  const image::ImageFormat format = image::sniff_format({data, size});
  if (format != image::ImageFormat::Jpeg && format != image::ImageFormat::Png) return;
  std::string reason;
  std::optional<ImageFacts> facts;
  fuzz::expect_clean_refusal(
      [&] { facts = probe_image(std::string(reinterpret_cast<const char*>(data), size), reason); });
  if (!facts) return;
  std::string whole;
  fuzz::expect_clean_refusal([&] {
    const auto [width, height] = image::image_size({data, size});
    image::DecodeOptions draft;
    if (width > 256 || height > 256) {
      const auto [w, h] = image::contain_size(width, height, 256, 256);
      draft.min_width = 2 * w;
      draft.min_height = 2 * h;
    }
    const image::Image decoded = image::decode_image({data, size}, draft);
    // Transparency is laid on white first: not what this check computes.
    if (decoded.mode == image::Mode::LA || decoded.mode == image::Mode::RGBA) return;
    image::Image gray = image::convert(decoded, image::Mode::L);
    if (gray.width > 256 || gray.height > 256) {
      const auto [w, h] = image::contain_size(gray.width, gray.height, 256, 256);
      gray = image::resize(gray, w, h, image::Filter::Bicubic);
    }
    whole = _blank_reason(gray.pixels);
    if (facts->blank_reason != whole) __builtin_trap();
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pagelark;
  image::DecodeOptions options;
  options.max_pixels = 4U << 20U;
  std::optional<image::Image> first;
  fuzz::expect_clean_refusal([&] {
    first = image::decode_image({data, size}, options);
    if (static_cast<std::uint64_t>(first->width) * static_cast<std::uint64_t>(first->height) >
        options.max_pixels) {
      __builtin_trap();  // the limit was not kept
    }
  });
  // As the safety scan decodes: reduced, keeping a baseline copy of a progressive JPEG, which
  // the next decode of the same bytes then uses; that decode must give the very same pixels.
  image::DecodeOptions scan = options;
  scan.min_width = 16;
  scan.min_height = 16;
  scan.keep_baseline_copy = true;
  fuzz::expect_clean_refusal([&] { (void)image::decode_image({data, size}, scan); });
  std::optional<image::Image> again;
  fuzz::expect_clean_refusal([&] { again = image::decode_image({data, size}, options); });
  if (first.has_value() != again.has_value() || (first && *first != *again)) __builtin_trap();
  check_baseline_copy(data, size, options.max_pixels);
  // Whatever the band decoder accepts, it gives the whole decode's pixels.
  Assembled bands;
  bool banded = false;
  fuzz::expect_clean_refusal([&] {
    banded = image::decode_jpeg_rows({data, size}, options, bands);
  });
  if (banded && (!first || bands.image != *first)) __builtin_trap();
  if (first) check_scan_verdict(data, size);
  return 0;
}
