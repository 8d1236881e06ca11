#pragma once
#include <string>
#include <string_view>

namespace pagelark {

// ASCII slug: transliterated to Latin and then ASCII, lower-cased, every run of characters other
// than "-", "a"-"z", "0"-"9", "_" and "." replaced by one "-", repeated "-" collapsed and "-"
// trimmed at both ends.
[[nodiscard]] std::string slugify(std::string_view text);

}  // namespace pagelark
