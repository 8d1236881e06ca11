#pragma once
// Unicode text handling of names (ICU, in a module loaded on first use).
#include <string>
#include <string_view>

namespace pagelark::unicode {

// How `a` and `b` compare in the order a file manager shows names in (case-insensitive, numbers
// by value, accents after their base letter): negative, positive, or 0 when that order does not
// tell them apart.
[[nodiscard]] int collate(std::string_view a, std::string_view b);
// Makes this thread's collator, loading the collation data the process shares.
void load_collation();
// Transliterated to Latin and then ASCII, lower-cased.
[[nodiscard]] std::string ascii_lower(std::string_view text);
// Every run of characters other than letters, digits and "_" becomes one "_".
[[nodiscard]] std::string word_characters_only(std::string_view text);

}  // namespace pagelark::unicode
