/*
 * Provides byte-level text helpers that do not depend on the locale, apart from trim. The UTF-8
 * and XML functions share one scanner: utf8_sequence_length measures the sequence at a position,
 * and the callers advance by that length or treat a result of 0 as one bad byte. They differ in
 * what they do then: drop it, replace it or reject the text.
 */
#include "core/text.hpp"

#include <cctype>

#include <cstddef>
#include <cstdint>

namespace pagelark {

namespace {

// Length of the well-formed UTF-8 sequence starting at `i`, or 0 when it is malformed
// (overlong forms, surrogates and code points above U+10FFFF count as malformed).
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
  // Plain char may be signed, so bytes from 0x80 up must be converted before they are compared.
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t lead = byte(i);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  // Allowed range of the second byte, narrowed for four leads. E0 80 would start an overlong form,
  // ED A0 the surrogate U+D800, F0 80 another overlong form and F4 90 the code point U+110000.
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  // C0 and C1 could only start overlong forms, so two-byte leads begin at C2.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is malformed; this test also keeps the reads below
  // in bounds.
  if (i + length > s.size()) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

std::string drop_invalid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t length = utf8_sequence_length(bytes, i);
    if (length == 0) {
      // Skipping a single byte lets scanning resume at the next one: E2 followed by "A" loses only
      // E2.
      ++i;
      continue;
    }
    out.append(bytes.substr(i, length));
    i += length;
  }
  return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i != 0) out += separator;
    out += parts[i];
  }
  return out;
}

namespace {

// Characters XML 1.0 forbids even as references: C0 controls other than tab, line feed and
// carriage return, and U+FFFE/U+FFFF.
bool is_forbidden_in_xml(std::string_view sequence) {
  if (sequence.size() == 1) {
    const auto c = static_cast<unsigned char>(sequence[0]);
    return c < 0x20 && c != '\t' && c != '\n' && c != '\r';
  }
  return sequence == "\xEF\xBF\xBE" || sequence == "\xEF\xBF\xBF";
}

}  // namespace

// Empty text passes.
bool is_xml_text(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = utf8_sequence_length(text, i);
    if (length == 0 || is_forbidden_in_xml(text.substr(i, length))) return false;
    i += length;
  }
  return true;
}

void append_xml_escaped(std::string& out, std::string_view text, bool apostrophe) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = utf8_sequence_length(text, i);
    if (length == 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD for a byte that starts no valid sequence
      ++i;
      continue;
    }
    const std::string_view sequence = text.substr(i, length);
    i += length;
    if (is_forbidden_in_xml(sequence)) continue;
    // The first byte is enough to decide: multi-byte sequences start at C2 or above and so fall to
    // the default, which copies them whole.
    switch (sequence[0]) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'':
        if (apostrophe) {
          out += "&#x27;";
        } else {
          out += '\'';
        }
        break;
      default: out += sequence;
    }
  }
}

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_xml_escaped(out, text, true);
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The result is a view into the caller's text and must not outlive it. The casts matter because
// std::isspace is undefined for negative values other than EOF.
std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())) != 0) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())) != 0) {
    text.remove_suffix(1);
  }
  return text;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // An empty pattern matches at every position, so the loop below would not end.
  if (from.empty()) return text;
  // The search resumes behind the inserted text, so replacing "a" by "aa" ends and turns "aba"
  // into "aabaa".
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Adding half a MiB before the shift rounds to nearest: 1572864 bytes (1.5 MiB) give "2", 524287
// bytes give "0".
std::string megabytes(std::uint64_t bytes) { return std::to_string((bytes + (1U << 19U)) >> 20U); }

}  // namespace pagelark
