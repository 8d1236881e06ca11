#pragma once
#include <string_view>

namespace pagelark {

// The program's version, printed in the command-line banners.
inline constexpr std::string_view VERSION = "11.0.1";

// Compares dotted version texts number by number ("1.21.1" > "1.16.1", "1.10" > "1.9",
// "2" == "2.0"). A part that does not start with digits counts as 0. Returns <0, 0 or >0.
[[nodiscard]] int compare_versions(std::string_view a, std::string_view b);

}  // namespace pagelark
