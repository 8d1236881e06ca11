// Every image decoder, through the codec layer, with a pixel limit in force (small, so that the
// fuzzer explores headers instead of allocating).
#include "fuzz_support.hpp"
#include "image/codecs.hpp"

#include <optional>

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
  return 0;
}
