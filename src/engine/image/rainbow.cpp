/*
 * Scales down the high frequencies of a page near four diagonal directions and returns 8-bit RGB
 * or gray pixels. erase_rainbow_artifacts reduces the page to one float plane, sends it through
 * the forward transform, the in-place attenuation and the inverse transform, and for colour adds
 * the unfiltered chroma back. Each transform plans afresh for its own buffers, which wrapper types
 * release on any exit. The planner mutex is the one piece of shared state, held while plans are
 * made or destroyed but not while they run.
 */
#include "image/rainbow.hpp"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <numbers>

#include "core/errors.hpp"

namespace pagelark::image {
namespace {

// FFTW's planner is not thread-safe; executing a plan is.
std::mutex& planner_mutex() {
  static std::mutex m;
  return m;
}

// Owns floats that fftwf_free must release; copying is deleted because two owners would free the
// same pointer.
struct FloatBuffer {
  explicit FloatBuffer(std::size_t n) : p(fftwf_alloc_real(n)) {
    if (p == nullptr) throw general_failure("Out of memory for the rainbow filter");
  }
  ~FloatBuffer() { fftwf_free(p); }
  FloatBuffer(const FloatBuffer&) = delete;
  FloatBuffer& operator=(const FloatBuffer&) = delete;
  float* p;
};

struct ComplexBuffer {
  explicit ComplexBuffer(std::size_t n) : p(fftwf_alloc_complex(n)) {
    if (p == nullptr) throw general_failure("Out of memory for the rainbow filter");
  }
  ~ComplexBuffer() { fftwf_free(p); }
  ComplexBuffer(const ComplexBuffer&) = delete;
  ComplexBuffer& operator=(const ComplexBuffer&) = delete;
  fftwf_complex* p;
};

// Owns a plan tied to the buffers it was made for, so those must outlive the last execute().
class Plan {
 public:
  explicit Plan(fftwf_plan plan) : plan_(plan) {
    if (plan_ == nullptr) throw general_failure("The rainbow filter could not plan its transform");
  }
  ~Plan() {
    const std::lock_guard lock(planner_mutex());
    fftwf_destroy_plan(plan_);
  }
  Plan(const Plan&) = delete;
  Plan& operator=(const Plan&) = delete;
  void execute() const { fftwf_execute(plan_); }

 private:
  fftwf_plan plan_;
};

// Clamping comes first because casting an out-of-range double is undefined; the cast then
// truncates, so 254.9 becomes 254.
std::uint8_t to_byte(double v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0)); }

// Both ends are brought into [0, 360) and count as inside. With a = 0 and tol = 10 the band runs
// from 350 to 10, so 355 and 5 pass and 180 does not.
bool in_angle_band(double angle, double a, double tol) {
  const double lo = std::fmod(std::fmod(a - tol, 360.0) + 360.0, 360.0);
  const double hi = std::fmod(std::fmod(a + tol, 360.0) + 360.0, 360.0);
  if (lo <= hi) return angle >= lo && angle <= hi;
  return angle >= lo || angle <= hi;  // the range wraps past 360
}

}  // namespace

Spectrum fourier_transform_image(const std::vector<float>& plane, int rows, int cols) {
  Spectrum s;
  s.rows = rows;
  s.cols = cols / 2 + 1;
  const std::size_t n = static_cast<std::size_t>(rows) * cols;
  const std::size_t m = static_cast<std::size_t>(rows) * s.cols;
  FloatBuffer in(n);
  ComplexBuffer out(m);
  std::unique_ptr<Plan> plan;
  {
    // The block ends before execute() so that transforms can run in parallel, and before ~Plan,
    // which takes this same non-recursive mutex.
    const std::lock_guard lock(planner_mutex());
    plan = std::make_unique<Plan>(fftwf_plan_dft_r2c_2d(rows, cols, in.p, out.p, FFTW_ESTIMATE));
  }
  std::copy(plane.begin(), plane.end(), in.p);
  plan->execute();
  s.values.resize(m);
  for (std::size_t i = 0; i < m; ++i) s.values[i] = {out.p[i][0], out.p[i][1]};
  return s;
}

