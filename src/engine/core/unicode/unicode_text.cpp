/*
 * Compares, transliterates and cleans UTF-8 names with ICU. Input text is converted to ICU's
 * UTF-16 strings first, and text results go back to UTF-8 at the end. The collator and the
 * transliterator are built on a thread's first use and then reused by that thread, so a first call
 * costs more and can throw.
 */
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>

#include "core/errors.hpp"
#include "core/unicode/unicode_module.hpp"

namespace pagelark::unicode::loaded {

namespace {

icu::UnicodeString from_utf8(std::string_view text) {
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

// Collators are not safe to share between threads; each thread keeps its own.
icu::Collator& natural_collator() {
  // If the lambda throws, the variable stays uninitialised and this thread's next call tries
  // again.
  thread_local std::unique_ptr<icu::Collator> collator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> made(
        icu::Collator::createInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) != 0 || !made) throw general_failure("Cannot create the name collator.");
    // Digit runs compare by value, so "page2" sorts before "page10".
    made->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    // Secondary strength keeps accent differences but ignores case, so "A" and "a" compare as
    // equal.
    made->setStrength(icu::Collator::SECONDARY);
    return made;
  }();
  return *collator;
}

// Transliterators are expensive to build and not safe to share between threads.
icu::Transliterator& to_ascii() {
  thread_local std::unique_ptr<icu::Transliterator> transliterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Transliterator> made(
        icu::Transliterator::createInstance("Any-Latin; Latin-ASCII", UTRANS_FORWARD, status));
    if (U_FAILURE(status) != 0 || !made)
      throw general_failure("Cannot create the ASCII transliterator.");
    return made;
  }();
  return *transliterator;
}

}  // namespace

int collate(std::string_view a, std::string_view b) {
  UErrorCode status = U_ZERO_ERROR;
  const auto order = natural_collator().compare(from_utf8(a), from_utf8(b), status);
  // A failed comparison counts as a tie, like names the collator cannot tell apart.
  if (U_FAILURE(status) != 0 || order == UCOL_EQUAL) return 0;
  return order == UCOL_LESS ? -1 : 1;
}

void load_collation() { (void)natural_collator(); }

std::string ascii_lower(std::string_view text) {
  icu::UnicodeString unicode = from_utf8(text);
  to_ascii().transliterate(unicode);
  unicode.toLower(icu::Locale::getRoot());
  std::string ascii;
  unicode.toUTF8String(ascii);
  return ascii;
}

std::string word_characters_only(std::string_view text) {
  const icu::UnicodeString unicode = from_utf8(text);
  icu::UnicodeString out;
  bool in_run = false;
  // Steps by code point, so a character stored as a surrogate pair is tested once and whole.
  for (int32_t i = 0; i < unicode.length(); i = unicode.moveIndex32(i, 1)) {
    const UChar32 c = unicode.char32At(i);
    if (u_isalnum(c) || c == '_') {
      out.append(c);
      // A kept "_" also ends the run: "a - b" gives "a_b", but "a-_b" gives "a__b".
      in_run = false;
    } else if (!in_run) {
      out.append(static_cast<UChar32>('_'));
      in_run = true;
    }
  }
  std::string utf8;
  out.toUTF8String(utf8);
  return utf8;
}

}  // namespace pagelark::unicode::loaded
