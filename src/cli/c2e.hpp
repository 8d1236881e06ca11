#pragma once
// The tav-c2e command line.
#include <string>
#include <vector>

#include "core/progress.hpp"

namespace pagelark::c2e {

// Converts every input of `args` (the arguments without the program name) and returns the exit
// status: 0 on success or after help, 1 when a conversion fails, 2 for a malformed switch.
// `status_line`, when given, follows the progress of every conversion.
int main(const std::vector<std::string>& args, ProgressSink* status_line = nullptr);

// "Pagelark engine v11.0.1" and where the contributors are listed.
[[nodiscard]] std::string banner();

// The entry of the tav-c2e executable: library check, banner, main.
[[noreturn]] void startC2E(int argc, char** argv);

}  // namespace pagelark::c2e
