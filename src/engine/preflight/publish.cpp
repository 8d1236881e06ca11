/*
 * Prints the scan's summary, sends the findings either to the qtgui sink or to standard output,
 * and throws for errors only after that, so the findings are out before the exception leaves.
 */
#include "preflight/publish.hpp"

#include <algorithm>
#include <iostream>

#include "core/errors.hpp"
#include "core/text.hpp"

namespace pagelark {

void publish_preflight_report(const PreflightReport& report, const std::string& stage,
                              const ConversionContext& context) {
  const std::string summary = stage + ": " + report.summary();
  // The stage label already carries the job prefix.
  std::cout << summary << '\n' << std::flush;
  const bool has_errors = !report.errors().empty();
  if (context.qtgui != nullptr) {
    context.qtgui->addMessage(summary,
                              has_errors                   ? "error"
                              : !report.warnings().empty() ? "warning"
                                                           : "info",
                              false);
    // At most 8 issues become messages, in the order found, so an error in ninth place shows up
    // only in the exception's text, which lists up to 12.
    const std::size_t shown = std::min<std::size_t>(8, report.issues.size());
    for (std::size_t i = 0; i < shown; ++i) {
      const auto& issue = report.issues[i];
      context.qtgui->addMessage(html_escape(issue.display()), issue.severity, false);
    }
  } else if (!report.issues.empty()) {
    std::cout << report.formatted() << '\n' << std::flush;
  }
  if (has_errors) {
    throw user_warning(stage + " failed the blank-page safety scan:\n" + report.formatted());
  }
}

}  // namespace pagelark
