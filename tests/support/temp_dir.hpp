#pragma once
// A private temporary folder per test, removed with everything in it at the end of the test.
#include <filesystem>
#include <string>
#include <vector>

namespace pagelark::testing {

class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // Writes `content` to `relative` inside the folder (creating parent folders) and returns it.
  std::filesystem::path write(const std::string& relative, const std::string& content) const;

 private:
  std::filesystem::path path_;
};

// The whole content of a file, as bytes.
[[nodiscard]] std::string read_file(const std::filesystem::path& path);

// `text` cut at its line ends (a last line end adds no empty line).
[[nodiscard]] std::vector<std::string> lines_of(const std::string& text);

// The shared real-world corpus, or an empty path when it is not next to this checkout. The
// variable PAGELARK_CORPUS_DIR, when set, names the folder instead; a missing folder runs the
// suites as a fresh clone without the corpus would.
[[nodiscard]] std::filesystem::path corpus_dir();

}  // namespace pagelark::testing
