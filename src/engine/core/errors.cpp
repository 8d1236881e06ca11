/*
 * Builds the engine's one failure type in its three kinds. The message is fixed at construction,
 * while the trace can grow as the failure travels up.
 */
#include "core/errors.hpp"

#include <utility>

namespace pagelark {

Failure::Failure(FailureKind kind, const std::string& message, std::string trace)
    : std::runtime_error(message), kind_(kind), trace_(std::move(trace)) {}

Failure& Failure::add_context(const std::string& line) {
  // The newline goes between lines only, so an empty trace gains no blank first line.
  if (!trace_.empty()) trace_ += '\n';
  trace_ += line;
  return *this;
}

Failure user_warning(const std::string& message) { return {FailureKind::UserWarning, message}; }

Failure io_failure(const std::string& message, std::string trace) {
  return {FailureKind::Io, message, std::move(trace)};
}

Failure general_failure(const std::string& message, std::string trace) {
  return {FailureKind::General, message, std::move(trace)};
}

}  // namespace pagelark
