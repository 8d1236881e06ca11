#pragma once
// The tav-c2p command line: the webtoon panel splitter on directories the user names.
#include <string>
#include <vector>

#include "core/progress.hpp"

namespace pagelark::c2p {

// Runs the splitter on `args` (the arguments without the program name) and returns the exit
// status: 0 when done or after -h, 1 after the help for an empty command line and when a failure
// ends the run (its message on the error stream), 2 for a malformed switch. `status_line`, when
// given, follows the progress of the merging and splitting.
int main(const std::vector<std::string>& args, ProgressSink* status_line = nullptr);

// "comic2panel v11.0.1" and a credit line.
[[nodiscard]] std::string banner();

// The entry of the tav-c2p executable: library check, banner, main.
[[noreturn]] void startC2P(int argc, char** argv);

}  // namespace pagelark::c2p