Spectrum& attenuate_diagonal_frequencies(Spectrum& spectrum, double freq_threshold,
                                         double target_angle, double angle_tolerance,
                                         double attenuation_factor) {
  const int R = spectrum.rows;
  const int Cr = spectrum.cols;
  // Full width from the half spectrum: 51 columns give 100. A single column gives 0 and leaves
  // early, since fx divides by Cw.
  const int Cw = (Cr - 1) * 2;
  if (R <= 0 || Cw <= 0) return spectrum;
  const double directions[] = {std::fmod(target_angle, 360.0), std::fmod(target_angle + 180, 360.0),
                               std::fmod(target_angle + 90, 360.0),
                               std::fmod(target_angle + 90 + 180, 360.0)};
  const double t2 = freq_threshold * freq_threshold;
  const int positive = (R + 1) / 2;  // ceil(R / 2) non-negative frequencies first
  const auto factor = static_cast<float>(attenuation_factor);
  for (int k = 0; k < R; ++k) {
    // Rows past the middle hold negative frequencies: with R = 5, rows 0 to 4 give 0, 0.2, 0.4,
    // -0.4, -0.2 cycles per pixel.
    const double fy = (k < positive ? k : k - R) / static_cast<double>(R);
    auto* row = spectrum.values.data() + static_cast<std::size_t>(k) * Cr;
    for (int c = 0; c < Cr; ++c) {
      const double fx = c / static_cast<double>(Cw);
      if (fx * fx + fy * fy < t2) continue;
      // fx is not negative, so the wrapped angle falls in 0-90 or 270-360. For a target of 135
      // with tolerance 10, the bands around 45 and 315 do the work; the other two belong to the
      // mirrored half that is not stored.
      double angle = std::atan2(fy, fx) * 180.0 / std::numbers::pi;
      angle = std::fmod(angle + 360.0, 360.0);
      bool hit = false;
      for (double a : directions) hit = hit || in_angle_band(angle, a, angle_tolerance);
      if (hit) row[c] *= factor;
    }
  }
  return spectrum;
}

std::vector<float> inverse_fourier_transform_image(Spectrum spectrum, int rows, int cols) {
  const std::size_t n = static_cast<std::size_t>(rows) * cols;
  const std::size_t m = static_cast<std::size_t>(rows) * (cols / 2 + 1);
  if (spectrum.values.size() != m) throw general_failure("Rainbow filter: spectrum size mismatch");
  ComplexBuffer in(m);
  FloatBuffer out(n);
  std::unique_ptr<Plan> plan;
  {
    const std::lock_guard lock(planner_mutex());
    plan = std::make_unique<Plan>(fftwf_plan_dft_c2r_2d(rows, cols, in.p, out.p, FFTW_ESTIMATE));
  }
  for (std::size_t i = 0; i < m; ++i) {
    in.p[i][0] = spectrum.values[i].real();
    in.p[i][1] = spectrum.values[i].imag();
  }
  plan->execute();
  // FFTW leaves both directions unscaled, so a round trip multiplies each value by rows * cols.
  const float scale = 1.0F / static_cast<float>(n);
  std::vector<float> result(n);
  for (std::size_t i = 0; i < n; ++i) result[i] = std::clamp(out.p[i] * scale, 0.0F, 255.0F);
  return result;
}

Image erase_rainbow_artifacts(const Image& image, bool is_color) {
  const RainbowParameters p;
  const int R = image.height;
  const int C = image.width;
  const std::size_t n = static_cast<std::size_t>(R) * C;
  auto filter = [&](const std::vector<float>& plane) {
    Spectrum s = fourier_transform_image(plane, R, C);
    attenuate_diagonal_frequencies(s, p.freq_threshold, p.target_angle, p.angle_tolerance,
                                   p.attenuation_factor);
    return inverse_fourier_transform_image(std::move(s), R, C);
  };
  if (is_color && (image.mode == Mode::RGB || image.mode == Mode::RGBA)) {
    const Image rgb = image.mode == Mode::RGB ? image : convert(image, Mode::RGB);
    std::vector<float> y(n);
    std::vector<float> u(n);
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) {
      const float r = rgb.pixels[3 * i];
      const float g = rgb.pixels[3 * i + 1];
      const float b = rgb.pixels[3 * i + 2];
      // The u weights add up to about 0, and so do the v weights: a gray pixel has almost no
      // chroma and its y is its level.
      y[i] = 0.299F * r + 0.587F * g + 0.114F * b;
      u[i] = -0.14713F * r - 0.28886F * g + 0.436F * b;
      v[i] = 0.615F * r - 0.51499F * g - 0.10001F * b;
    }
    const std::vector<float> ny = filter(y);
    Image out(C, R, Mode::RGB);
    for (std::size_t i = 0; i < n; ++i) {
      const double Y = ny[i];
      // Y is already within 0-255, but adding chroma can leave that range, hence the clamp in
      // to_byte.
      out.pixels[3 * i] = to_byte(Y + 1.13983 * v[i]);
      out.pixels[3 * i + 1] = to_byte(Y - 0.39465 * u[i] - 0.5806 * v[i]);
      out.pixels[3 * i + 2] = to_byte(Y + 2.03211 * u[i]);
    }
    return out;
  }
  const Image gray = image.mode == Mode::L ? image : convert(image, Mode::L);
  std::vector<float> plane(gray.pixels.begin(), gray.pixels.end());
  const std::vector<float> result = filter(plane);
  Image out(C, R, Mode::L);
  for (std::size_t i = 0; i < n; ++i) out.pixels[i] = to_byte(result[i]);
  return out;
}

}  // namespace pagelark::image
