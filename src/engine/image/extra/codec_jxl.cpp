// JPEG XL through libjxl (decoding only: no book format takes JPEG XL pages). One thread per
// decoder: pages are decoded in parallel already, and the output must not depend on scheduling.
#include <jxl/decode.h>
#include <jxl/decode_cxx.h>

#include "core/errors.hpp"
#include "image/codec_internal.hpp"

namespace pagelark::image::detail::loaded {

namespace {

JxlDecoderPtr start_decoder(std::span<const std::uint8_t> data, int events) {
  JxlDecoderPtr decoder = JxlDecoderMake(nullptr);
  if (!decoder || JxlDecoderSubscribeEvents(decoder.get(), events) != JXL_DEC_SUCCESS ||
      JxlDecoderSetInput(decoder.get(), data.data(), data.size()) != JXL_DEC_SUCCESS) {
    throw general_failure("Cannot start the JPEG XL codec");
  }
  JxlDecoderCloseInput(decoder.get());
  return decoder;
}

// The size as the decoder delivers the pixels: the stored orientation applied.
std::pair<int, int> shown_size(const JxlBasicInfo& info) {
  const bool swapped = info.orientation >= JXL_ORIENT_TRANSPOSE;
  const auto width = static_cast<int>(swapped ? info.ysize : info.xsize);
  const auto height = static_cast<int>(swapped ? info.xsize : info.ysize);
  return {width, height};
}

}  // namespace

std::optional<std::pair<int, int>> jxl_size(std::span<const std::uint8_t> data) {
  const JxlDecoderPtr decoder = start_decoder(data, JXL_DEC_BASIC_INFO);
  const JxlDecoderStatus status = JxlDecoderProcessInput(decoder.get());
  if (status == JXL_DEC_NEED_MORE_INPUT) return std::nullopt;
  JxlBasicInfo info{};
  if (status != JXL_DEC_BASIC_INFO ||
      JxlDecoderGetBasicInfo(decoder.get(), &info) != JXL_DEC_SUCCESS) {
    throw general_failure("The JPEG XL header is damaged or incomplete.");
  }
  return shown_size(info);
}

Image decode_jxl(std::span<const std::uint8_t> data, const DecodeOptions& options) {
  const JxlDecoderPtr decoder = start_decoder(data, JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE);
  Image out;
  JxlPixelFormat format{1, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  bool buffer_set = false;
  while (true) {
    switch (JxlDecoderProcessInput(decoder.get())) {
      case JXL_DEC_BASIC_INFO: {
        JxlBasicInfo info{};
        if (JxlDecoderGetBasicInfo(decoder.get(), &info) != JXL_DEC_SUCCESS) {
          decode_failure("JPEG XL", "unreadable header");
        }
        const auto [width, height] = shown_size(info);
        // Before any pixel buffer exists.
        check_size(width, height, options);
        const bool gray = info.num_color_channels == 1;
        const bool alpha = info.alpha_bits > 0;
        const Mode mode = gray ? (alpha ? Mode::LA : Mode::L) : (alpha ? Mode::RGBA : Mode::RGB);
        out = Image(width, height, mode, 0);
        format.num_channels = static_cast<std::uint32_t>(out.channels());
        break;
      }
      case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
        std::size_t size = 0;
        if (out.empty() ||
            JxlDecoderImageOutBufferSize(decoder.get(), &format, &size) != JXL_DEC_SUCCESS ||
            size != out.pixels.size() ||
            JxlDecoderSetImageOutBuffer(decoder.get(), &format, out.pixels.data(), size) !=
                JXL_DEC_SUCCESS) {
          decode_failure("JPEG XL", "unexpected image layout");
        }
        buffer_set = true;
        break;
      }
      case JXL_DEC_FULL_IMAGE:  // an animation: its first frame
      case JXL_DEC_SUCCESS:
        if (!buffer_set) decode_failure("JPEG XL", "no image in the file");
        return out;
      case JXL_DEC_NEED_MORE_INPUT:
        // Truncated: what has been decoded so far, when the decoder can give it.
        if (buffer_set && JxlDecoderFlushImage(decoder.get()) == JXL_DEC_SUCCESS) return out;
        decode_failure("JPEG XL", "the file ends before its first pixels");
      default: decode_failure("JPEG XL", "corrupt data");
    }
  }
}

}  // namespace pagelark::image::detail::loaded
