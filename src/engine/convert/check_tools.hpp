#pragma once
// Making sure the outside programs a conversion needs can run, before any work starts.
#include "options/conversion_options.hpp"

namespace pagelark {

// For MOBI output (passthrough included) built by KindleGen by name (`mobi_builder`
// "kindlegen"), probes KindleGen. Returns normally when it runs;
// otherwise fails with a user warning ("ERROR: KindleGen is missing!", or the system's reason
// when the program exists but cannot be started), which ends tav-c2e with status 1.
void checkTools(const ConversionOptions& options);

}  // namespace pagelark
