#pragma once
#include <string>

#include "options/conversion_context.hpp"
#include "preflight/report.hpp"

namespace pagelark {

// Reports a scan: the summary line (and, with a progress sink, the first issues as messages),
// the listing on the command line, and a user warning when the scan found blocking issues.
void publish_preflight_report(const PreflightReport& report, const std::string& stage,
                              const ConversionContext& context);

}  // namespace pagelark
