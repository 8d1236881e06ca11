#pragma once
// The rainbow filter needs FFTW, which few conversions do (colour screens that show rainbow
// artifacts): it is a module the engine loads on first use (core/engine_module.hpp).
#include <vector>

#include "image/rainbow.hpp"

namespace pagelark::image {

// What the module hands the engine: its entry point "pagelark_rainbow_filter" returns this. Each
// is the engine function of that name.
struct RainbowModule {
  Image (*erase_rainbow_artifacts)(const Image& image, bool is_color);
  Spectrum (*fourier_transform_image)(const std::vector<float>& plane, int rows, int cols);
  Spectrum& (*attenuate_diagonal_frequencies)(Spectrum& spectrum, double freq_threshold,
                                              double target_angle, double angle_tolerance,
                                              double attenuation_factor);
  std::vector<float> (*inverse_fourier_transform_image)(Spectrum spectrum, int rows, int cols);
};

// The module's own functions, under names of their own so that they never bind to the engine's.
namespace loaded {
Image erase_rainbow_artifacts(const Image& image, bool is_color);
Spectrum fourier_transform_image(const std::vector<float>& plane, int rows, int cols);
Spectrum& attenuate_diagonal_frequencies(Spectrum& spectrum, double freq_threshold,
                                         double target_angle, double angle_tolerance,
                                         double attenuation_factor);
std::vector<float> inverse_fourier_transform_image(Spectrum spectrum, int rows, int cols);
}  // namespace loaded

}  // namespace pagelark::image
