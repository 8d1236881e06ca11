/*
 * Stacks the pictures of each folder into one strip on request, then cuts tall pictures into
 * screen-sized pages on a pool of worker threads. The command line checks its inputs and passes
 * each to split_directory, directly or through a copy. There all merges finish before the tree is
 * walked again for the splits, because merging changes which files exist. Workers hand failures
 * back as values, made by guarded, and run_phase turns the first one into an exception again.
 * Pictures are written under a temporary name first, so a final name appears only once its bytes
 * are written.
 */
#include "panel/splitter.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <iterator>
#include <new>
#include <random>

#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/natural_order.hpp"
#include "core/text.hpp"
#include "core/thread_pool.hpp"
#include "core/trace.hpp"
#include "image/codecs.hpp"
#include "image/image_size.hpp"
#include "image/resample.hpp"
#include "options/parser.hpp"
#include "panel/layout.hpp"

namespace pagelark::panel {

namespace {

using image::Image;
using image::Mode;

// Matches ".DS_Store" and names such as "._page1.png". merge_directory deletes these before it
// measures anything, so they are neither taken for pictures nor able to name the strip.
bool is_side_file(const std::string& name) { return name == ".DS_Store" || name.starts_with("._"); }

// Writes `bytes` under a hidden temporary name beside `target`, with the permissions any new
// file of the user gets.
fs::path write_temporary(const fs::path& target, const std::vector<std::uint8_t>& bytes) {
  // One generator per thread: the engine must not be shared without a lock, and several workers
  // write files at once.
  thread_local std::mt19937_64 random{std::random_device{}()};
  fs::path temporary;
  int fd = -1;
  // A name already taken (EEXIST) leads to another random number, up to 100 times. Other errors
  // end the loop at once, since a new name would not cure them.
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    // For "a-0001.png" this gives a name like ".a-0001.png.123456789.part". It lies in the
    // target's own folder because place_file links or renames it, which works only within one file
    // system.
    std::string hidden = ".";
    hidden += target.filename().string();
    hidden += "." + std::to_string(random() % 1000000000) + ".part";
    temporary = target.parent_path() / hidden;
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    throw io_failure("Cannot save image. " + std::string(std::strerror(errno)),
                     "while writing " + target.string());
  }
  const std::string pattern = temporary.string();
  std::size_t done = 0;
  // write may take fewer bytes than it is offered, so each round goes on from the bytes already
  // done. An empty vector leaves an empty file.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as a failure too; repeating such a call could loop without progress.
    if (n <= 0) {
      // The reason is read before close and unlink, which may change errno.
      const std::string reason = std::strerror(errno);
      ::close(fd);
      ::unlink(pattern.c_str());
      throw io_failure("Cannot save image. " + reason, "while writing " + target.string());
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only on close, so its result decides whether the file
  // counts as written.
  if (::close(fd) != 0) {
    const std::string reason = std::strerror(errno);
    ::unlink(pattern.c_str());
    throw io_failure("Cannot save image. " + reason, "while writing " + target.string());
  }
  return pattern;
}

// Gives a finished temporary file its final name, never replacing a file already there: two
// sources can want the same page name ("a.png" and "a.jpg"), and neither may lose the other.
void place_file(const fs::path& temporary, const fs::path& target) {
  // link fails with EEXIST when the target exists, in one step, so two workers wanting the same
  // name cannot overwrite each other. On success both names mean the same file until the temporary
  // one is unlinked below.
  int error = ::link(temporary.c_str(), target.c_str()) == 0 ? 0 : errno;
  if (error == EPERM || error == EOPNOTSUPP || error == ENOTSUP) {
    // File systems without hard links (FAT drives): check, then rename.
    std::error_code ec;
    // symlink_status does not follow links, so a link pointing nowhere still counts as a taken
    // name.
    if (fs::exists(fs::symlink_status(target, ec))) {
      error = EEXIST;
    } else {
      error = ::rename(temporary.c_str(), target.c_str()) == 0 ? 0 : errno;
      // The rename has used up the temporary name, so nothing is left to unlink.
      if (error == 0) return;
    }
  }
  if (error != 0) {
    ::unlink(temporary.c_str());
    if (error == EEXIST) {
      throw io_failure(
          "Cannot write " + target.filename().string() + ": a file of that name already exists.",
          "while writing " + target.string());
    }
    throw io_failure("Cannot save image. " + std::string(std::strerror(error)),
                     "while writing " + target.string());
  }
  ::unlink(temporary.c_str());
}

void write_new_file(const fs::path& target, const std::vector<std::uint8_t>& bytes) {
  place_file(write_temporary(target, bytes), target);
}

// Runs body and turns what it throws into a TaskFailure, with the subject's path added to the
// trace. The handlers go from special to general: Failure brings its own trace, and bad_alloc must
// stand before std::exception, its base class.
template <typename Body>
TaskResult guarded(const fs::path& subject, Body body) noexcept {
  try {
    body();
    return std::nullopt;
  } catch (const Failure& failure) {
    std::string trace = failure.trace();
    if (!trace.empty()) trace += '\n';
    return TaskFailure{failure.what(),
                       sanitizeTrace(trace + "while working on " + subject.string())};
  } catch (const std::bad_alloc&) {
    return TaskFailure{"Not enough memory for " + subject.filename().string(),
                       "while working on " + subject.string()};
  } catch (const std::exception& error) {
    return TaskFailure{error.what(), sanitizeTrace("while working on " + subject.string())};
  } catch (...) {
    return TaskFailure{"Unknown failure", "while working on " + subject.string()};
  }
}

// The height is a long long because merge_directory's sum of scaled heights can pass the range of
// int.
std::string too_tall(long long height, int width) {
  return "Image too tall at " + std::to_string(height) + " pixels. " + std::to_string(width) +
         " pixels wide. Try using separate chapter folders or file fusion.";
}

// Copies the rows [top, bottom) of `source` (same width and mode) into `target` from row `at`.
void copy_rows(Image& target, const Image& source, int top, int bottom, int at) {
  if (bottom <= top) return;
  // The run is copied in one block, which is why width and mode must agree: a different stride
  // would shift the rows. The caller keeps the run within the target's height.
  std::memcpy(target.row(at), source.row(top),
              source.stride() * static_cast<std::size_t>(bottom - top));
}

// Pads to four digits: stem "a" with number 7 gives "a-0007.png", while 12345 stays as it is. Up
// to 9999 the pages thus also sort correctly by plain text order.
std::string page_name(const std::string& stem, int number) {
  std::string digits = std::to_string(number);
  if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
  return stem + "-" + digits + ".png";
}

// Plans the whole strip from the image headers, then decodes the pictures one at a time into the
// canvas, so the full set is not held in memory. Subfolders are skipped; each file left after the
// side files is taken for a picture.
void merge_directory(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    std::error_code ec;
    if (entry.is_directory(ec)) continue;
    const std::string name = entry.path().filename().string();
    if (is_side_file(name)) {
      fs::remove(entry.path(), ec);
      continue;
    }
    names.push_back(name);
  }
  if (names.empty()) return;
  // Directory iteration has no fixed order, and the order here is the order of the pictures in the
  // strip.
  natural_sort(names);

