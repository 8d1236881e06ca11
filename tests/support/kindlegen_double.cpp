// A stand-in for Amazon's KindleGen, installed as "kindlegen" for the tests.
//
// Without an input file it prints the banner and exits 0 (the probe). With an EPUB path as its
// last argument it writes a small joint MOBI + KF8 file beside it, named like the EPUB with
// ".mobi", and prints KindleGen's success line. Environment:
//   PAGELARK_KINDLEGEN_MODE   ok (default) | warnings | error | e23026 | e23028 | fail |
//                             probe-fail
//   PAGELARK_KINDLEGEN_MATCH  apply the mode only to EPUBs whose file name contains this text
//   PAGELARK_KINDLEGEN_LOG    append the arguments of every run, one line per run
//   PAGELARK_KINDLEGEN_DELAY_MS  wait this long before building
//   PAGELARK_KINDLEGEN_VERSION   the version its banner names (2.9 when unset)
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "support/mobi_fixtures.hpp"

namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

void banner() {
  const std::string version = env("PAGELARK_KINDLEGEN_VERSION");
  std::cout << "*************************************************************\n"
               " Amazon kindlegen(Linux) V"
            << (version.empty() ? "2.9" : version)
            << " build 0000-test-double\n"
               " A command line e-book compiler (test double)\n"
               "*************************************************************\n";
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (const std::string log = env("PAGELARK_KINDLEGEN_LOG"); !log.empty()) {
    std::ofstream out(log, std::ios::app);
    for (std::size_t i = 0; i < args.size(); ++i) out << (i ? "\t" : "") << args[i];
    out << '\n';
  }
  std::string mode = env("PAGELARK_KINDLEGEN_MODE");
  banner();

  std::string extension =
      args.empty() ? "" : std::filesystem::path(args.back()).extension().string();
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const bool has_input = extension == ".epub";
  if (!has_input) {
    std::cout << "Usage : kindlegen [filename.opf/.htm/.html/.epub/.zip or directory] [-c0 or "
                 "-c1 or c2] [-verbose] [-western] [-o <file name>]\n";
    return mode == "probe-fail" ? 1 : 0;
  }

  const std::filesystem::path epub = args.back();
  if (const std::string match = env("PAGELARK_KINDLEGEN_MATCH");
      !match.empty() && epub.filename().string().find(match) == std::string::npos) {
    mode = "ok";
  }
  if (const std::string delay = env("PAGELARK_KINDLEGEN_DELAY_MS"); !delay.empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(delay)));
  }
  std::cout << "Info(prcgen):I1047: Added metadata dc:Title        \"" << epub.stem().string()
            << "\"\n";
  if (!std::filesystem::is_regular_file(epub)) {
    std::cout << "Error(kindlegen):E30005: Could not find file  " << epub.string() << "\n";
    return 2;
  }

  auto write_mobi = [&] {
    const auto mobi = pagelark::testing::make_joint_mobi(
        {{100, "kindlegen double"}, {503, epub.stem().string()}, {501, "EBOK"}},
        epub.stem().string());
    std::filesystem::path target = epub;
    target.replace_extension(".mobi");
    std::ofstream out(target, std::ios::binary);
    out.write(reinterpret_cast<const char*>(mobi.data()),
              static_cast<std::streamsize>(mobi.size()));
  };

  if (mode == "warnings") {
    std::cout << "Warning(prcgen):W14016: Cover not specified\n"
                 "Warning(prcgen):W14029: Image is too small for the screen\n";
    write_mobi();
    std::cout << "Info(prcgen):I1037: Mobi file built with WARNINGS!\n";
    return 1;
  }
  if (mode == "error") {
    std::cout << "Warning(prcgen):W14029: Image is too small for the screen\n"
                 "Error(prcgen):E21018: Enhanced Mobi building failed\n";
    return 2;
  }
  if (mode == "e23026") {
    std::cout << "Info(prcgen):E23026: The book is too large to build\n";
    return 2;
  }
  if (mode == "e23028") {
    std::cout << "Info(prcgen):E23028: The book has too many records\n";
    return 2;
  }
  if (mode == "fail") {
    std::cout << "something went wrong\n";
    return 3;
  }
  write_mobi();
  std::cout << "Info(prcgen):I1036: Mobi file built successfully\n";
  return 0;
}
