#include "cli/c2e.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>

#include "cli/status_line.hpp"
#include "convert/driver.hpp"
#include "convert/work_folder.hpp"
#include "core/cleanup.hpp"
#include "core/errors.hpp"
#include "core/natural_order.hpp"
#include "core/page_memory.hpp"
#include "core/startup.hpp"
#include "core/version.hpp"
#include "options/check_options.hpp"
#include "options/option_table.hpp"
#include "options/parser.hpp"

namespace pagelark::c2e {

namespace {

// Inputs are taken as they stand: the shell has already expanded any patterns.
std::vector<std::string> match_inputs(const std::vector<std::string>& inputs) { return inputs; }

std::string strip_trailing_separators(std::string path) {
  while (path.size() > 1 && path.back() == '\\') path.pop_back();
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string parent_folder(const std::string& path) {
  const auto parent = std::filesystem::absolute(strip_trailing_separators(path)).parent_path();
  return parent.string();
}

void print_failure(const Failure& failure) {
  if (failure.kind() == FailureKind::UserWarning) {
    std::cerr << failure.what() << '\n';
  } else {
    std::cerr << "tav-c2e: error: " << failure.what() << '\n';
  }
  if (!failure.trace().empty()) std::cerr << failure.trace() << '\n';
}

int convert_all(const ParsedArguments& parsed, ProgressSink* status_line) {
  const ConversionOptions& raw = parsed.options;
  std::vector<std::string> sources = match_inputs(raw.input);
  if (sources.empty()) {
    std::cout << "No matching files found.\n";
    return 1;
  }

  std::optional<std::string> fusion_folder;
  // Holds the fused folder against the sweeps of other conversions until its book is written.
  ConversionContext fusion;
  fusion.status_line = status_line;
  if (raw.filefusion) {
    fusion_folder = parent_folder(sources.front());
    fusion.options = checkOptions(raw);
    sources = {makeFusion(sources, fusion)};
  }

  for (const std::string& given : sources) {
    const std::string source = strip_trailing_separators(given);
    ConversionOptions options = raw;
    if (raw.filefusion && !options.output) options.output = fusion_folder;
    ConversionContext context;
    context.status_line = status_line;
    context.options = checkOptions(std::move(options));
    std::cout << "Working on " << source << "...\n" << std::flush;
    makeBook(source, context);
  }
  return 0;
}

}  // namespace

int main(const std::vector<std::string>& args, ProgressSink* status_line) {
  const OptionParser parser = makeParser();
  ParsedArguments parsed;
  try {
    parsed = parser.parse(args);
  } catch (const UsageError& error) {
    std::cerr << parser.program() << ": error: " << error.what() << '\n';
    return 2;
  }
  if (parsed.help_requested || parsed.options.input.empty()) {
    std::cout << parser.help_text() << std::flush;
    return 0;
  }
  // Every conversion puts page names in order: the data for it loads while the conversion starts,
  // from the page memory the conversion uses (set up before the thread that loads it).
  reuse_page_memory();
  preload_natural_order();
  try {
    return convert_all(parsed, status_line);
  } catch (const Failure& failure) {
    print_failure(failure);
  } catch (const std::exception& error) {
    std::cerr << "tav-c2e: error: " << error.what() << '\n';
  }
  return 1;
}

std::string banner() {
  return "Pagelark engine v" + std::string(VERSION) +
         "\nContributors are listed in the project's AUTHORS file.\n";
}

void startC2E(int argc, char** argv) {
  // First, before any thread starts: every thread inherits the blocked stop signals.
  install_stop_handler();
  dependencyCheck(2);
  std::cout << banner() << '\n' << std::flush;
  const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  int status = 0;
  {
    const auto status_line = cli::status_line_for_terminal();
    status = main(args, status_line.get());
  }
  std::cout << std::flush;
  std::exit(status);
}

}  // namespace pagelark::c2e