  std::vector<std::pair<int, int>> sizes;
  std::vector<int> widths;
  for (const auto& name : names) {
    sizes.push_back(image::read_image_size(directory / name));
    widths.push_back(sizes.back().first);
  }
  const int target_width = most_frequent_width(widths);
  long long total = 0;
  std::vector<int> heights;
  for (const auto& [w, h] : sizes) {
    // With a target width of 800, a 1200 x 3000 picture gets 3000 * 800 / 1200 = 2000 rows. A 3000
    // x 2 picture would round down to 0, so one row is the least.
    const long long scaled =
        w == target_width ? h : std::max(1LL, static_cast<long long>(h) * target_width / w);
    // The clamp only keeps the cast in range. The total takes the unclamped value, so a strip with
    // such a picture is refused below.
    heights.push_back(static_cast<int>(std::min<long long>(scaled, INT_MAX)));
    total += scaled;
  }
  // A strip the splitter would refuse is refused here, before the sources are merged away.
  if (total > MAX_MERGED_HEIGHT ||
      static_cast<std::uint64_t>(total) * static_cast<std::uint64_t>(target_width) >
          MAX_SPLIT_PIXELS) {
    // Either limit can decide. A strip of the full 524288 rows may be 1907 pixels wide (999817216
    // pixels), but at 1908 it has 1000341504 and is refused.
    throw general_failure(too_tall(total, target_width));
  }

