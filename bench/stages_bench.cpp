// Micro-benchmarks of the page stage's steps on one real page (the corpus page closest to the
// median size, or a generated page): decode, resample, quantise, crop mask, rainbow filter,
// encode.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>

#include "bench_pages.hpp"
#include "image/codecs.hpp"
#include "image/crop/crop.hpp"
#include "image/quantize.hpp"
#include "image/rainbow.hpp"
#include "image/resample.hpp"

namespace {

namespace fs = std::filesystem;
using namespace pagelark::image;

constexpr int SCREEN_W = 1236;
constexpr int SCREEN_H = 1648;

// One page in the three forms the steps take as input, so that all timings refer to the same
// picture.
struct Fixture {
  std::vector<std::uint8_t> bytes;
  Image decoded;  // gray, full size
  Image fitted;   // gray, screen size
};

// Built once, on the first call, and shared read-only afterwards. Each benchmark calls it ahead of
// its timing loop, which keeps loading, decoding and fitting out of the measured time.
const Fixture& fixture() {
  static const Fixture f = [] {
    const fs::path scratch =
        fs::temp_directory_path() / ("pagelark-stages-" + std::to_string(getpid()));
    const auto set = pagelark::bench::load_pages(scratch);
    std::vector<std::pair<std::uintmax_t, fs::path>> sized;
    for (const auto& p : set.files) {
      if (p.extension() == ".jpg") sized.emplace_back(fs::file_size(p), p);
    }
    // Pairs compare by size first and by path on a tie, so the choice is repeatable. For 24 files
    // the index is 12, the thirteenth smallest.
    std::sort(sized.begin(), sized.end());
    Fixture x;
    x.bytes = read_file(sized[sized.size() / 2].second);
    // Only after the bytes are in memory: a generated page lives in this folder. With corpus pages
    // the folder was never created, and the removal does nothing.
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    x.decoded = convert(decode_image(x.bytes), Mode::L);
    x.fitted = contain(x.decoded, SCREEN_W, SCREEN_H, Filter::Lanczos);
    return x;
  }();
  return f;
}

std::vector<std::uint8_t> palette16() {
  std::vector<std::uint8_t> p;
  // Sixteen evenly spaced grays, each written as three equal channel bytes: 0, 17, 34 and so on up
  // to 15 * 17 = 255, 48 bytes in all.
  for (int i = 0; i < 16; ++i) p.insert(p.end(), 3, static_cast<std::uint8_t>(i * 17));
  return p;
}

void BM_DecodeJpeg(benchmark::State& state) {
  const auto& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(decode_image(f.bytes));
  state.SetLabel(std::to_string(f.decoded.width) + "x" + std::to_string(f.decoded.height));
}
BENCHMARK(BM_DecodeJpeg)->Unit(benchmark::kMillisecond);

void BM_DecodeJpegReduced(benchmark::State& state) {
  const auto& f = fixture();
  DecodeOptions d;
  // Twice the longer screen side, 2 * 1648 = 3296, for both minimums, the same rule as the floor
  // measurement in pages_bench.cpp.
  d.min_width = d.min_height = 2 * SCREEN_H;
  for (auto _ : state) benchmark::DoNotOptimize(decode_image(f.bytes, d));
}
BENCHMARK(BM_DecodeJpegReduced)->Unit(benchmark::kMillisecond);

void BM_ResampleLanczos(benchmark::State& state) {
  const auto& f = fixture();
  for (auto _ : state) {
    // Starts from the full-size page, so the time depends on the dimensions of the chosen page as
    // well as on the screen's.
    benchmark::DoNotOptimize(contain(f.decoded, SCREEN_W, SCREEN_H, Filter::Lanczos));
  }
}
BENCHMARK(BM_ResampleLanczos)->Unit(benchmark::kMillisecond);

void BM_Quantise16(benchmark::State& state) {
  const auto& f = fixture();
  const auto palette = palette16();
  for (auto _ : state) benchmark::DoNotOptimize(quantize_floyd_steinberg(f.fitted, palette));
}
BENCHMARK(BM_Quantise16)->Unit(benchmark::kMillisecond);

void BM_CropMask(benchmark::State& state) {
  const auto& f = fixture();
  for (auto _ : state) {
    // Also works on the full-size page, unlike the rainbow, quantise and encode steps, which take
    // the fitted one.
    benchmark::DoNotOptimize(pagelark::image::cropping::get_bbox_crop_margin(f.decoded, 1.0, "white"));
  }
}
BENCHMARK(BM_CropMask)->Unit(benchmark::kMillisecond);

void BM_RainbowGray(benchmark::State& state) {
  const auto& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(erase_rainbow_artifacts(f.fitted, false));
}
BENCHMARK(BM_RainbowGray)->Unit(benchmark::kMillisecond);

void BM_EncodeJpeg85(benchmark::State& state) {
  const auto& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(encode_jpeg(f.fitted, 85));
}
BENCHMARK(BM_EncodeJpeg85)->Unit(benchmark::kMillisecond);

void BM_EncodePng4Bit(benchmark::State& state) {
  const auto& f = fixture();
  // Quantised once outside the loop, so that only the PNG encoding is timed.
  const Image q = quantize_floyd_steinberg(f.fitted, palette16());
  for (auto _ : state) benchmark::DoNotOptimize(encode_png(q));
}
BENCHMARK(BM_EncodePng4Bit)->Unit(benchmark::kMillisecond);

}  // namespace

// Defines the program's main, so it stands outside the unnamed namespace.
BENCHMARK_MAIN();
