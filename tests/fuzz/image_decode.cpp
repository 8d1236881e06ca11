// Every image decoder, through the codec layer, with a pixel limit in force (small, so that the
// fuzzer explores headers instead of allocating).
#include "fuzz_support.hpp"
#include "image/codecs.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pagelark;
  image::DecodeOptions options;
  options.max_pixels = 4U << 20U;
  fuzz::expect_clean_refusal([&] {
    const image::Image decoded = image::decode_image({data, size}, options);
    if (static_cast<std::uint64_t>(decoded.width) * static_cast<std::uint64_t>(decoded.height) >
        options.max_pixels) {
      __builtin_trap();  // the limit was not kept
    }
  });
  return 0;
}
