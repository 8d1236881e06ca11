#pragma once
// The three kinds of failure the engine reports.
//
// A user warning carries text written for the reader and is shown unchanged. An I/O failure
// (archives, files) and a general failure are shown with a trace: the context chain gathered on
// the way up (stage, file, library message). All three are one type so that a catch site can
// branch on kind() without a ladder of near-identical classes.
#include <stdexcept>
#include <string>

namespace pagelark {

enum class FailureKind { UserWarning, Io, General };

class Failure : public std::runtime_error {
 public:
  Failure(FailureKind kind, const std::string& message, std::string trace = {});

  [[nodiscard]] FailureKind kind() const noexcept { return kind_; }
  [[nodiscard]] const std::string& trace() const noexcept { return trace_; }

  // Appends one line of context ("while reading page 12", a library message, ...) to the trace.
  Failure& add_context(const std::string& line);

 private:
  FailureKind kind_;
  std::string trace_;
};

[[nodiscard]] Failure user_warning(const std::string& message);
[[nodiscard]] Failure io_failure(const std::string& message, std::string trace = {});
[[nodiscard]] Failure general_failure(const std::string& message, std::string trace = {});

}  // namespace pagelark
