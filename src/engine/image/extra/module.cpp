// The entry point the engine looks up when it loads this module.
#include "image/codec_internal.hpp"

extern "C" __attribute__((visibility("default"))) const void* pagelark_extra_codecs() {
  using namespace pagelark::image::detail;
  static const ExtraCodecs codecs{&loaded::decode_avif, &loaded::decode_jxl, &loaded::jxl_size};
  return &codecs;
}
