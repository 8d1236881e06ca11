#pragma once
// Runs of the command-line programs built beside the tests.
#include <string>
#include <vector>

#include "core/subprocess.hpp"

namespace pagelark::testing {

// tav-c2e with `args`; its exit status and everything it printed.
inline ProcessResult run_c2e(std::vector<std::string> args) {
  args.insert(args.begin(), TAV_C2E_PATH);
  return subprocess_run(args);
}

}  // namespace pagelark::testing
