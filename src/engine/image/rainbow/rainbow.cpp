// The rainbow filter through FFTW: built into a module of its own with FFTW, which the engine
// loads on the first page that is filtered.
#include "image/rainbow/rainbow_module.hpp"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <numbers>
#include <utility>
#include <vector>

#include "core/errors.hpp"

namespace pagelark::image {
namespace {

// FFTW's planner is not thread-safe; executing a plan is.
std::mutex& planner_mutex() {
  static std::mutex m;
  return m;
}

// Memory from fftwf_alloc_real has the alignment the cached plans rely on and must go back through
// fftwf_free, so an ordinary vector cannot stand in for it.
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

// Holds the plan but no buffers: callers pass their own to execute_r2c or execute_c2r, so one
// const Plan can serve several threads at once. The method called must match the kind of transform
// planned.
class Plan {
 public:
  explicit Plan(fftwf_plan plan) : plan_(plan) {
    // plan_for runs this constructor with the planner mutex held. Throwing leaves the destructor
    // unrun, so one thread does not lock that mutex twice.
    if (plan_ == nullptr) throw general_failure("The rainbow filter could not plan its transform");
  }
  ~Plan() {
    // The last owner may be a worker still using a plan the cache has dropped, so this can run on
    // a worker's thread, outside any cache call.
    const std::lock_guard lock(planner_mutex());
    fftwf_destroy_plan(plan_);
  }
  Plan(const Plan&) = delete;
  Plan& operator=(const Plan&) = delete;
  void execute_r2c(float* in, fftwf_complex* out) const { fftwf_execute_dft_r2c(plan_, in, out); }
  void execute_c2r(fftwf_complex* in, float* out) const { fftwf_execute_dft_c2r(plan_, in, out); }

 private:
  fftwf_plan plan_;
};

std::uint8_t to_byte(double v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0)); }

// A few recent results by key, shared between the page workers: a book's pages mostly come in a
// few sizes, and planning a transform or drawing a mask costs as much as using it. Kept small so
// that memory stays flat whatever the book.
template <typename Key, typename Value>
class RecentCache {
 public:
  // Looks the key up, and on a miss makes the value and stores it. The returned shared_ptr keeps
  // the value alive for the caller even after the cache drops it.
  template <typename Make>
  std::shared_ptr<const Value> get(const Key& key, Make make) {
    {
      const std::lock_guard lock(mutex_);
      for (const auto& [k, v] : entries_) {
        if (k == key) return v;
      }
    }
    // Made without the lock, so a slow make does not hold up hits on other keys. Two threads
    // missing the same key both make it and both entries are stored; lookups then return the
    // earlier one. If make throws, nothing is stored.
    std::shared_ptr<const Value> made = make();
    const std::lock_guard lock(mutex_);
    // Drops the entry stored longest ago; hits do not renew an entry. Dropping a Plan here can
    // take the planner mutex under mutex_, so mutex_ must not be taken by code that holds the
    // planner mutex.
    if (entries_.size() >= CAPACITY) entries_.erase(entries_.begin());
    entries_.emplace_back(key, made);
    return made;
  }

 private:
  static constexpr std::size_t CAPACITY = 8;
  std::mutex mutex_;
  std::vector<std::pair<Key, std::shared_ptr<const Value>>> entries_;
};

enum class Direction { Forward, Inverse };

struct PlanKey {
  int rows;
  int cols;
  Direction direction;
  bool operator==(const PlanKey&) const = default;
};

// The plan for one size and direction, made once and executed on each caller's own buffers
// (FFTW's new-array execution; buffers from fftwf_alloc share the alignment it planned for).
std::shared_ptr<const Plan> plan_for(int rows, int cols, Direction direction) {
  // The planner lock is made first so that it outlives the cached plans, which take it to go.
  (void)planner_mutex();
  static RecentCache<PlanKey, Plan> plans;
  return plans.get(PlanKey{rows, cols, direction}, [&] {
    const std::size_t n = static_cast<std::size_t>(rows) * cols;
    const std::size_t m = static_cast<std::size_t>(rows) * (cols / 2 + 1);
    // Scratch for the planner only: freed when the lambda returns, while the plan lives on and
    // runs on other buffers.
    FloatBuffer real(n);
    ComplexBuffer complex(m);
    const std::lock_guard lock(planner_mutex());
    return std::make_shared<const Plan>(
        direction == Direction::Forward
            ? fftwf_plan_dft_r2c_2d(rows, cols, real.p, complex.p, FFTW_ESTIMATE)
            : fftwf_plan_dft_c2r_2d(rows, cols, complex.p, real.p, FFTW_ESTIMATE));
  });
}

