// End-to-end page benchmark: whole tav-c2e runs on the pages (three profiles and formats; the
// first also without the scan and without 7-Zip) beside the Pillow reference pipeline, repeated
// and interleaved; the first again on the pages four and ten times over; the page stage for KPW5
// with default options; and a floor that only decodes, resamples and encodes with our own codecs.
// Every measurement runs in its own child process, so that its time and peak memory are its own.
// Speeds are reported as ratios measured in this one run: absolute figures are not comparable
// across machines or runs.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
#include "sources/comic_archive.hpp"

namespace {

namespace fs = std::filesystem;
using namespace pagelark;

constexpr int MEMORY_REPEAT = 10;
// Whole runs are repeated, each next to a reference run, and the best of each kept: the machine
// may be shared, and the best time is the one least disturbed.
constexpr int WHOLE_RUN_REPEAT = 3;
// The page stage, the floor and the page stage on the book ten times over are measured this many
// times each, interleaved. Their time is the best run's; their peak memory the largest of the
// runs: a peak depends on which large pages the workers happen to hold at the same moment, and
// the largest seen is the one a book can meet. The page stage on one copy runs MEMORY_REPEAT
// times as often, so that both sides of the memory ratio see the book as many times: the ratio
// then shows how memory grows with the book's length, not how many chances each side had to
// meet its worst moment.
constexpr int STAGE_REPEAT = 3;

struct Timing {
  double seconds = -1;
  double stage_seconds = 0;  // whole runs: the page stage's share, from its console line
  double pack_seconds = 0;   // whole runs: the packing's share, from its console line
};

struct Measurement {
  double seconds = 0;
  double stage_seconds = 0;
  double pack_seconds = 0;
  double user_seconds = 0;    // user CPU time of the child and the programs it ran
  double kernel_seconds = 0;  // their kernel CPU time: mostly handing out fresh memory
  long peak_kib = 0;
  bool ok = false;
};

// Runs `body` in a child process; the child reports the timing `body` returns. The peak memory
// is the child's, or that of a program it ran, whichever is larger.
Measurement in_child(const std::function<Timing()>& body) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  std::cout << std::flush;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    Timing timing;
    try {
      timing = body();
    } catch (const std::exception& e) {
      std::cerr << "failed: " << e.what() << '\n';
    }
    const auto written = write(fds[1], &timing, sizeof timing);
    std::cout << std::flush;
    _exit(written == sizeof timing && timing.seconds >= 0 ? 0 : 1);
  }
  close(fds[1]);
  Measurement m;
  Timing timing;
  const auto got = read(fds[0], &timing, sizeof timing);
  close(fds[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  m.ok = got == sizeof timing && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  m.seconds = timing.seconds;
  m.stage_seconds = timing.stage_seconds;
  m.pack_seconds = timing.pack_seconds;
  m.peak_kib = usage.ru_maxrss;
  auto seconds_of = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  m.user_seconds = seconds_of(usage.ru_utime);
  m.kernel_seconds = seconds_of(usage.ru_stime);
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

Timing run_stage(const fs::path& root, const std::vector<fs::path>& pages, int repeat) {
  const fs::path tree = make_tree(root, pages, repeat);
  ConversionContext context;
  context.options = kpw5_defaults();
  std::cout.setstate(std::ios::failbit);  // the stage's own timing line
  const auto start = std::chrono::steady_clock::now();
  imgDirectoryProcessing(tree, context);
  const double s = seconds_since(start);
  std::cout.clear();
  return {s};
}

// Decode (reduced JPEG decode as the page parser allows), fit into the screen, encode.
Timing run_floor(const fs::path& root, const std::vector<fs::path>& pages, unsigned workers) {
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
  return {seconds_since(start)};
}

// One whole conversion of the folder `book` by tav-c2e with `options`, into a fresh folder.
// Without `sevenzip`, 7-Zip is not on the search path (the child's only: every measurement runs
// in a process of its own), so that books are packed by the built-in writer.
Timing run_whole(const fs::path& book, const fs::path& out, const std::vector<std::string>& options,
                 bool sevenzip) {
  if (!sevenzip) setenv("PATH", "/nonexistent", 1);
  fs::remove_all(out);
  fs::create_directories(out);
  std::vector<std::string> args{PAGELARK_TAV_C2E};
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), {"-o", out.string(), book.string()});
  const auto start = std::chrono::steady_clock::now();
  const ProcessResult r = subprocess_run(args);
  const double seconds = seconds_since(start);
  if (!r.succeeded()) {
    std::cerr << "tav-c2e failed:\n" << r.output;
    return {};
  }
  const auto total = [&](const char* pattern) {
    double sum = 0;
    const std::regex line(pattern);
    for (std::sregex_iterator it(r.output.begin(), r.output.end(), line), end; it != end; ++it) {
      sum += std::stod((*it)[1]);
    }
    return sum;
  };
  return {seconds, total(R"(imgFileProcessing: ([0-9.e+-]+) seconds)"),
          total(R"(makeZIP time: ([0-9.e+-]+) seconds)")};
}

