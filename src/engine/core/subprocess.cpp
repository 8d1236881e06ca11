/*
 * Finds outside programs and runs them to completion. subprocess_run prepares pipe, file actions
 * and signal mask, spawns the child, drains its output until end of file, and only then reaps it,
 * so a child that writes a lot cannot block on a full pipe. An optional watch callback is polled
 * in both the reading and the reaping loop; its exception is held back until the child is gone. A
 * missing program is reported in the result, or thrown when the caller asked for checking.
 */
#include "core/subprocess.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string_view>
#include <thread>
#include <utility>

#include "core/cleanup.hpp"
#include "core/errors.hpp"
#include "core/fd.hpp"
#include "core/text.hpp"

// Passed to posix_spawnp, so the child sees this process's environment, including changes made
// with setenv.
extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace pagelark {

namespace {

// posix_spawn file actions and attributes, destroyed on scope exit.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  // A copy would make two destructors destroy the same actions and attributes.
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attributes{};
};

std::string command_text(const std::vector<std::string>& args) { return join(args, " "); }

// These errors are reported as a missing program rather than as a failed start. ENOENT can also
// come from a missing working folder, which subprocess_run rules out first.
bool is_missing_program_error(int error) {
  return error == ENOENT || error == ENOTDIR || error == EACCES;
}

}  // namespace

std::optional<std::string> find_program(const std::string& program) {
  namespace fs = std::filesystem;
  if (program.empty()) return std::nullopt;
  // A name with a slash is a path already and is not looked up in PATH.
  if (program.find('/') != std::string::npos) {
    if (::access(program.c_str(), X_OK) == 0 && !fs::is_directory(program)) return program;
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const auto colon = rest.find(':');
    const std::string_view folder = rest.substr(0, colon);
    // An empty PATH entry means the current folder: "/usr/bin::/bin" is tried as "/usr/bin", "."
    // and "/bin".
    std::string candidate(folder.empty() ? std::string_view(".") : folder);
    candidate += '/';
    candidate += program;
    std::error_code ec;
    // X_OK also succeeds for folders that may be entered, so they have to be excluded separately.
    if (::access(candidate.c_str(), X_OK) == 0 && !fs::is_directory(candidate, ec)) {
      return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

ProcessResult subprocess_run(const std::vector<std::string>& args,
                             const SubprocessOptions& options) {
  if (args.empty() || args.front().empty()) {
    throw general_failure("Cannot start an outside program: no program was named.");
  }
  ProcessResult result;

  std::array<int, 2> pipe_fds{-1, -1};
  // Close-on-exec keeps the original pipe ends out of the started program; the copies that adddup2
  // makes on its standard streams do not carry the flag.
  if (options.capture_output && ::pipe2(pipe_fds.data(), O_CLOEXEC) != 0) {
    throw general_failure("Cannot start " + args.front() + ": " + std::strerror(errno));
  }
  Fd read_end(pipe_fds[0]);
  Fd write_end(pipe_fds[1]);

  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (options.capture_output) {
    posix_spawn_file_actions_adddup2(&setup.actions, write_end.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, write_end.get(), STDERR_FILENO);
  }
  if (!options.cwd.empty()) {
    posix_spawn_file_actions_addchdir_np(&setup.actions, options.cwd.c_str());
  }

  // The command lines block their stop signals in every thread; the program must not inherit
  // that, or the stop handler could not end it.
  sigset_t no_signals;
  sigemptyset(&no_signals);
  posix_spawnattr_setsigmask(&setup.attributes, &no_signals);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK);

  // The pointers refer to the strings in args, which outlive the spawn call. The closing null
  // marks the end of the list.
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int error =
      ::posix_spawnp(&pid, argv[0], &setup.actions, &setup.attributes, argv.data(), environ);
  // The parent has to drop its write end: while it stayed open, the read loop would never see end
  // of file.
  write_end.reset();
  if (error != 0) {
    // Checked before the error is classified, because a missing folder would otherwise pass for a
    // missing program.
    if (!options.cwd.empty() && !std::filesystem::is_directory(options.cwd)) {
      throw general_failure("Cannot start " + args.front() + ": the working folder " + options.cwd +
                            " does not exist.");
    }
    if (!is_missing_program_error(error)) {
      throw general_failure("Cannot start " + args.front() + ": " + std::strerror(error));
    }
    result.program_not_found = true;
    // 127 is the status shells use for a command that was not found.
    result.returncode = 127;
    if (options.check) {
      throw general_failure("Program not found: " + args.front());
    }
    return result;
  }
  const ChildRegistration running(pid);

  // The watch runs between reads; the first exception it throws kills the program, which is
  // still read to the end and reaped before the exception goes on.
  std::exception_ptr watch_failure;
  auto next_watch = std::chrono::steady_clock::now() + options.watch_interval;
  const auto run_watch = [&] {
    if (!options.watch || watch_failure) return;
    const auto now = std::chrono::steady_clock::now();
    if (now < next_watch) return;
    next_watch = now + options.watch_interval;
    // The pid still belongs to the child here: it is reaped only by the waitpid loop, which does
    // not run the watch again afterwards. Once a failure is stored, the watch is not called any
    // more.
    try {
      options.watch();
    } catch (...) {
      watch_failure = std::current_exception();
      ::kill(pid, SIGKILL);
    }
  };
  // Without a watch, poll waits with no time limit (-1); with one, it wakes at least once per
  // interval even if the child is silent.
  const int poll_ms = options.watch ? static_cast<int>(options.watch_interval.count()) : -1;

  if (options.capture_output) {
    std::string raw;
    std::array<char, 65536> buffer{};
    while (true) {
      pollfd readable{read_end.get(), POLLIN, 0};
      const int ready = ::poll(&readable, 1, watch_failure ? -1 : poll_ms);
      run_watch();
      if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
      const ssize_t n = ::read(read_end.get(), buffer.data(), buffer.size());
      if (n > 0) {
        // Zero bytes means that every write end is closed. An interrupted read is retried, while
        // other errors end the reading and keep what has arrived.
        raw.append(buffer.data(), static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        break;
      }
    }
    // Decoded only once complete, since a multi-byte character may be split between two reads.
    result.output = drop_invalid_utf8(raw);
  }

  int status = 0;
  while (true) {
    // Output can end before the program does, so the watch must go on here: WNOHANG returns 0
    // while the child runs. Without a watch, or after it has failed, waitpid simply blocks.
    const pid_t done = ::waitpid(pid, &status, options.watch && !watch_failure ? WNOHANG : 0);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) {
      throw general_failure("Lost track of " + args.front() + ": " + std::strerror(errno));
    }
    if (done == 0) {
      // Sleeping at most 50 ms notices the exit soon even when the watch interval is longer;
      // run_watch itself still keeps to its interval.
      std::this_thread::sleep_for(std::min(options.watch_interval, std::chrono::milliseconds(50)));
      run_watch();
    }
  }
  // Thrown only after waitpid has collected the child, so no zombie is left behind.
  if (watch_failure) std::rethrow_exception(watch_failure);
  if (WIFEXITED(status)) {
    result.returncode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    // A program ended by SIGKILL (9) gives -9, which cannot be confused with an exit status of 0
    // to 255.
    result.returncode = -WTERMSIG(status);
  }

  if (options.check && result.returncode != 0) {
    Failure failure =
        general_failure("Command '" + command_text(args) + "' returned non-zero exit status " +
                        std::to_string(result.returncode) + ".");
    if (!result.output.empty()) failure.add_context(result.output);
    throw failure;
  }
  return result;
}

}  // namespace pagelark
