#pragma once
// The built-in packer: a ZIP whose members are all stored (pages are compressed images already),
// written in one pass with large writes. ZIP64 records are added where a size, an offset or the
// number of members needs them.
#include <filesystem>
#include <string>
#include <vector>

namespace pagelark {

// One member of an archive to write: the file `file`, or `content` when `file` is empty.
struct ZipMember {
  std::string name;  // UTF-8, "/" between folders
  std::filesystem::path file;
  std::string content;
};

// Writes `members` in order into the new file `archive` (which must not exist yet). Fails with an
// I/O failure whose text names `zipfilename` and whose trace says what went wrong; the caller
// removes what was written.
void write_stored_zip(const std::filesystem::path& archive, const std::vector<ZipMember>& members,
                      const std::filesystem::path& zipfilename);

}  // namespace pagelark
