/*
 * Starts a program on a new pseudo-terminal, collects what it writes there and then its exit
 * status. The parent reads until the terminal closes and only then waits for the child. A second
 * helper blanks out numbers so that outputs with timings can be compared.
 */
#include "support/terminal.hpp"

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <regex>
#include <stdexcept>

namespace pagelark::testing {

TerminalRun run_in_terminal(const std::vector<std::string>& args,
                            const std::optional<std::filesystem::path>& stdout_file) {
  if (args.empty()) throw std::invalid_argument("run_in_terminal: no program");
  // The argument list and the redirect path are prepared before the fork, so the child need not
  // build them. The pointers refer to the strings in args, and execv needs the closing null.
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const std::string redirect = stdout_file ? stdout_file->string() : "";

  // Raw output: no "\n" to "\r\n" translation, so the bytes read are the bytes written.
  termios mode{};
  ::cfmakeraw(&mode);
  ::cfsetspeed(&mode, B38400);
  winsize size{};
  size.ws_row = 24;
  size.ws_col = 100;
  int terminal = -1;
  const pid_t child = ::forkpty(&terminal, nullptr, &mode, &size);
  if (child < 0) throw std::runtime_error("forkpty failed");
  if (child == 0) {
    ::setenv("TERM", "xterm", 1);
    // forkpty has already put the terminal on all three standard streams, so standard output is
    // replaced afterwards. Status 126 means the redirect failed, 127 that the program could not be
    // started.
    if (!redirect.empty()) {
      const int file = ::open(redirect.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (file < 0 || ::dup2(file, STDOUT_FILENO) < 0) ::_exit(126);
      ::close(file);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }

  TerminalRun run;
  std::array<char, 4096> buffer{};
  // Reading must come before waitpid: a program that fills the terminal's buffer would block and
  // never exit.
  for (;;) {
    const ssize_t got = ::read(terminal, buffer.data(), buffer.size());
    if (got > 0) {
      run.output.append(buffer.data(), static_cast<std::size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the program and its children have closed the terminal
    }
  }
  ::close(terminal);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  return run;
}

std::string without_numbers(const std::string& text) {
  // "4/300, 2.0/s" becomes "#/#, #/s". The fraction and exponent belong to the same match, so
  // "1.2e-05" gives a single "#".
  static const std::regex number(R"([0-9]+(\.[0-9]+)?(e[-+]?[0-9]+)?)");
  return std::regex_replace(text, number, "#");
}

}  // namespace pagelark::testing
