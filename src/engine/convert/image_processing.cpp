#include "convert/image_processing.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "convert/page_tree.hpp"
#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/memory_budget.hpp"
#include "core/page_memory.hpp"
#include "core/stopwatch.hpp"
#include "core/text.hpp"
#include "core/thread_pool.hpp"
#include "core/trace.hpp"
#include "image/comic_page.hpp"
#include "image/comic_page_parser.hpp"
#include "image/image_size.hpp"

namespace pagelark {
namespace {

// How often the coordinator looks at the front end's stop flag while no task finishes.
constexpr auto STOP_POLL = std::chrono::milliseconds(50);

bool stopped(const std::atomic<bool>* stop) {
  return stop != nullptr && stop->load(std::memory_order_acquire);
}

}  // namespace

void process_page(image::ComicPage& page, const ConversionOptions& opt) {
  // A spread the parser left unturned is turned as late as its pixels allow: after the gray
  // conversion (the colour test, gamma and gray conversion treat every pixel alike), unless a
  // crop needs the page's shape first.
  if (opt.cropping != 0 || opt.interpanelcrop > 0) page.makePendingTurn();
  if (opt.cropping == 2 && !opt.webtoon) page.cropPageNumber(opt.croppingp, opt.croppingm);
  if (opt.cropping == 1 && !opt.webtoon) page.cropMargin(opt.croppingp, opt.croppingm);
  if (opt.interpanelcrop > 0) {
    page.cropInterPanelEmptySections(opt.interpanelcrop == 1 ? "horizontal" : "both");
  }
  page.gammaCorrectImage();
  if (!page.colorOutput) page.convertToGrayscale();
  page.makePendingTurn();
  page.autocontrastImage();
  page.resizeImage();
  page.optimizeForDisplay(opt.eraserainbow, page.colorOutput);
  if (!page.colorOutput && opt.forcepng) {
    if (!opt.noquantize) page.quantizeImage();
    // These outputs take no palette pages: a quantised page is stored as 8-bit gray.
    if (opt.format == "PDF" || (opt.profile == "KDX" && opt.format == "CBZ") || opt.pnglegacy) {
      page.image = image::convert(page.image, image::Mode::L);
    }
  }
}

namespace {

// Huge pages take turns, and one that could never fit is refused before it is decoded. A page
// whose header cannot be read reserves nothing: its decoder says what is wrong with it.
MemoryBudget::Reservation reserve_page_memory(const ImageTask& task, const ConversionOptions& opt,
                                              const std::atomic<bool>* stop) {
  std::pair<int, int> size;
  try {
    size = image::read_image_size(task.directory / task.name);
  } catch (const Failure&) {
    return {};
  }
  const int enlarged = opt.hq ? 2 : 1;
  return MemoryBudget::pages().reserve(
      page_memory_need(size.first, size.second, opt.profileData.width * enlarged,
                       opt.profileData.height * enlarged),
      "This page", stop);
}

void remove_work_folder(const std::filesystem::path& path) {
  remove_quietly(path.parent_path().parent_path());
}

}  // namespace

TaskResult imgFileProcessing(const ImageTask& task, const std::atomic<bool>* stop) {
  const auto where = "imgFileProcessing: " + (task.directory / task.name).string();
  if (stopped(stop)) return ProcessedFile{};
  try {
    const ConversionOptions& opt = *task.options;
    const MemoryBudget::Reservation memory = reserve_page_memory(task, opt, stop);
    if (stopped(stop)) return ProcessedFile{};
    image::ComicPageParser parser({task.directory, task.name}, opt, true);
    ProcessedFile processed{{}, parser.damage, task.directory / task.name};
    for (auto& item : parser.payload) {
      if (stopped(stop)) break;
      image::ComicPage page(opt, std::move(item), true);
      process_page(page, opt);
      processed.pages.push_back(page.saveToDir());
    }
    return processed;
  } catch (const Failure& f) {
    return TaskFailure{f.what(), sanitizeTrace(where + "\n" + f.trace()),
                       task.directory / task.name};
  } catch (const std::exception& e) {
    return TaskFailure{e.what(), sanitizeTrace(where), task.directory / task.name};
  } catch (...) {
    return TaskFailure{"Unknown failure", sanitizeTrace(where), task.directory / task.name};
  }
}

void imgDirectoryProcessing(const std::filesystem::path& path, ConversionContext& context,
                            const std::map<std::string, std::string>& source_names) {
  reuse_page_memory();
  ConversionOptions& options = context.options;
  options.imgMetadata.clear();
  // The tasks share one read-only copy, so the coordinator may write imgMetadata meanwhile.
  const auto shared = std::make_shared<const ConversionOptions>(options);

  std::vector<ImageTask> tasks;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file()) {
      tasks.push_back({it->path().parent_path(), it->path().filename().string(), shared.get()});
    }
  }
  if (ec) throw io_failure("Cannot read the page folder. " + ec.message(), path.string());
  context.progress(std::to_string(tasks.size()));
  if (tasks.empty()) {
    remove_work_folder(path);
    throw user_warning("C2E: Source directory is empty.");
  }

  // Results come back here; only this thread reads them and writes imgMetadata.
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<TaskResult> results;
  std::vector<TaskFailure> failures;
  std::vector<std::pair<std::filesystem::path, std::string>> damaged;  // file, reason
  const Stopwatch timer;
  {
    ThreadPool pool(ThreadPool::default_size(tasks.size()));
    for (const ImageTask& task : tasks) {
      pool.submit([&, task] {
        TaskResult result = imgFileProcessing(task, &pool.cancel_flag());
        {
          const std::lock_guard lock(mutex);
          results.push_back(std::move(result));
        }
        arrived.notify_one();
      });
    }
    std::size_t done = 0;
    while (done < tasks.size() && !pool.cancelled()) {
      std::unique_lock lock(mutex);
      if (!arrived.wait_for(lock, STOP_POLL, [&] { return !results.empty(); })) {
        lock.unlock();
        if (context.stop_requested()) pool.cancel();
        continue;
      }
      TaskResult result = std::move(results.front());
      results.pop_front();
      lock.unlock();
      ++done;
      if (auto* failure = std::get_if<TaskFailure>(&result)) {
        failures.push_back(std::move(*failure));
        pool.cancel();
        break;
      }
      ProcessedFile& processed = std::get<ProcessedFile>(result);
      for (auto& [name, flags] : processed.pages) options.imgMetadata[name] = std::move(flags);
      if (!processed.damage.empty()) damaged.emplace_back(processed.file, processed.damage);
      context.progress("tick");
      if (context.stop_requested()) pool.cancel();
    }
    pool.wait();
    // Failures of tasks that were still running are collected, not reported.
    for (auto& result : results) {
      if (auto* failure = std::get_if<TaskFailure>(&result))
        failures.push_back(std::move(*failure));
    }
  }
  context.print("imgFileProcessing: " + timer.text() + " seconds");
  std::sort(damaged.begin(), damaged.end());
  for (const auto& [file, reason] : damaged) {
    context.warn("The page " + source_name_of(source_names, file) +
                 " is damaged and was converted as far as it could be read (" + reason + ").");
  }
  dot_clean(path);

  // A stop request wins over a failure it may have caused.
  if (context.stop_requested()) {
    remove_work_folder(path);
    throw user_warning("Conversion interrupted.");
  }
  if (!failures.empty()) {
    remove_work_folder(path);
    const TaskFailure& first = failures.front();
    // The work folder's renamed page means nothing to the user: name the page as the source
    // does, in the message and in the trace.
    const std::string page = source_name_of(source_names, first.file);
    throw general_failure("One of workers crashed. Maybe restart PC. Cause: " + page + ": " +
                              replace_all(first.message, first.file.string(), page),
                          replace_all(first.trace, first.file.string(), page));
  }
}

}  // namespace pagelark
