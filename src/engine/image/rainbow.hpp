#pragma once
// The rainbow-artifact eraser for colour e-ink screens: fine diagonal patterns beat against the
// screen's colour filter grid, so the high frequencies along the diagonals of the page's
// luminance are weakened in the frequency domain.
#include <complex>
#include <vector>

#include "image/image.hpp"

namespace pagelark::image {

// The half spectrum of a real-input 2-D FFT: rows x (cols / 2 + 1) complex values, row-major.
struct Spectrum {
  int rows = 0;
  int cols = 0;  // cols / 2 + 1 of the transformed plane
  std::vector<std::complex<float>> values;
};

struct RainbowParameters {
  double freq_threshold = 0.3;
  double target_angle = 135;
  double angle_tolerance = 10;
  double attenuation_factor = 0.1;
};

// With `is_color` and an RGB or RGBA image: RGB, only the luminance filtered. Otherwise 8-bit
// gray.
[[nodiscard]] Image erase_rainbow_artifacts(const Image& image, bool is_color);

// Unscaled forward transform of an R x C plane of floats (row-major).
[[nodiscard]] Spectrum fourier_transform_image(const std::vector<float>& plane, int rows, int cols);
Spectrum& attenuate_diagonal_frequencies(Spectrum& spectrum, double freq_threshold,
                                         double target_angle, double angle_tolerance,
                                         double attenuation_factor);
// Scaled inverse transform to exactly rows x cols, values clamped to 0-255 (not yet truncated).
[[nodiscard]] std::vector<float> inverse_fourier_transform_image(Spectrum spectrum, int rows,
                                                                 int cols);

}  // namespace pagelark::image
