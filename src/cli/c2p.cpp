/*
 * Runs the panel splitter as a command-line program. startC2P prepares the process, prints the
 * banner and passes the arguments on to main, which calls the splitter and turns whatever it
 * throws into a message on the error stream and an exit status. The status then travels back to
 * startC2P, which ends the process with it.
 */
#include "cli/c2p.hpp"

#include <algorithm>
#include <cstdlib>
#include <iostream>

#include "cli/status_line.hpp"
#include "core/cleanup.hpp"
#include "core/errors.hpp"
#include "core/startup.hpp"
#include "core/version.hpp"
#include "options/parser.hpp"
#include "panel/splitter.hpp"

namespace pagelark::c2p {

int main(const std::vector<std::string>& args, ProgressSink* status_line) {
  try {
    ConversionContext context;
    context.status_line = status_line;
    return panel::main(args, context);
  } catch (const UsageError& error) {
    std::cerr << "tav-c2p: error: " << error.what() << '\n';
    return 2;
  } catch (const Failure& failure) {
    // A user warning is printed as it stands, without the program's error prefix, yet still ends
    // in status 1.
    if (failure.kind() == FailureKind::UserWarning) {
      std::cerr << failure.what() << '\n';
    } else {
      std::cerr << "tav-c2p: error: " << failure.what() << '\n';
    }
    if (!failure.trace().empty()) std::cerr << failure.trace() << '\n';
  } catch (const std::exception& error) {
    std::cerr << "tav-c2p: error: " << error.what() << '\n';
  }
  return 1;
}

std::string banner() {
  return "comic2panel v" + std::string(VERSION) +
         "\nWritten as part of Pagelark; contributors are listed in its AUTHORS file.\n";
}

void startC2P(int argc, char** argv) {
  // First, before any thread starts: every thread inherits the blocked stop signals.
  install_stop_handler();
  dependencyCheck(1);
  std::cout << banner() << '\n' << std::flush;
  // Skips the program name; the min keeps the range valid and empty when argc is 0.
  const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  int status = 0;
  {
    // The inner block destroys the status line before std::exit, which does not run the
    // destructors of local objects.
    const auto status_line = cli::status_line_for_terminal();
    status = main(args, status_line.get());
  }
  std::cout << std::flush;
  std::exit(status);
}

}  // namespace pagelark::c2p
