// Loads the AVIF and JPEG XL decoders on the first image that needs them. Their libraries (AV1
// decoders, JPEG XL with Highway and Brotli) took about a third of the start-up of every program
// when loaded with the engine, though few books hold such pages.
#include "core/engine_module.hpp"
#include "image/codec_internal.hpp"

namespace pagelark::image::detail {

namespace {

const ExtraCodecs& extra_codecs() {
  static EngineModule<ExtraCodecs> module(PAGELARK_EXTRA_CODECS_FILE, "pagelark_extra_codecs",
                                          "the AVIF and JPEG XL decoders");
  return module.get();
}

}  // namespace

Image decode_avif(std::span<const std::uint8_t> data, const DecodeOptions& options) {
  return extra_codecs().decode_avif(data, options);
}

Image decode_jxl(std::span<const std::uint8_t> data, const DecodeOptions& options) {
  return extra_codecs().decode_jxl(data, options);
}

std::optional<std::pair<int, int>> jxl_size(std::span<const std::uint8_t> data) {
  return extra_codecs().jxl_size(data);
}

}  // namespace pagelark::image::detail
