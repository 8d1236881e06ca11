#pragma once
// Builds small ZIP archives for tests.
#include <filesystem>
#include <string>
#include <vector>

namespace pagelark::testing {

struct ZipMember {
  std::string name;  // a name ending in "/" is a folder entry
  std::string data;
  bool stored = false;  // no compression
};

// Writes `members` in the given order to `path` (replacing it).
void write_zip(const std::filesystem::path& path, const std::vector<ZipMember>& members);

}  // namespace pagelark::testing