  Image canvas(target_width, static_cast<int>(total), Mode::RGB, 0);
  int at = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    Image picture = image::convert(image::read_image(directory / names[i]), Mode::RGB);
    // Tests the decoded width, not the one in the header, since copy_rows needs equal strides.
    if (picture.width != target_width) {
      picture = image::fit(picture, target_width, heights[i], image::Filter::Bicubic);
    }
    // A header may promise another height than the data holds; keep within the planned rows.
    copy_rows(canvas, picture, 0, std::min(picture.height, heights[i]), at);
    // Moves on by the planned height even if fewer rows were copied, so later pictures keep their
    // places.
    at += heights[i];
  }

  const fs::path target = directory / (fs::path(names.front()).stem().string() + ".png");
  // The target may bear the name of a source: "1.png" first in order gives a strip "1.png". The
  // sources therefore go before place_file, which refuses a name in use.
  const fs::path temporary = write_temporary(target, image::encode_png(canvas));
  // The sources go only once the strip holding them is safely on disk.
  for (const auto& name : names) fs::remove(directory / name);
  place_file(temporary, target);
}

// Tests the header first, so a picture that needs no cutting is not decoded. Then it finds the
// panels, cuts and gathers them, writes the pages and removes the source last.
void split_image(const SplitTask& task) {
  const PanelOptions& options = task.options;
  const fs::path source = task.directory / task.file;
  if (options.height <= 0) throw user_warning("Target height is not set.");
  if (options.width <= 0) throw user_warning("Target width is not set.");

  const auto [header_width, header_height] = image::read_image_size(source);
  const auto pixels =
      static_cast<std::uint64_t>(header_width) * static_cast<std::uint64_t>(header_height);
  if (pixels > MAX_SPLIT_PIXELS) {
    throw general_failure("Image " + task.file + " has " + std::to_string(pixels) +
                          " pixels, more than the limit of " + std::to_string(MAX_SPLIT_PIXELS));
  }
  if (header_height <= options.height) return;
  // Pages this short would all be dropped as scraps: such an image is left as it is.
  if (page_height(header_width, options.width, options.height) <= MAX_DROPPED_PAGE_ROWS) return;

  image::DecodeOptions decode;
  decode.max_pixels = MAX_SPLIT_PIXELS;
  const Image decoded = image::read_image(source, decode);
  const Image picture = decoded.mode == Mode::RGB ? decoded : image::convert(decoded, Mode::RGB);
  // From here the decoded size counts. Both tests are repeated because the header may have stated
  // other numbers.
  const int width = picture.width;
  const int height = picture.height;
  if (height <= options.height) return;
  const int page_rows = page_height(width, options.width, options.height);
  if (page_rows <= MAX_DROPPED_PAGE_ROWS) return;

  std::vector<Panel> panels;
  {
    // The edge map lives only in this block, so its memory is free again before the page canvases
    // are made. The rows found in it are used on the picture itself.
    const Image edges = edge_map(image::convert(picture, Mode::L));
    panels = find_panels(edges, scan_geometry(width));
  }
  const auto pages = fill_pages(cut_panels(panels, page_rows), page_rows);

  const std::string stem = fs::path(task.file).stem().string();
  std::vector<fs::path> written;
  try {
    if (options.debug) {
      const fs::path target = task.directory / (stem + "-debug.png");
      write_new_file(target, image::encode_png(debug_picture(picture, pages)));
      // Noted only after the write succeeded. A name that was already taken makes write_new_file
      // throw before this line, so the cleanup below does not delete a file that was there before.
      written.push_back(target);
    }
    int number = 0;
    for (const auto& page : pages) {
      int rows = 0;
      for (const Panel& piece : page) rows += piece.height();
      // Scraps are skipped before the number goes up, so names have no holes: pages of 1500, 12
      // and 1500 rows become "-0001" and "-0002".
      if (rows <= MAX_DROPPED_PAGE_ROWS) continue;
      Image canvas(width, rows, Mode::RGB, 0);
      int at = 0;
      // Pieces are set directly below one another; source rows between them do not reach the page.
      for (const Panel& piece : page) {
        copy_rows(canvas, picture, piece.top, piece.bottom, at);
        at += piece.height();
      }
      const fs::path target = task.directory / page_name(stem, ++number);
      write_new_file(target, image::encode_png(canvas));
      written.push_back(target);
    }
  } catch (...) {
    // Leave the directory as it was: the source stays, its half-made pages go.
    for (const auto& path : written) {
      // A failed removal is ignored so that the first error is the one passed on.
      std::error_code ignored;
      fs::remove(path, ignored);
    }
    throw;
  }
  fs::remove(source);
}

