#pragma once
// In-process archive readers behind ComicArchive (engine-internal).
//
// Both readers share the safety rules: an absolute path, a ".." component or a link refuses the
// whole archive (io_failure(EXTRACTION_ERROR)); ignored names are never written; nothing is
// written outside the target folder. An archive a reader cannot read (not its format, damaged,
// encrypted, unsupported method) is reported as Unreadable so that the caller can go on.
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

namespace pagelark::archive_detail {

struct ReadResult {
  bool extracted = false;
  std::string reason;  // why the archive could not be read, for the trace
};

// "__MACOSX", ".DS_Store", "Thumbs.db" in any letter case.
[[nodiscard]] bool is_ignored_name(std::string_view component);

// The destination of archive member `name` below `root` (absolute, links resolved). Backslashes
// count as separators. Absent when the member is to be skipped (an ignored name anywhere in its
// path, or nothing left of it); throws io_failure(EXTRACTION_ERROR) when the member would land
// outside `root`.
[[nodiscard]] std::optional<std::filesystem::path> safe_destination(
    const std::filesystem::path& root, std::string name);

// Writes one member out in chunks, creating its parent folders; failures are
// io_failure(EXTRACTION_ERROR) with the system's reason in the trace.
class MemberFile {
 public:
  explicit MemberFile(const std::filesystem::path& path);
  void write(const char* data, std::size_t size);
  void close();

 private:
  std::filesystem::path path_;
  std::ofstream out_;
};

// The careful ZIP reader (libzip): every CRC verified before anything is written.
[[nodiscard]] ReadResult extract_zip(const std::filesystem::path& archive,
                                     const std::filesystem::path& targetdir);

// Any archive libarchive knows (RAR4/5, 7z, tar with its compressions, zip, cpio, iso, ...).
[[nodiscard]] ReadResult extract_libarchive(const std::filesystem::path& archive,
                                            const std::filesystem::path& targetdir);

// The archive type in the words 7-Zip uses, upper case ("RAR5", "7Z", "GZIP"), or absent.
[[nodiscard]] std::optional<std::string> libarchive_type(const std::filesystem::path& archive);

struct EntryRead {
  bool readable = false;               // the archive could be read up to the entry or its end
  std::optional<std::string> content;  // the entry's bytes when it exists
};
// Reads the top-level entry `name` (exact, case-sensitive) into memory.
[[nodiscard]] EntryRead libarchive_read_entry(const std::filesystem::path& archive,
                                              std::string_view name);

}  // namespace pagelark::archive_detail
