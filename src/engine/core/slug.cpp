/*
 * Makes slugs in a single pass over lower-cased text, holding each dash back until a kept
 * character follows.
 */
#include "core/slug.hpp"

#include "core/unicode_text.hpp"

namespace pagelark {

namespace {

bool is_slug_char(char c) {
  return c == '-' || c == '_' || c == '.' || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

std::string slugify(std::string_view text) {
  const std::string ascii = unicode::ascii_lower(text);
  std::string out;
  bool pending_dash = false;
  for (const char c : ascii) {
    if (is_slug_char(c) && c != '-') {
      // No dash can start or end the slug: "--a -b-" gives "a-b".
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
