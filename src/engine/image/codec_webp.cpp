// WebP through libwebp. Decoding is incremental so that a truncated file yields its first rows.
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>

#include <algorithm>
#include <memory>

#include "core/errors.hpp"
#include "image/codec_internal.hpp"

namespace pagelark::image {

namespace {

// An animated file: the first frame on its canvas, as a viewer shows it. Only that frame is
// decoded, straight into the canvas: a tiny file may declare a huge canvas and many frames, and
// the animation decoder would hold two more canvases and compose every frame.
Image decode_first_frame(std::span<const std::uint8_t> data, const DecodeOptions& options) {
  const WebPData webp{data.data(), data.size()};
  std::unique_ptr<WebPDemuxer, decltype(&WebPDemuxDelete)> demuxer(WebPDemux(&webp),
                                                                   &WebPDemuxDelete);
  if (!demuxer) detail::decode_failure("WebP", "unreadable animation");
  const std::uint32_t width = WebPDemuxGetI(demuxer.get(), WEBP_FF_CANVAS_WIDTH);
  const std::uint32_t height = WebPDemuxGetI(demuxer.get(), WEBP_FF_CANVAS_HEIGHT);
  detail::check_size(static_cast<int>(width), static_cast<int>(height), options);
  WebPIterator frame;
  // Frame numbers start at 1; 0 would ask for the last frame.
  if (WebPDemuxGetFrame(demuxer.get(), 1, &frame) == 0) {
    detail::decode_failure("WebP", "no first frame");
  }
  // Declared after the demuxer, so the iterator is released before the demuxer it belongs to is
  // deleted.
  std::unique_ptr<WebPIterator, decltype(&WebPDemuxReleaseIterator)> release(
      &frame, &WebPDemuxReleaseIterator);
  // The direct decode below depends on these tests: they keep the start offset and the frame's
  // rows inside the canvas.
  if (frame.x_offset < 0 || frame.y_offset < 0 ||
      static_cast<std::uint32_t>(frame.x_offset + frame.width) > width ||
      static_cast<std::uint32_t>(frame.y_offset + frame.height) > height) {
    detail::decode_failure("WebP", "the first frame lies outside the canvas");
  }
  // The canvas starts transparent; blending the first frame onto it gives the frame itself.
  Image out(static_cast<int>(width), static_cast<int>(height), Mode::RGBA, 0);
  const std::size_t stride = out.stride();
  // Pixels take four bytes: with a stride of 400, a frame at x = 10, y = 5 starts at 5 * 400 + 10
  // * 4 = 2040.
  const std::size_t start = static_cast<std::size_t>(frame.y_offset) * stride +
                            static_cast<std::size_t>(frame.x_offset) * 4;
  // The size passed is what remains after start. Using the canvas stride puts each decoded row
  // under the previous one and leaves the pixels outside the frame transparent.
  if (WebPDecodeRGBAInto(frame.fragment.bytes, frame.fragment.size, out.pixels.data() + start,
                         out.pixels.size() - start, static_cast<int>(stride)) == nullptr) {
    detail::decode_failure("WebP", "corrupt first frame");
  }
  return out;
}

}  // namespace

namespace detail {

Image decode_webp(std::span<const std::uint8_t> data, const DecodeOptions& options) {
  WebPBitstreamFeatures features{};
  if (WebPGetFeatures(data.data(), data.size(), &features) != VP8_STATUS_OK) {
    decode_failure("WebP", "unreadable header");
  }
  // Animations take the demuxer path, since the incremental decoder below handles a single still
  // picture.
  if (features.has_animation) return decode_first_frame(data, options);
  check_size(features.width, features.height, options);
  Image out(features.width, features.height, features.has_alpha ? Mode::RGBA : Mode::RGB, 0);
  // The decoder writes straight into out.pixels, so that buffer must not be resized while the
  // decoder is in use.
  std::unique_ptr<WebPIDecoder, decltype(&WebPIDelete)> decoder(
      WebPINewRGB(features.has_alpha ? MODE_RGBA : MODE_RGB, out.pixels.data(), out.pixels.size(),
                  static_cast<int>(out.stride())),
      &WebPIDelete);
  if (!decoder) throw general_failure("Cannot start the WebP codec");
  // The whole input is handed over at once, so a suspended status means that the data stops before
  // the picture is complete.
  const VP8StatusCode status = WebPIUpdate(decoder.get(), data.data(), data.size());
  if (status == VP8_STATUS_SUSPENDED) {
    // Truncated: keep the rows decoded so far.
    int last_y = 0;
    // last_y counts the rows ready from the top. With none there is nothing to return; otherwise
    // the rows not reached keep the zero fill.
    if (WebPIDecGetRGB(decoder.get(), &last_y, nullptr, nullptr, nullptr) == nullptr ||
        last_y <= 0) {
      decode_failure("WebP", "the file ends before any row");
    }
    report_damage(options, "the data ends early");
  } else if (status != VP8_STATUS_OK) {
    decode_failure("WebP", "corrupt data (status " + std::to_string(status) + ")");
  }
  return out;
}

}  // namespace detail

std::vector<std::uint8_t> encode_webp(const Image& source, int quality, bool lossless) {
  if (source.empty()) throw general_failure("Cannot write an empty image as WebP");
  if (source.width > WEBP_MAX_DIMENSION || source.height > WEBP_MAX_DIMENSION) {
    throw general_failure("Cannot write WebP: the image is larger than 16383 pixels on a side");
  }
  const bool alpha = source.mode == Mode::RGBA || source.mode == Mode::LA;
  // The importers below take RGB or RGBA, so gray, bilevel and palette images are expanded first.
  const Image image = convert(source, alpha ? Mode::RGBA : Mode::RGB);
  WebPConfig config;
  if (WebPConfigInit(&config) == 0) throw general_failure("Cannot start the WebP codec");
  // WebPEncode refuses a configuration with quality outside 0 to 100, so 150 becomes 100 and -5
  // becomes 0. In lossless mode this value sets the compression effort, not the fidelity.
  config.quality = static_cast<float>(std::clamp(quality, 0, 100));
  config.lossless = lossless ? 1 : 0;
  config.method = 4;
  config.thread_level = 0;  // one thread: the output must not depend on scheduling
  WebPPicture picture;
  if (WebPPictureInit(&picture) == 0) throw general_failure("Cannot start the WebP codec");
  picture.width = image.width;
  picture.height = image.height;
  // Must be set before the import, which fills ARGB samples when it is on and YUV samples
  // otherwise; lossless coding works on ARGB.
  picture.use_argb = lossless ? 1 : 0;
  // Frees the sample buffers the picture owns, not the struct itself, which lives on the stack.
  std::unique_ptr<WebPPicture, decltype(&WebPPictureFree)> owned(&picture, &WebPPictureFree);
  const int stride = static_cast<int>(image.stride());
  const int imported = alpha ? WebPPictureImportRGBA(&picture, image.pixels.data(), stride)
                             : WebPPictureImportRGB(&picture, image.pixels.data(), stride);
  if (imported == 0) throw general_failure("Cannot write WebP: out of memory");
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  const int ok = WebPEncode(&config, &picture);
  // The bytes are copied out and the writer cleared before ok is examined, so a failed encode
  // releases the writer's buffer too.
  std::vector<std::uint8_t> out(writer.mem, writer.mem + writer.size);
  WebPMemoryWriterClear(&writer);
  if (ok == 0) {
    throw general_failure("Cannot write WebP: encoder error " + std::to_string(picture.error_code));
  }
  return out;
}

}  // namespace pagelark::image
