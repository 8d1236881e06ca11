#pragma once
#include <string>

namespace pagelark {

// A random version-4 UUID in its 36-character lower-case form.
[[nodiscard]] std::string random_uuid4();

}  // namespace pagelark
