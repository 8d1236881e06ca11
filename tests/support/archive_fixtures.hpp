#pragma once
// Archives built on the fly for the archive tests: ZIPs with hostile or odd members, tar and 7z
// files, and stand-ins for the outside archive tools.
#include <filesystem>
#include <string>
#include <vector>

namespace pagelark::testing {

struct Member {
  std::string name;
  std::string content;
  enum Kind { File, Folder, Symlink, Hardlink } kind = File;  // link target: `content`
  // ZIP only: overrides the archive-wide choice for this member.
  enum Compression { AsArchive, Stored, Deflated } compression = AsArchive;
};

// Writes a ZIP with the members in order, stored (uncompressed) unless `deflate` or the member
// says otherwise.
void write_zip(const std::filesystem::path& path, const std::vector<Member>& members,
               bool deflate = false);

// Writes a ZIP whose one member is encrypted (AES-256) with `password`.
void write_encrypted_zip(const std::filesystem::path& path, const std::string& name,
                         const std::string& content, const std::string& password);

// Writes a tar ("pax") or 7z archive with libarchive.
enum class ArchiveFormat { Tar, SevenZip };
void write_archive(const std::filesystem::path& path, ArchiveFormat format,
                   const std::vector<Member>& members);

// Flips one byte of `content` where it is stored in `archive` (a stored ZIP member), so that
// the member's CRC no longer matches.
void corrupt_stored_content(const std::filesystem::path& archive, const std::string& content);

// Every regular file below `folder`, as sorted relative paths with '/' separators.
[[nodiscard]] std::vector<std::string> files_below(const std::filesystem::path& folder);

// Puts executable stand-ins named `names` into `folder`: each appends its name and arguments,
// one per line, then "--", to `log` and exits with `status`.
void write_fake_tools(const std::filesystem::path& folder, const std::vector<std::string>& names,
                      const std::filesystem::path& log, int status);
// One such stand-in that also runs the shell lines `action` (with its arguments in "$@"; PATH
// holds only the stand-ins, so commands need their full path) before it exits.
void write_fake_tool(const std::filesystem::path& folder, const std::string& name,
                     const std::filesystem::path& log, int status, const std::string& action = {});

// Sets PATH for the lifetime of the object.
class ScopedPath {
 public:
  explicit ScopedPath(const std::string& path);
  ScopedPath(const ScopedPath&) = delete;
  ScopedPath& operator=(const ScopedPath&) = delete;
  ~ScopedPath();

 private:
  std::string saved_;
  bool had_path_;
};

}  // namespace pagelark::testing
