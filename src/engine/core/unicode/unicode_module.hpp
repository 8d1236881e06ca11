#pragma once
// The engine's Unicode text handling needs ICU, whose libraries took about a quarter of every
// program's start-up: it is a module the engine loads on first use (core/engine_module.hpp), which
// a conversion has loaded on a thread of its own meanwhile (preload_natural_order).
#include <string>
#include <string_view>

namespace pagelark::unicode {

// What the module hands the engine: its entry point "pagelark_unicode_text" returns this. Each is
// the function of that name in core/unicode_text.hpp.
struct UnicodeModule {
  int (*collate)(std::string_view a, std::string_view b);
  void (*load_collation)();
  std::string (*ascii_lower)(std::string_view text);
  std::string (*word_characters_only)(std::string_view text);
};

// The module's own functions, under names of their own so that they never bind to the engine's.
namespace loaded {
int collate(std::string_view a, std::string_view b);
void load_collation();
std::string ascii_lower(std::string_view text);
std::string word_characters_only(std::string_view text);
}  // namespace loaded

}  // namespace pagelark::unicode