// rows and cols are those of the half spectrum. The attenuation factor is left out because the
// mask only says which cells to scale, so calls that differ in factor share one mask.
struct MaskKey {
  int rows;
  int cols;
  double freq_threshold;
  double target_angle;
  double angle_tolerance;
  bool operator==(const MaskKey&) const = default;
};

// An angle band [lo, hi] in degrees, which may wrap past 360.
struct AngleBand {
  double lo;
  double hi;
  AngleBand(double a, double tol)
      : lo(std::fmod(std::fmod(a - tol, 360.0) + 360.0, 360.0)),
        hi(std::fmod(std::fmod(a + tol, 360.0) + 360.0, 360.0)) {}
  // lo > hi marks a wrapped band: a = 0 with tol = 10 gives lo = 350 and hi = 10, which holds 355
  // and 5 but not 180.
  [[nodiscard]] bool holds(double angle) const {
    if (lo <= hi) return angle >= lo && angle <= hi;
    return angle >= lo || angle <= hi;
  }
};

// 1 for every cell of a rows x cols half spectrum (cols = width / 2 + 1) whose frequency is at
// least the threshold and whose direction lies within the tolerance of one of the four
// diagonal directions.
std::vector<std::uint8_t> diagonal_mask(const MaskKey& key) {
  const int R = key.rows;
  const int Cr = key.cols;
  // The caller turns away spectra of one column, for which this would be 0 and fx a division by
  // zero.
  const int Cw = (Cr - 1) * 2;
  const double a = key.target_angle;
  const AngleBand bands[] = {{std::fmod(a, 360.0), key.angle_tolerance},
                             {std::fmod(a + 180, 360.0), key.angle_tolerance},
                             {std::fmod(a + 90, 360.0), key.angle_tolerance},
                             {std::fmod(a + 90 + 180, 360.0), key.angle_tolerance}};
  const double t2 = key.freq_threshold * key.freq_threshold;
  const int positive = (R + 1) / 2;  // ceil(R / 2) non-negative frequencies first
  std::vector<std::uint8_t> mask(static_cast<std::size_t>(R) * Cr, 0);
  for (int k = 0; k < R; ++k) {
    // With R = 4, rows 0 to 3 give 0, 0.25, -0.5 and -0.25 cycles per pixel.
    const double fy = (k < positive ? k : k - R) / static_cast<double>(R);
    std::uint8_t* row = mask.data() + static_cast<std::size_t>(k) * Cr;
    for (int c = 0; c < Cr; ++c) {
      const double fx = c / static_cast<double>(Cw);
      // Comparing squares spares a root per cell. At threshold 0.3, fx = fy = 0.2 gives 0.08 <
      // 0.09 and the cell keeps its 0, while 0.25 gives 0.125 and goes on to the angle test.
      if (fx * fx + fy * fy < t2) continue;
      double angle = std::atan2(fy, fx) * 180.0 / std::numbers::pi;
      // atan2 gives -90 to 90 here, as fx is not negative; the wrap turns -45 into 315, the range
      // the bands use.
      angle = std::fmod(angle + 360.0, 360.0);
      bool hit = false;
      for (const AngleBand& band : bands) hit = hit || band.holds(angle);
      row[c] = hit ? 1 : 0;
    }
  }
  return mask;
}

}  // namespace