// The reference pipeline's own pages per second (its pool's time, without its start-up).
double run_reference(const fs::path& pages, const fs::path& out, unsigned workers) {
  const std::string script = std::string(PAGELARK_SHARED_DIR) + "/bench/reference_pillow.py";
  const ProcessResult ref = subprocess_run(
      {"/usr/bin/python3", script, pages.string(), out.string(), std::to_string(workers)});
  std::smatch m;
  if (ref.succeeded() && std::regex_search(ref.output, m, std::regex(R"(= ([0-9.]+) pages/s)"))) {
    return std::stod(m[1]);
  }
  std::cout << "reference failed (needs /usr/bin/python3 with python3-pil):\n" << ref.output;
  return 0;
}

// Keeps the best time and the largest peak of repeated measurements of one thing; a failed run
// fails the measurement.
void keep(Measurement& kept, const Measurement& m) {
  if (!kept.ok) return;
  if (!m.ok) {
    kept.ok = false;
    return;
  }
  const long peak = std::max(kept.peak_kib, m.peak_kib);
  if (kept.seconds == 0 || m.seconds < kept.seconds) kept = m;
  kept.peak_kib = peak;
}

// Keeps the fastest of repeated whole runs; a failed run is passed over.
void keep_fastest(Measurement& best, const Measurement& m) {
  if (m.ok && (!best.ok || m.seconds < best.seconds)) best = m;
}

// The book this many times over is about as long as a volume (232 pages for the corpus's 58).
constexpr int LONG_REPEAT = 4;

struct LongRun {
  int repeat;
  Measurement best;
};

struct WholeRun {
  const char* label;
  std::vector<std::string> options;
  Measurement best;
  bool sevenzip = true;
};

