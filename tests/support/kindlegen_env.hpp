#pragma once
// Puts the kindlegen test double first on PATH and sets its environment for one test.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "support/archive_fixtures.hpp"

namespace pagelark::testing {

// Sets (or, with nothing, unsets) an environment variable for the lifetime of the object.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) saved_ = old;
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    if (saved_) {
      ::setenv(name_.c_str(), saved_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// Number of lines in a text file (0 when it does not exist).
inline std::size_t read_lines_count(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

inline std::string path_with_kindlegen_double() {
  const char* path = std::getenv("PATH");
  return std::string(KINDLEGEN_DOUBLE_DIR) + ":" + (path != nullptr ? path : "/usr/bin:/bin");
}

// The double first on PATH, in `mode`, logging its runs to `log`.
class KindleGenDouble {
 public:
  explicit KindleGenDouble(const std::filesystem::path& log, const std::string& mode = "ok",
                           const std::optional<std::string>& match = std::nullopt)
      : path_(path_with_kindlegen_double()),
        mode_("PAGELARK_KINDLEGEN_MODE", mode),
        match_("PAGELARK_KINDLEGEN_MATCH", match),
        log_("PAGELARK_KINDLEGEN_LOG", log.string()),
        delay_("PAGELARK_KINDLEGEN_DELAY_MS", std::nullopt) {}

 private:
  ScopedPath path_;
  ScopedEnv mode_;
  ScopedEnv match_;
  ScopedEnv log_;
  ScopedEnv delay_;
};

}  // namespace pagelark::testing
