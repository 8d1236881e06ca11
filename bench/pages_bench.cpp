// End-to-end page benchmark: the page stage for KPW5 with default options, the Pillow reference
// pipeline on the same pages with the same number of workers, and a floor that only decodes,
// resamples and encodes with our own codecs. Every measurement runs in its own child process,
// so that its time and peak memory are its own. Speeds are reported as ratios measured in this
// one run: absolute figures are not comparable across machines or runs.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <regex>
#include <string>

#include "bench_pages.hpp"
#include "convert/image_processing.hpp"
#include "core/errors.hpp"
#include "core/subprocess.hpp"
#include "core/thread_pool.hpp"
#include "image/codecs.hpp"
#include "image/resample.hpp"
#include "options/check_options.hpp"
#include "options/conversion_context.hpp"
#include "options/option_table.hpp"

namespace {

namespace fs = std::filesystem;
using namespace pagelark;

constexpr int MEMORY_REPEAT = 10;

struct Measurement {
  double seconds = 0;
  long peak_kib = 0;
  bool ok = false;
};

// Runs `body` in a child process; the child reports the seconds `body` returns.
Measurement in_child(const std::function<double()>& body) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  std::cout << std::flush;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    double seconds = -1;
    try {
      seconds = body();
    } catch (const std::exception& e) {
      std::cerr << "failed: " << e.what() << '\n';
    }
    const auto written = write(fds[1], &seconds, sizeof seconds);
    std::cout << std::flush;
    _exit(written == sizeof seconds && seconds >= 0 ? 0 : 1);
  }
  close(fds[1]);
  Measurement m;
  double seconds = -1;
  const auto got = read(fds[0], &seconds, sizeof seconds);
  close(fds[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  m.ok = got == sizeof seconds && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  m.seconds = seconds;
  m.peak_kib = usage.ru_maxrss;
  return m;
}

// Copies the pages `repeat` times into a fresh page tree <root>/work/OEBPS/Images.
fs::path make_tree(const fs::path& root, const std::vector<fs::path>& pages, int repeat) {
  fs::remove_all(root);
  const fs::path images = root / "work" / "OEBPS" / "Images";
  for (int r = 0; r < repeat; ++r) {
    const fs::path dir = repeat == 1 ? images : images / ("copy" + std::to_string(r));
    fs::create_directories(dir);
    int i = 0;
    for (const auto& p : pages) {
      char name[32];
      std::snprintf(name, sizeof name, "%05d", i++);
      fs::copy_file(p, dir / (name + p.extension().string()));
    }
  }
  return images;
}

ConversionOptions kpw5_defaults() {
  ConversionOptions o = default_options();
  o.profile = "KPW5";
  return checkOptions(o);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double run_stage(const fs::path& root, const std::vector<fs::path>& pages, int repeat) {
  const fs::path tree = make_tree(root, pages, repeat);
  ConversionContext context;
  context.options = kpw5_defaults();
  std::cout.setstate(std::ios::failbit);  // the stage's own timing line
  const auto start = std::chrono::steady_clock::now();
  imgDirectoryProcessing(tree, context);
  const double s = seconds_since(start);
  std::cout.clear();
  return s;
}

// Decode (reduced JPEG decode as the page parser allows), fit into the screen, encode.
double run_floor(const fs::path& root, const std::vector<fs::path>& pages, unsigned workers) {
  const fs::path tree = make_tree(root, pages, 1);
  const ConversionOptions o = kpw5_defaults();
  const int sw = o.profileData.width;
  const int sh = o.profileData.height;
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(tree)) files.push_back(e.path());
  const auto start = std::chrono::steady_clock::now();
  {
    ThreadPool pool(workers);
    for (const auto& f : files) {
      pool.submit([f, sw, sh] {
        try {
          image::DecodeOptions d;
          d.min_width = d.min_height = 2 * std::max(sw, sh);
          const image::Image img = image::read_image(f, d);
          const image::Image fitted = image::contain(img, sw, sh, image::Filter::Lanczos);
          const auto bytes = image::encode_jpeg(fitted, 85);
          std::FILE* out = std::fopen((f.string() + ".out.jpg").c_str(), "wb");
          if (out != nullptr) {
            std::fwrite(bytes.data(), 1, bytes.size(), out);
            std::fclose(out);
          }
        } catch (const std::exception& e) {
          std::cerr << "floor: " << f << ": " << e.what() << '\n';
        }
      });
    }
    pool.wait();
  }
  return seconds_since(start);
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/pagelark-bench-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path scratch = tmpl;
  const bench::PageSet set = bench::load_pages(scratch);
  const std::size_t n = set.files.size();
  const unsigned workers = ThreadPool::default_size(n);
  std::uintmax_t bytes = 0;
  for (const auto& f : set.files) bytes += fs::file_size(f);
  std::cout << "pages: " << n << " (" << set.origin << ", " << bytes / (1024 * 1024)
            << " MiB), workers: " << workers << "\n\n";

  // The reference first: RUSAGE_CHILDREN then holds only its processes.
  const fs::path ref_src = make_tree(scratch / "ref", set.files, 1);
  const std::string script = std::string(PAGELARK_SHARED_DIR) + "/bench/reference_pillow.py";
  const auto ref_start = std::chrono::steady_clock::now();
  const ProcessResult ref =
      subprocess_run({"/usr/bin/python3", script, ref_src.string(), (scratch / "ref-out").string(),
                      std::to_string(workers)});
  const double ref_wall = seconds_since(ref_start);
  rusage children{};
  getrusage(RUSAGE_CHILDREN, &children);
  double ref_pps = 0;
  std::smatch m;
  if (ref.succeeded() && std::regex_search(ref.output, m, std::regex(R"(= ([0-9.]+) pages/s)"))) {
    ref_pps = std::stod(m[1]);
  } else {
    std::cout << "reference failed (needs /usr/bin/python3 with python3-pil):\n" << ref.output;
  }

  const Measurement stage = in_child([&] { return run_stage(scratch / "stage", set.files, 1); });
  const Measurement floor =
      in_child([&] { return run_floor(scratch / "floor", set.files, workers); });
  const Measurement stage10 =
      in_child([&] { return run_stage(scratch / "stage10", set.files, MEMORY_REPEAT); });
  fs::remove_all(scratch);

  auto pps = [&](const Measurement& x, std::size_t pages) {
    return x.ok && x.seconds > 0 ? static_cast<double>(pages) / x.seconds : 0.0;
  };
  std::printf("%-28s %9s %12s\n", "", "pages/s", "peak MiB");
  std::printf("%-28s %9.2f %12.1f\n", "page stage (KPW5, defaults)", pps(stage, n),
              stage.peak_kib / 1024.0);
  std::printf("%-28s %9.2f %12.1f\n", "page stage, corpus x10", pps(stage10, n * MEMORY_REPEAT),
              stage10.peak_kib / 1024.0);
  std::printf("%-28s %9.2f %12.1f\n", "decode+fit+encode floor", pps(floor, n),
              floor.peak_kib / 1024.0);
  std::printf("%-28s %9.2f %12.1f   (wall %.2f s with start-up)\n", "Pillow reference", ref_pps,
              children.ru_maxrss / 1024.0, ref_wall);
  std::printf("\n");
  if (ref_pps > 0 && stage.ok) {
    std::printf("stage speed / reference speed: %.2fx   (target >= 3)\n", pps(stage, n) / ref_pps);
  }
  if (stage.ok && floor.ok) {
    std::printf("stage time / floor time:       %.2fx   (target <= 1.5)\n",
                stage.seconds / floor.seconds);
  }
  if (stage.ok && stage10.ok) {
    std::printf("peak memory x10 / x1:          %.2fx   (target <= 1.2)\n",
                static_cast<double>(stage10.peak_kib) / static_cast<double>(stage.peak_kib));
  }
  return stage.ok && floor.ok && stage10.ok ? 0 : 1;
}
