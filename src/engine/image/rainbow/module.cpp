// The entry point the engine looks up when it loads this module.
#include "image/rainbow/rainbow_module.hpp"

extern "C" __attribute__((visibility("default"))) const void* pagelark_rainbow_filter() {
  using namespace pagelark::image::loaded;
  static const pagelark::image::RainbowModule module{
      &erase_rainbow_artifacts, &fourier_transform_image, &attenuate_diagonal_frequencies,
      &inverse_fourier_transform_image};
  return &module;
}
