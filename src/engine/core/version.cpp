#include "core/version.hpp"

#include <cctype>
#include <cstdint>

namespace pagelark {

namespace {

// Reads the next dotted part of `text` as a number and removes it (and its dot).
std::uint64_t next_part(std::string_view& text) {
  std::uint64_t value = 0;
  std::size_t i = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) != 0) {
    value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
    ++i;
  }
  const auto dot = text.find('.');
  text = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
  return value;
}

}  // namespace

int compare_versions(std::string_view a, std::string_view b) {
  while (!a.empty() || !b.empty()) {
    const std::uint64_t x = next_part(a);
    const std::uint64_t y = next_part(b);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

}  // namespace pagelark
