/*
 * Gives tests a folder of their own and helpers to fill it and read files back. The folder is
 * created by the constructor and removed by the destructor, so paths returned by write are valid
 * only while the TempDir lives.
 */
#include "support/temp_dir.hpp"

#include <stdlib.h>  // mkdtemp

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace pagelark::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "pagelark-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = buffer.data();
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing, which in a destructor would end
  // the whole test program.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(const std::string& relative,
                                     const std::string& content) const {
  // An absolute path in relative would replace path_ and write outside the folder. The stream
  // closes on return, so the caller finds the content on disk.
  const auto target = path_ / relative;
  std::filesystem::create_directories(target.parent_path());
  std::ofstream out(target, std::ios::binary);
  out << content;
  return target;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::filesystem::path corpus_dir() {
  // The environment may point elsewhere, or nowhere, to run the suites as a lone clone would.
  const char* chosen = std::getenv("PAGELARK_CORPUS_DIR");
  const std::filesystem::path dir = chosen != nullptr ? chosen : PAGELARK_CORPUS_DIR;
  std::error_code ec;
  return std::filesystem::is_directory(dir, ec) ? std::filesystem::canonical(dir)
                                                : std::filesystem::path{};
}

}  // namespace pagelark::testing
