// Loads the rainbow filter on the first page that needs it: FFTW took a twentieth of the start-up
// of every program when loaded with the engine.
#include <utility>

#include "core/engine_module.hpp"
#include "image/rainbow/rainbow_module.hpp"

namespace pagelark::image {

namespace {

const RainbowModule& rainbow_module() {
  static EngineModule<RainbowModule> module(PAGELARK_RAINBOW_FILE, "pagelark_rainbow_filter",
                                            "the rainbow filter");
  return module.get();
}

}  // namespace

Image erase_rainbow_artifacts(const Image& image, bool is_color) {
  return rainbow_module().erase_rainbow_artifacts(image, is_color);
}

Spectrum fourier_transform_image(const std::vector<float>& plane, int rows, int cols) {
  return rainbow_module().fourier_transform_image(plane, rows, cols);
}

Spectrum& attenuate_diagonal_frequencies(Spectrum& spectrum, double freq_threshold,
                                         double target_angle, double angle_tolerance,
                                         double attenuation_factor) {
  return rainbow_module().attenuate_diagonal_frequencies(spectrum, freq_threshold, target_angle,
                                                         angle_tolerance, attenuation_factor);
}

std::vector<float> inverse_fourier_transform_image(Spectrum spectrum, int rows, int cols) {
  return rainbow_module().inverse_fourier_transform_image(std::move(spectrum), rows, cols);
}

}  // namespace pagelark::image
