#include "preflight/publish.hpp"

#include <algorithm>

#include "core/errors.hpp"

namespace pagelark {

namespace {

std::string html_escape(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#x27;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

void publish_preflight_report(const PreflightReport& report, const std::string& stage,
                              const ConversionContext& context) {
  const std::string summary = stage + ": " + report.summary();
  context.print(summary);
  const bool has_errors = !report.errors().empty();
  if (context.qtgui != nullptr) {
    context.qtgui->addMessage(summary,
                              has_errors                   ? "error"
                              : !report.warnings().empty() ? "warning"
                                                           : "info",
                              false);
    const std::size_t shown = std::min<std::size_t>(8, report.issues.size());
    for (std::size_t i = 0; i < shown; ++i) {
      const auto& issue = report.issues[i];
      context.qtgui->addMessage(html_escape(issue.display()), issue.severity, false);
    }
  } else if (!report.issues.empty()) {
    context.print(report.formatted());
  }
  if (has_errors) {
    throw user_warning(stage + " failed the blank-page safety scan:\n" + report.formatted());
  }
}

}  // namespace pagelark
