#pragma once
// Findings of a preflight scan: what would make a book render blank or not open at all.
#include <cstddef>
#include <string>
#include <vector>

namespace pagelark {

struct PreflightIssue {
  std::string severity;  // "error" (blocking), "warning" or "info"
  std::string code;      // upper-case identifier, e.g. "BLANK_IMAGE"
  std::string message;
  std::string location;  // member, path, profile or file; may be empty

  bool operator==(const PreflightIssue&) const = default;
  // "ERROR: A page image is empty. (page.png)"
  [[nodiscard]] std::string display() const;
};

class PreflightReport {
 public:
  explicit PreflightReport(std::string scanned = {}) : source(std::move(scanned)) {}

  std::string source;
  std::vector<PreflightIssue> issues;  // in the order found, no duplicates
  int pages_checked = 0;
  int images_checked = 0;

  // Appends the issue unless an equal one is already listed.
  void add(const std::string& severity, const std::string& code, const std::string& message,
           const std::string& location = {});

  [[nodiscard]] std::vector<PreflightIssue> errors() const;
  [[nodiscard]] std::vector<PreflightIssue> warnings() const;
  [[nodiscard]] bool ok() const { return errors().empty(); }

  [[nodiscard]] std::string summary() const;
  // The first `limit` issues, one per line, and "…and N more issue(s)." when there are more.
  [[nodiscard]] std::string formatted(std::size_t limit = 12) const;
};

}  // namespace pagelark
