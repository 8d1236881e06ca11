#pragma once
// What a conversion must never leave behind, whichever way it ends: partial files, temporary
// folders and outside programs still running. Each is registered while it exists; a failure
// removes it through normal unwinding, a stop signal through the command lines' stop handler.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>

namespace pagelark {

// Removes a file or folder (and everything below it) when it goes out of scope, unless
// released; on a stop signal the stop handler removes it too.
class RemoveOnExit {
 public:
  RemoveOnExit() = default;
  explicit RemoveOnExit(std::filesystem::path path);
  RemoveOnExit(RemoveOnExit&& other) noexcept;
  RemoveOnExit& operator=(RemoveOnExit&& other) noexcept;
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;
  ~RemoveOnExit();

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // Keeps the path: it is neither removed on scope exit nor on a stop signal.
  void release();
  // Removes the path now; failures are ignored.
  void remove();

 private:
  std::uint64_t id_ = 0;
  std::filesystem::path path_;
};

// An outside program this process waits for, ended (SIGTERM) by the stop handler.
class ChildRegistration {
 public:
  explicit ChildRegistration(pid_t pid);
  ChildRegistration(const ChildRegistration&) = delete;
  ChildRegistration& operator=(const ChildRegistration&) = delete;
  ~ChildRegistration();

 private:
  pid_t pid_;
};

// Ends every registered outside program and removes every registered path.
void run_stop_cleanup();

// For command lines, before any thread starts: SIGINT, SIGTERM and SIGHUP run run_stop_cleanup
// on a thread of their own, then end the process by the same signal. Outside programs started
// later get the default signal handling back.
void install_stop_handler();

}  // namespace pagelark
