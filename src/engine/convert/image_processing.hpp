#pragma once
// The page stage: every source page file of a prepared page tree becomes its finished output
// pages, in parallel, one task per file.
#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "options/conversion_context.hpp"
#include "options/conversion_options.hpp"

namespace pagelark::image {
class ComicPage;
}  // namespace pagelark::image

namespace pagelark {

// One source file and the options every task reads (shared read-only by all tasks).
struct ImageTask {
  std::filesystem::path directory;
  std::string name;
  const ConversionOptions* options = nullptr;
};

// A saved page: file name without folder, and its flags.
using SavedPage = std::pair<std::string, std::vector<std::string>>;
// What a task gives back instead of throwing: the message and the cleaned trace.
struct TaskFailure {
  std::string message;
  std::string trace;
  std::filesystem::path file;  // the source file of the task
};
// What a task made of its file: the saved pages, and why the file decoded only partly (empty
// when it was intact).
struct ProcessedFile {
  std::vector<SavedPage> pages;
  std::string damage;
  std::filesystem::path file;  // the source file of the task
};
using TaskResult = std::variant<ProcessedFile, TaskFailure>;

// The steps for one page after parsing, in their fixed order.
void process_page(image::ComicPage& page, const ConversionOptions& opt);

// The worker: parses, crops, corrects, fits, erases rainbows, quantises and saves every page the
// file becomes. Never throws. Stops before the next page once `stop` is raised (the result is
// then incomplete, and the caller discards it).
[[nodiscard]] TaskResult imgFileProcessing(const ImageTask& task,
                                           const std::atomic<bool>* stop = nullptr);

// Runs the worker on every file below `path` (the work folder's OEBPS/Images) and fills
// context.options.imgMetadata. A damaged page is converted as far as it reads, with a warning
// naming it as the source does. On an empty tree, a stop request from context.qtgui, or a failed
// task, removes the work folder (two levels above `path`) and fails. A failed page is named by
// its entry in `source_names` (page file name -> its name in the source) when it has one.
void imgDirectoryProcessing(const std::filesystem::path& path, ConversionContext& context,
                            const std::map<std::string, std::string>& source_names = {});

}  // namespace pagelark
