#pragma once
#include <string>

namespace pagelark {

// The trace text with the build machine's folder prefixes (the project folder and the system
// header folder, with either kind of slash) removed, for showing to users.
[[nodiscard]] std::string sanitizeTrace(std::string traceback);

}  // namespace pagelark
