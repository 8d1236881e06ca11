#pragma once
// Running a program on a pseudo-terminal, as a person at a terminal would, to see what a
// terminal gets: carriage returns and escape sequences included, byte for byte.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pagelark::testing {

struct TerminalRun {
  int status = -1;     // exit status; -1 when the program did not end normally
  std::string output;  // everything written to the terminal
};

// Runs `args` (the program first) with a 100-column pseudo-terminal as its standard input,
// output and error and TERM=xterm, the terminal passing bytes through unchanged. With
// `stdout_file`, standard output goes to that file instead (the others stay on the terminal).
[[nodiscard]] TerminalRun run_in_terminal(
    const std::vector<std::string>& args,
    const std::optional<std::filesystem::path>& stdout_file = std::nullopt);

// `text` with every number ("12", "0.53", "1.2e-05") replaced by "#": the lines of two runs
// compare equal however long their steps took.
[[nodiscard]] std::string without_numbers(const std::string& text);

}  // namespace pagelark::testing