// Runs the tasks on a fresh pool, following the stop rules: the first failure stops the pool,
// and so does a stop request from the progress sink.
template <typename Task>
void run_phase(const std::vector<Task>& tasks, TaskResult (*work)(const Task&) noexcept,
               const ConversionContext& context) {
  std::vector<TaskFailure> failures;
  {
    ThreadPool pool;
    std::vector<std::function<TaskResult()>> jobs;
    jobs.reserve(tasks.size());
    // Each job holds its own copy of the task, so it does not depend on the vector passed in.
    for (const Task& task : tasks) jobs.emplace_back([work, task] { return work(task); });
    run_tasks<TaskResult>(pool, std::move(jobs), [&](TaskResult result) {
      if (result) {
        failures.push_back(std::move(*result));
        return false;
      }
      context.progress("tick");
      return !context.stop_requested();
    });
  }
  // Tested before the failures: when a stop request and a failed task meet, the run counts as
  // interrupted.
  if (context.stop_requested()) {
    throw user_warning("Conversion interrupted.");
  }
  if (!failures.empty()) {
    throw general_failure("One of workers crashed. Cause: " + failures.front().message,
                          failures.front().trace);
  }
}

// Every folder of the tree, each after the folders below it.
std::vector<WalkEntry> walk_bottom_up(const fs::path& directory) {
  // The reversal relies on walkLevel listing a folder before the folders below it.
  std::vector<WalkEntry> entries = walkLevel(directory, INT_MAX);
  return std::vector<WalkEntry>(std::make_move_iterator(entries.rbegin()),
                                std::make_move_iterator(entries.rend()));
}

// A free name beside `directory` for its processed copy.
fs::path copy_name(const fs::path& directory) {
  const std::string base = directory.filename().string() + "-panels";
  fs::path candidate = directory.parent_path() / base;
  // For "book" this tries "book-panels", then "book-panels-2", "book-panels-3" and so on. A link
  // pointing nowhere also counts as taken.
  for (int n = 2; fs::exists(fs::symlink_status(candidate)); ++n) {
    candidate = directory.parent_path() / (base + "-" + std::to_string(n));
  }
  return candidate;
}

