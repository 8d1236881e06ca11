#pragma once
// Wall-clock timing of one pipeline step, for the "...: N seconds" lines.
#include <chrono>
#include <sstream>
#include <string>

namespace pagelark {

class Stopwatch {
 public:
  [[nodiscard]] double seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  }
  // The elapsed seconds as a fractional number ("1.23457").
  [[nodiscard]] std::string text() const {
    std::ostringstream out;
    out << seconds();
    return out.str();
  }

 private:
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

}  // namespace pagelark
