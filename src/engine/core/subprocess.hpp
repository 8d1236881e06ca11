#pragma once
// Starting outside programs (archive tools, KindleGen).
//
// Programs are started from an argument vector, never through a shell, with standard input
// connected to /dev/null so that a tool asking a question (a password, an overwrite prompt)
// fails instead of waiting forever.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pagelark {

struct SubprocessOptions {
  // Capture standard output and standard error, merged, into ProcessResult::output. Without it
  // the child writes to this process's own streams.
  bool capture_output = true;
  // Working folder of the child; empty keeps this process's.
  std::string cwd;
  // Fail with a general failure when the program exits with a non-zero status.
  bool check = false;
  // Called every `watch_interval` while the program runs (for example to count what it writes).
  // When it throws, the program is killed and reaped, and the exception is passed on.
  std::function<void()> watch{};
  std::chrono::milliseconds watch_interval{200};
};

struct ProcessResult {
  // The program could not be found (or is not executable); nothing ran.
  bool program_not_found = false;
  // Exit status; the negated signal number when a signal ended the program.
  int returncode = 0;
  // Merged standard output and standard error, decoded as UTF-8 with undecodable bytes dropped.
  std::string output;

  [[nodiscard]] bool succeeded() const { return !program_not_found && returncode == 0; }
};

// Runs args[0] (looked up on the search path when it has no slash) with args[1..].
// Fails with a general failure for an empty argument list or when the process cannot be
// started for another reason than a missing program; with options.check, also when the
// program is missing or exits non-zero.
ProcessResult subprocess_run(const std::vector<std::string>& args,
                             const SubprocessOptions& options = {});

// Full path of `program` on the search path, or nothing.
std::optional<std::string> find_program(const std::string& program);

}  // namespace pagelark
