/*
 * Strips known folder prefixes from a trace text by deleting matches of each one in its slash and
 * its backslash spelling.
 */
#include "core/trace.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace pagelark {

namespace {

void erase_all(std::string& text, std::string_view part) {
  // Empty text is found at every position and erasing it changes nothing, so the loop below would
  // never end.
  if (part.empty()) return;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at)) {
    text.erase(at, part.size());
  }
}

}  // namespace

std::string sanitizeTrace(std::string traceback) {
  const std::array<std::string, 2> prefixes = {std::string(PAGELARK_SOURCE_DIR) + "/",
                                               "/usr/include/"};
  for (const auto& prefix : prefixes) {
    std::string backslashed = prefix;
    std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
    erase_all(traceback, prefix);
    erase_all(traceback, backslashed);
  }
  return traceback;
}

}  // namespace pagelark
