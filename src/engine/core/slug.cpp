#include "core/slug.hpp"

#include <unicode/locid.h>
#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <memory>

#include "core/errors.hpp"

namespace pagelark {

namespace {

// Transliterators are expensive to build and not safe to share between threads.
icu::Transliterator& to_ascii() {
  thread_local std::unique_ptr<icu::Transliterator> transliterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Transliterator> made(
        icu::Transliterator::createInstance("Any-Latin; Latin-ASCII", UTRANS_FORWARD, status));
    if (U_FAILURE(status) || !made)
      throw general_failure("Cannot create the ASCII transliterator.");
    return made;
  }();
  return *transliterator;
}

bool is_slug_char(char c) {
  return c == '-' || c == '_' || c == '.' || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

std::string slugify(std::string_view text) {
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  to_ascii().transliterate(unicode);
  unicode.toLower(icu::Locale::getRoot());
  std::string ascii;
  unicode.toUTF8String(ascii);

  std::string out;
  bool pending_dash = false;
  for (const char c : ascii) {
    if (is_slug_char(c) && c != '-') {
      if (pending_dash && !out.empty()) out += '-';
      pending_dash = false;
      out += c;
    } else {
      pending_dash = true;
    }
  }
  return out;
}

}  // namespace pagelark