// Interleaves reference runs with whole conversions, keeping the best of each; returns the
// reference's best pages per second.
double whole_runs(const fs::path& scratch, const fs::path& book, std::vector<WholeRun>& runs,
                  unsigned workers) {
  double ref_pps = 0;
  for (int r = 0; r < WHOLE_RUN_REPEAT; ++r) {
    ref_pps = std::max(ref_pps, run_reference(book, scratch / "ref-out", workers));
    for (WholeRun& run : runs) {
      keep_fastest(run.best, in_child([&] {
                     return run_whole(book, scratch / "whole-out", run.options, run.sevenzip);
                   }));
    }
  }
  fs::remove_all(scratch / "ref-out");
  fs::remove_all(scratch / "whole-out");
  return ref_pps;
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
  const fs::path book = make_tree(scratch / "ref", set.files, 1);
  const auto ref_start = std::chrono::steady_clock::now();
  double ref_pps = run_reference(book, scratch / "ref-out", workers);
  const double ref_wall = seconds_since(ref_start);
  rusage children{};
  getrusage(RUSAGE_CHILDREN, &children);

  std::vector<WholeRun> runs{
      {"tav-c2e -p KPW5 -f CBZ", {"-p", "KPW5", "-f", "CBZ"}, {}},
      {"tav-c2e -p KoC -f EPUB", {"-p", "KoC", "-f", "EPUB"}, {}},
      {"tav-c2e -p K1 --forcepng -f CBZ", {"-p", "K1", "--forcepng", "-f", "CBZ"}, {}},
      // The first run without the blank-page safety scan: what the scan costs a whole run.
      {"tav-c2e -p KPW5 -f CBZ --no-preflight", {"-p", "KPW5", "-f", "CBZ", "--no-preflight"}, {}},
      // The first run where 7-Zip is not installed: the book packed by the built-in writer.
      {"tav-c2e -p KPW5 -f CBZ, no 7-Zip", {"-p", "KPW5", "-f", "CBZ"}, {}, false}};
  ref_pps = std::max(ref_pps, whole_runs(scratch, book, runs, workers));

  // The first run on longer books: about a volume's length, and the book ten times over. What a
  // run costs once, whatever its length (starting the program, starting 7-Zip), weighs less
  // against more pages.
  std::vector<LongRun> long_runs{{LONG_REPEAT, {}}, {MEMORY_REPEAT, {}}};
  for (LongRun& run : long_runs) {
    const fs::path root = scratch / ("long" + std::to_string(run.repeat));
    const fs::path tree = make_tree(root, set.files, run.repeat);
    for (int r = 0; r < WHOLE_RUN_REPEAT; ++r) {
      keep_fastest(run.best, in_child([&] {
                     return run_whole(tree, scratch / "whole-out", runs.front().options, true);
                   }));
    }
    fs::remove_all(root);
  }
  fs::remove_all(scratch / "whole-out");

  Measurement stage{.ok = true};
  Measurement floor{.ok = true};
  Measurement stage10{.ok = true};
  for (int r = 0; r < STAGE_REPEAT; ++r) {
    for (int copy = 0; copy < MEMORY_REPEAT; ++copy) {
      keep(stage, in_child([&] { return run_stage(scratch / "stage", set.files, 1); }));
    }
    keep(floor, in_child([&] { return run_floor(scratch / "floor", set.files, workers); }));
    keep(stage10,
         in_child([&] { return run_stage(scratch / "stage10", set.files, MEMORY_REPEAT); }));
  }
  fs::remove_all(scratch);

  auto pps = [&](const Measurement& x, std::size_t pages) {
    return x.ok && x.seconds > 0 ? static_cast<double>(pages) / x.seconds : 0.0;
  };
  std::printf("%-38s %9s %12s\n", "", "pages/s", "peak MiB");
  for (const WholeRun& run : runs) {
    std::printf("%-38s %9.2f %12.1f   (best of %d)\n", run.label, pps(run.best, n),
                run.best.peak_kib / 1024.0, WHOLE_RUN_REPEAT);
  }
  std::printf("%-38s %9.2f %12.1f   (best time, largest peak of %d)\n",
              "page stage (KPW5, defaults)", pps(stage, n), stage.peak_kib / 1024.0,
              STAGE_REPEAT * MEMORY_REPEAT);
  std::printf("%-38s %9.2f %12.1f   (best time, largest peak of %d)\n", "page stage, corpus x10",
              pps(stage10, n * MEMORY_REPEAT), stage10.peak_kib / 1024.0, STAGE_REPEAT);
  std::printf("%-38s %9.2f %12.1f   (best time, largest peak of %d)\n", "decode+fit+encode floor",
              pps(floor, n), floor.peak_kib / 1024.0, STAGE_REPEAT);
  std::printf("%-38s %9.2f %12.1f   (first run, wall %.2f s with start-up; best of %d)\n",
              "Pillow reference", ref_pps, children.ru_maxrss / 1024.0, ref_wall,
              WHOLE_RUN_REPEAT + 1);
  std::printf("\n");
  if (ref_pps > 0) {
    for (const WholeRun& run : runs) {
      if (!run.best.ok) continue;
      std::printf("whole run / reference speed:   %.2fx   %s%s\n", pps(run.best, n) / ref_pps,
                  run.label, &run == &runs.front() ? "   (target >= 3)" : "");
    }
  }
  const auto outside = [](const Measurement& m) {
    return 100.0 * (m.seconds - m.stage_seconds) / m.seconds;
  };
  const WholeRun& main_run = runs.front();
  if (main_run.best.ok && main_run.best.seconds > 0) {
    std::printf("outside the page stage:        %.1f %%   (target < 10 %%)\n",
                outside(main_run.best));
    std::printf("  of it packing:               %.1f %%   (makeZIP, %s)\n",
                100.0 * main_run.best.pack_seconds / main_run.best.seconds,
                find_program(SEVENZIP) ? "by 7-Zip" : "7-Zip not found: the built-in writer");
    const Measurement& unscanned = runs[3].best;
    if (unscanned.ok && unscanned.seconds > 0) {
      std::printf(
          "  the same without the scan:   %.1f %%   (--no-preflight; scan %.2f of %.2f s)\n",
          outside(unscanned), main_run.best.seconds - unscanned.seconds, main_run.best.seconds);
    }
    const Measurement& builtin = runs[4].best;
    if (builtin.ok && builtin.seconds > 0) {
      std::printf(
          "  the same without 7-Zip:      %.1f %%   (packing %.1f %%: the built-in writer)\n",
          outside(builtin), 100.0 * builtin.pack_seconds / builtin.seconds);
    }
    for (const LongRun& run : long_runs) {
      if (!run.best.ok || run.best.seconds <= 0) continue;
      const std::string label = "the same, x" + std::to_string(run.repeat) + " (" +
                                std::to_string(n * static_cast<std::size_t>(run.repeat)) +
                                " pages):";
      std::printf("  %-28s %.1f %%   (packing %.1f %%)\n", label.c_str(), outside(run.best),
                  100.0 * run.best.pack_seconds / run.best.seconds);
    }
    const double cpu = main_run.best.user_seconds + main_run.best.kernel_seconds;
    if (cpu > 0) {
      std::printf("kernel share of its CPU time:  %.0f %%   (%.2f of %.2f s; fresh memory)\n",
                  100.0 * main_run.best.kernel_seconds / cpu, main_run.best.kernel_seconds, cpu);
    }
  }
  if (ref_pps > 0 && stage.ok) {
    std::printf("stage speed / reference speed: %.2fx\n", pps(stage, n) / ref_pps);
  }
  if (stage.ok && floor.ok) {
    std::printf("stage time / floor time:       %.2fx   (target <= 1.5)\n",
                stage.seconds / floor.seconds);
  }
  if (stage.ok && stage10.ok) {
    std::printf("peak memory x10 / x1:          %.2fx   (target <= 1.2)\n",
                static_cast<double>(stage10.peak_kib) / static_cast<double>(stage.peak_kib));
  }
  if (stage.ok) {
    std::printf("peak memory of one copy:       %.0f MiB   (target <= 300)\n",
                stage.peak_kib / 1024.0);
  }
  bool all_ok = stage.ok && floor.ok && stage10.ok;
  for (const WholeRun& run : runs) all_ok = all_ok && run.best.ok;
  for (const LongRun& run : long_runs) all_ok = all_ok && run.best.ok;
  return all_ok ? 0 : 1;
}
