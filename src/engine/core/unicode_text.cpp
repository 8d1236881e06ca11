// Loads ICU on the first use of Unicode text handling.
#include "core/unicode_text.hpp"

#include "core/engine_module.hpp"
#include "core/unicode/unicode_module.hpp"

namespace pagelark::unicode {

namespace {

const UnicodeModule& unicode_module() {
  // Constructed on the first call, once even when several threads arrive together; the wrappers
  // below share this one object.
  static EngineModule<UnicodeModule> module(PAGELARK_UNICODE_FILE, "pagelark_unicode_text",
                                            "the Unicode text handling");
  return module.get();
}

}  // namespace

// The call goes through the module's function pointer, so this wrapper and the module's function
// of the same name stay separate.
int collate(std::string_view a, std::string_view b) { return unicode_module().collate(a, b); }

void load_collation() { unicode_module().load_collation(); }

std::string ascii_lower(std::string_view text) { return unicode_module().ascii_lower(text); }

std::string word_characters_only(std::string_view text) {
  return unicode_module().word_characters_only(text);
}

}  // namespace pagelark::unicode
