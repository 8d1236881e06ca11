/*
 * Collects the findings of a scan and turns them into text. Issues stay in one list in the order
 * they were added; errors, warnings and the counts in the summary are filtered from that list on
 * every call, so there is no second tally to keep in step. Severity is matched as an exact,
 * case-sensitive string.
 */
#include "preflight/report.hpp"

#include <algorithm>
#include <cctype>

namespace pagelark {

namespace {

std::vector<PreflightIssue> of_severity(const std::vector<PreflightIssue>& issues,
                                        const std::string& severity) {
  std::vector<PreflightIssue> out;
  std::copy_if(issues.begin(), issues.end(), std::back_inserter(out),
               [&](const PreflightIssue& issue) { return issue.severity == severity; });
  return out;
}

}  // namespace

std::string PreflightIssue::display() const {
  std::string line;
  for (const char c : severity)
    line += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  line += ": " + message;
  if (!location.empty()) line += " (" + location + ")";
  return line;
}

void PreflightReport::add(const std::string& severity, const std::string& code,
                          const std::string& message, const std::string& location) {
  PreflightIssue issue{severity, code, message, location};
  // Equality covers all four fields, so the same message at another location is kept as an issue
  // of its own.
  if (std::find(issues.begin(), issues.end(), issue) == issues.end()) {
    issues.push_back(std::move(issue));
  }
}

std::vector<PreflightIssue> PreflightReport::errors() const { return of_severity(issues, "error"); }

std::vector<PreflightIssue> PreflightReport::warnings() const {
  return of_severity(issues, "warning");
}

std::string PreflightReport::summary() const {
  const std::string checked = std::to_string(pages_checked) + " page(s), " +
                              std::to_string(images_checked) + " image(s) checked";
  const auto error_count = errors().size();
  const auto warning_count = warnings().size();
  // Errors decide the wording before warnings do: 2 errors and 1 warning give "2 blocking and 1
  // possible issue(s)". An "info" issue changes none of the three texts.
  if (error_count > 0) {
    return "Safety scan found " + std::to_string(error_count) + " blocking and " +
           std::to_string(warning_count) + " possible issue(s); " + checked + ".";
  }
  if (warning_count > 0) {
    return "Safety scan passed with " + std::to_string(warning_count) + " possible issue(s); " +
           checked + ".";
  }
  return "Safety scan passed; " + checked + ".";
}

std::string PreflightReport::formatted(std::size_t limit) const {
  std::string out;
  const std::size_t shown = std::min(limit, issues.size());
  for (std::size_t i = 0; i < shown; ++i) {
    if (i != 0) out += '\n';
    out += issues[i].display();
  }
  // With 15 issues and the default limit of 12 this adds "and 3 more". With a limit of 0 the line
  // stands alone, with no newline before it.
  if (issues.size() > shown) {
    if (!out.empty()) out += '\n';
    out += "\u2026and " + std::to_string(issues.size() - shown) + " more issue(s).";
  }
  return out;
}

}  // namespace pagelark