namespace loaded {

Spectrum fourier_transform_image(const std::vector<float>& plane, int rows, int cols) {
  Spectrum s;
  s.rows = rows;
  s.cols = cols / 2 + 1;
  const std::size_t n = static_cast<std::size_t>(rows) * cols;
  const std::size_t m = static_cast<std::size_t>(rows) * s.cols;
  FloatBuffer in(n);
  ComplexBuffer out(m);
  const std::shared_ptr<const Plan> plan = plan_for(rows, cols, Direction::Forward);
  // plane must hold rows * cols values, the size of in, because the copy goes by the length of
  // plane.
  std::copy(plane.begin(), plane.end(), in.p);
  plan->execute_r2c(in.p, out.p);
  s.values.resize(m);
  for (std::size_t i = 0; i < m; ++i) s.values[i] = {out.p[i][0], out.p[i][1]};
  return s;
}

Spectrum& attenuate_diagonal_frequencies(Spectrum& spectrum, double freq_threshold,
                                         double target_angle, double angle_tolerance,
                                         double attenuation_factor) {
  if (spectrum.rows <= 0 || spectrum.cols <= 1) return spectrum;
  static RecentCache<MaskKey, std::vector<std::uint8_t>> masks;
  const MaskKey key{spectrum.rows, spectrum.cols, freq_threshold, target_angle, angle_tolerance};
  // The local shared_ptr keeps the mask alive through the loop even if another thread pushes it
  // out of the cache.
  const auto mask = masks.get(
      key, [&] { return std::make_shared<const std::vector<std::uint8_t>>(diagonal_mask(key)); });
  const auto factor = static_cast<float>(attenuation_factor);
  const std::size_t cells = std::min(mask->size(), spectrum.values.size());
  for (std::size_t i = 0; i < cells; ++i) {
    if ((*mask)[i] != 0) spectrum.values[i] *= factor;
  }
  return spectrum;
}

std::vector<float> inverse_fourier_transform_image(Spectrum spectrum, int rows, int cols) {
  const std::size_t n = static_cast<std::size_t>(rows) * cols;
  const std::size_t m = static_cast<std::size_t>(rows) * (cols / 2 + 1);
  // The half width cannot tell cols = 100 from 101, as both give 51, so the caller states cols and
  // the cell count is what gets checked.
  if (spectrum.values.size() != m) throw general_failure("Rainbow filter: spectrum size mismatch");
  ComplexBuffer in(m);
  FloatBuffer out(n);
  const std::shared_ptr<const Plan> plan = plan_for(rows, cols, Direction::Inverse);
  for (std::size_t i = 0; i < m; ++i) {
    in.p[i][0] = spectrum.values[i].real();
    in.p[i][1] = spectrum.values[i].imag();
  }
  // A c2r transform may overwrite its input, which here is just the scratch copy.
  plan->execute_c2r(in.p, out.p);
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
    // The qualified names switch off argument-dependent lookup, which through Spectrum would also
    // find the functions of the same name in pagelark::image and make the calls taking one
    // ambiguous.
    Spectrum s = loaded::fourier_transform_image(plane, R, C);
    loaded::attenuate_diagonal_frequencies(s, p.freq_threshold, p.target_angle, p.angle_tolerance,
                                           p.attenuation_factor);
    return loaded::inverse_fourier_transform_image(std::move(s), R, C);
  };
  if (is_color && (image.mode == Mode::RGB || image.mode == Mode::RGBA)) {
    // Binding a reference spares copying a page that is already RGB; converted must live as long
    // as rgb.
    const Image converted = image.mode == Mode::RGB ? Image{} : convert(image, Mode::RGB);
    const Image& rgb = image.mode == Mode::RGB ? image : converted;
    std::vector<float> y(n);
    std::vector<float> u(n);
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) {
      const float r = rgb.pixels[3 * i];
      const float g = rgb.pixels[3 * i + 1];
      const float b = rgb.pixels[3 * i + 2];
      y[i] = 0.299F * r + 0.587F * g + 0.114F * b;
      u[i] = -0.14713F * r - 0.28886F * g + 0.436F * b;
      v[i] = 0.615F * r - 0.51499F * g - 0.10001F * b;
    }
    const std::vector<float> ny = filter(y);
    Image out(C, R, Mode::RGB);
    for (std::size_t i = 0; i < n; ++i) {
      const double Y = ny[i];
      out.pixels[3 * i] = to_byte(Y + 1.13983 * v[i]);
      out.pixels[3 * i + 1] = to_byte(Y - 0.39465 * u[i] - 0.5806 * v[i]);
      out.pixels[3 * i + 2] = to_byte(Y + 2.03211 * u[i]);
    }
    return out;
  }
  const Image converted = image.mode == Mode::L ? Image{} : convert(image, Mode::L);
  const Image& gray = image.mode == Mode::L ? image : converted;
  std::vector<float> plane(gray.pixels.begin(), gray.pixels.end());
  const std::vector<float> result = filter(plane);
  Image out(C, R, Mode::L);
  // The inverse transform has already clamped these values, so to_byte only truncates them.
  for (std::size_t i = 0; i < n; ++i) out.pixels[i] = to_byte(result[i]);
  return out;
}

}  // namespace loaded

}  // namespace pagelark::image
