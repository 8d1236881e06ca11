// The entry point the engine looks up when it loads this module.
#include "core/unicode/unicode_module.hpp"

extern "C" __attribute__((visibility("default"))) const void* pagelark_unicode_text() {
  using namespace pagelark::unicode::loaded;
  static const pagelark::unicode::UnicodeModule module{&collate, &load_collation, &ascii_lower,
                                                       &word_characters_only};
  return &module;
}
