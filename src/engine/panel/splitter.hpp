#pragma once
// The webtoon panel splitter: stacks the images of each directory into one strip (optional), then
// cuts every image taller than the screen into screen-sized pages at the gaps between panels.
// It runs as the converter's webtoon step and as the tav-c2p command line.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/progress.hpp"
#include "options/conversion_context.hpp"
#include "options/panel_options.hpp"

namespace pagelark::panel {

struct MergeTask {
  std::filesystem::path directory;
};

struct SplitTask {
  std::filesystem::path directory;
  std::string file;
  PanelOptions options;
};

// What a worker hands back when its task failed; nothing on success.
struct TaskFailure {
  std::string message;
  std::string trace;
};
using TaskResult = std::optional<TaskFailure>;

// Stacks every file directly inside the directory (natural order) into one PNG named after the
// first file, scaling other widths to the most frequent one; the sources are deleted once the
// strip is written.
[[nodiscard]] TaskResult mergeDirectory(const MergeTask& task) noexcept;

// Cuts one image taller than the screen into pages "name-0001.png", ... beside it and deletes it.
// Images not taller than the screen are left alone.
[[nodiscard]] TaskResult splitImage(const SplitTask& task) noexcept;

// Merges (with options.merge) and splits the tree below `directory` in place, on a pool of worker
// threads. Stops at the first failed task with "One of workers crashed. Cause: ...", and with
// "Conversion interrupted." when the context's progress sink asks to stop. The caller owns the
// directory: a caller working in its own temporary folder removes it on failure.
void split_directory(const std::filesystem::path& directory, const PanelOptions& options,
                     const ConversionContext& context);

// The command line of the splitter: `argv` holds the switches and inputs (no program name).
// Prints the help and returns 1 when there is nothing to do, returns 0 after the help switch and
// when every input is done; fails with a Failure otherwise, and with a UsageError on a malformed
// switch. Progress lines carry context.job_progress; the context's progress channels get the
// progress, and context.qtgui (if any) may stop the run.
int main(const std::vector<std::string>& argv, const ConversionContext& context);
int main(const std::vector<std::string>& argv, const std::string& job_progress,
         ProgressSink* qtgui);

}  // namespace pagelark::panel