// Without in-place the user's directory is left alone: the work happens on a copy in a temporary
// folder beside it, which takes its final name only once every page is written.
void split_copy(const fs::path& directory, const PanelOptions& options,
                const ConversionContext& context) {
  // Made in the parent folder so that the final rename stays on one file system and needs no
  // second copy.
  TempFolder temporary = make_temp_folder("TAV-c2p-", directory.parent_path());
  const fs::path copy = temporary.path() / directory.filename();
  try {
    fs::copy(directory, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    split_directory(copy, options, context);
  } catch (const Failure& failure) {
    // The copy's path means nothing to the user: name their own folder.
    throw Failure(failure.kind(), replace_all(failure.what(), copy.string(), directory.string()),
                  replace_all(failure.trace(), copy.string(), directory.string()));
  }
  const fs::path target = copy_name(directory);
  fs::rename(copy, target);
  context.print("Pages written to " + target.string());
}

}  // namespace

// The pool runs this through a plain function pointer and gets a value back, not an exception.
TaskResult mergeDirectory(const MergeTask& task) noexcept {
  return guarded(task.directory, [&] { merge_directory(task.directory); });
}

TaskResult splitImage(const SplitTask& task) noexcept {
  return guarded(task.directory / task.file, [&] { split_image(task); });
}

void split_directory(const fs::path& directory, const PanelOptions& options,
                     const ConversionContext& context) {
  if (options.merge) {
    context.print("Merging images...");
    // The top folder is put in by hand and skipped in the loop, so it is merged once whether or
    // not the walk lists it.
    std::vector<MergeTask> merges{{directory}};
    for (const auto& entry : walk_bottom_up(directory)) {
      if (entry.folder != directory) merges.push_back({entry.folder});
    }
    context.progress(context.job_progress + "Combining images");
    context.progress(std::to_string(merges.size()));
    run_phase(merges, &mergeDirectory, context);
  }

  context.print("Splitting images...");
  // Cleaned before the walk, so what is removed here does not become a split task.
  dot_clean(directory);
  std::vector<SplitTask> splits;
  for (const auto& entry : walk_bottom_up(directory)) {
    for (const auto& name : entry.filenames) splits.push_back({entry.folder, name, options});
  }
  context.progress(context.job_progress + "Splitting images");
  // One more than the number of tasks, for the tick sent right away: 40 files announce 41.
  context.progress(std::to_string(splits.size() + 1));
  context.progress("tick");
  run_phase(splits, &splitImage, context);
  dot_clean(directory);
  if (splits.empty()) throw user_warning("C2P: Source directory is empty.");
}

int main(const std::vector<std::string>& argv, const ConversionContext& context) {
  const PanelOptionParser parser = make_panel_parser();
  const PanelParsedArguments parsed = parser.parse(argv);
  if (parsed.help_requested) {
    std::cout << parser.help_text() << std::flush;
    return 0;
  }
  const PanelOptions& options = parsed.options;
  if (argv.empty() || options.input.empty()) {
    std::cout << parser.help_text() << std::flush;
    return 1;
  }
  // Tested here as well as in split_image, so a missing size is reported before a directory is
  // copied or merged.
  if (options.height <= 0) throw user_warning("Target height is not set.");
  if (options.width <= 0) throw user_warning("Target width is not set.");
  for (const auto& input : options.input) {
    std::error_code ec;
    if (input.empty() || !fs::is_directory(input, ec)) {
      throw user_warning("Provided input is not a directory.");
    }
    // "dir/", "dir/." and "." name the directory itself.
    fs::path directory = fs::absolute(input).lexically_normal();
    // "/a/b/" has an empty file name after normalising, and its parent path is "/a/b". The second
    // condition ends the loop at "/", which is its own parent.
    while (!directory.has_filename() && directory.has_relative_path()) {
      directory = directory.parent_path();
    }
    if (options.inPlace) {
      split_directory(directory, options, context);
    } else {
      split_copy(directory, options, context);
    }
  }
  return 0;
}

// Packs the two values into a context for the overload above. The sink is only pointed to, so it
// must live until the call returns.
int main(const std::vector<std::string>& argv, const std::string& job_progress,
         ProgressSink* qtgui) {
  ConversionContext context;
  context.job_progress = job_progress;
  context.qtgui = qtgui;
  return main(argv, context);
}

}  // namespace pagelark::panel
