/*
 * Builds KindleGen's command lines, probes whether it runs, and reads its version from its output.
 * probe_kindlegen separates a run that did not succeed (Missing) from a start that threw a Failure
 * (StartFailed), so a caller gets either the output or the system's error text.
 */
#include "writers/kindlegen.hpp"

#include <sstream>

#include "core/errors.hpp"

namespace pagelark {

std::vector<std::string> kindlegen_probe_args() { return {"kindlegen", "-locale", "en"}; }

std::vector<std::string> kindlegen_build_args(const std::string& epub) {
  return {"kindlegen", "-dont_append_source", "-locale", "en", epub};
}

KindleGenProbe probe_kindlegen() {
  KindleGenProbe probe;
  try {
    const ProcessResult result = subprocess_run(kindlegen_probe_args());
    probe.output = result.output;
    probe.status =
        result.succeeded() ? KindleGenProbe::Status::Ready : KindleGenProbe::Status::Missing;
  } catch (const Failure& failure) {
    // subprocess_run names the program before the system's text; keep only the latter.
    std::string text = failure.what();
    const std::string prefix = "Cannot start kindlegen: ";
    if (text.rfind(prefix, 0) == 0) text.erase(0, prefix.size());
    probe.status = KindleGenProbe::Status::StartFailed;
    probe.start_error = text;
  }
  return probe;
}

std::optional<std::string> kindlegen_version(const std::string& output) {
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find("Amazon kindlegen") == std::string::npos) continue;
    const auto v = line.find('V');
    // An empty string means KindleGen named itself without a version, unlike nullopt, where no
    // line names it. "Amazon kindlegen V2.9 build" gives "2.9".
    if (v == std::string::npos) return std::string();
    const auto end = line.find(' ', v + 1);
    return line.substr(v + 1, end == std::string::npos ? std::string::npos : end - v - 1);
  }
  return std::nullopt;
}

}  // namespace pagelark
