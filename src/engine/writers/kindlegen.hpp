#pragma once
// Amazon's KindleGen, the outside program that turns EPUB books into Kindle MOBI files. It is
// found as "kindlegen" on the search path and run through subprocess_run only.
#include <optional>
#include <string>
#include <vector>

#include "core/subprocess.hpp"

namespace pagelark {

// The probe: does KindleGen start and end with status 0?
[[nodiscard]] std::vector<std::string> kindlegen_probe_args();
// One build; KindleGen writes the MOBI beside the EPUB under the same name with ".mobi".
[[nodiscard]] std::vector<std::string> kindlegen_build_args(const std::string& epub);

struct KindleGenProbe {
  enum class Status { Ready, Missing, StartFailed } status = Status::Missing;
  std::string output;       // the probe's output (Ready and Missing)
  std::string start_error;  // the system's error text (StartFailed)
};

[[nodiscard]] KindleGenProbe probe_kindlegen();

// The version from the first output line that contains "Amazon kindlegen": the text after the
// line's first capital V up to the next blank. Nothing when there is no such line.
[[nodiscard]] std::optional<std::string> kindlegen_version(const std::string& output);

}  // namespace pagelark
