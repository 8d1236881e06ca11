#pragma once
// The members of a ZIP as its central directory lists them, read without libzip: for the checks
// of the books this program has just written, which need no member's bytes (and so no module).
#include <filesystem>
#include <string>
#include <vector>

namespace pagelark {

struct ZipDirectoryEntry {
  std::string name;     // as stored (UTF-8 as 7-Zip and the built-in packer write names)
  bool stored = false;  // no compression
  bool operator==(const ZipDirectoryEntry&) const = default;
};

// Every member in directory order, folders included. Fails with an I/O failure when `path`
// cannot be read or holds no well-formed central directory (ZIP64 included).
[[nodiscard]] std::vector<ZipDirectoryEntry> read_zip_directory(const std::filesystem::path& path);

}  // namespace pagelark
