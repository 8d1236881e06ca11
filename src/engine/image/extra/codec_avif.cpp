// AVIF through libavif (0.11 API).
#include <avif/avif.h>

#include <memory>

#include "core/errors.hpp"
#include "image/codec_internal.hpp"

namespace pagelark::image::detail::loaded {

// Parsing comes before decoding, so the declared size is checked while no pixel of the file has
// been decoded. libavif then writes straight into the pixels of the result. The smart pointer
// frees the decoder on every return and throw.
Image decode_avif(std::span<const std::uint8_t> data, const DecodeOptions& options) {
  std::unique_ptr<avifDecoder, decltype(&avifDecoderDestroy)> decoder(avifDecoderCreate(),
                                                                      &avifDecoderDestroy);
  if (!decoder) throw general_failure("Cannot start the AVIF codec");
  decoder->maxThreads = 1;
  decoder->ignoreExif = AVIF_TRUE;
  decoder->ignoreXMP = AVIF_TRUE;
  // libavif takes no limit above its own default, and that cap also keeps the 64-bit option within
  // the 32-bit field.
  decoder->imageSizeLimit = static_cast<uint32_t>(
      std::min<std::uint64_t>(options.max_pixels, AVIF_DEFAULT_IMAGE_SIZE_LIMIT));
  avifResult result = avifDecoderSetIOMemory(decoder.get(), data.data(), data.size());
  if (result == AVIF_RESULT_OK) result = avifDecoderParse(decoder.get());
  if (result != AVIF_RESULT_OK) decode_failure("AVIF", avifResultToString(result));
  check_size(decoder->image->width, decoder->image->height, options);
  result = avifDecoderNextImage(decoder.get());
  if (result != AVIF_RESULT_OK) decode_failure("AVIF", avifResultToString(result));
  const avifImage* image = decoder->image;
  const bool alpha = image->alphaPlane != nullptr;
  Image out(static_cast<int>(image->width), static_cast<int>(image->height),
            alpha ? Mode::RGBA : Mode::RGB);
  avifRGBImage rgb;
  avifRGBImageSetDefaults(&rgb, image);
  // The format must match the mode chosen for the output, because libavif fills that buffer with
  // three or four bytes per pixel.
  rgb.format = alpha ? AVIF_RGB_FORMAT_RGBA : AVIF_RGB_FORMAT_RGB;
  rgb.depth = 8;
  rgb.pixels = out.pixels.data();
  rgb.rowBytes = static_cast<uint32_t>(out.stride());
  result = avifImageYUVToRGB(image, &rgb);
  if (result != AVIF_RESULT_OK) decode_failure("AVIF", avifResultToString(result));
  // A file without colour planes decodes to R = G = B, so dropping to gray loses nothing.
  if (image->yuvFormat == AVIF_PIXEL_FORMAT_YUV400) return convert(out, alpha ? Mode::LA : Mode::L);
  return out;
}

}  // namespace pagelark::image::detail::loaded
