#pragma once
// In-process archive readers behind ComicArchive (engine-internal).
//
// Both readers share the safety rules: an absolute path, a ".." component, a link or an
// encrypted member refuses the whole archive (refuse_archive); ignored names are never written;
// nothing is written outside the target folder. An archive a reader cannot read (not its format,
// damaged, encrypted, unsupported method) is reported as Unreadable so that the caller can go on.
#include <cstdint>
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

// Why an archive with a password is refused: nothing here asks for passwords.
inline constexpr const char* ENCRYPTED_REASON =
    "it is encrypted. Extract it with its password first, then drop in the folder";

// Refuses the archive as a whole: an I/O failure whose message is ARCHIVE_REFUSED + `reason`.
[[noreturn]] void refuse_archive(const std::string& reason);

// Refuses the archive unless everything below `root` is a plain folder or a file of its own:
// no symbolic or hard links, no devices, fifos or sockets. For trees an outside tool wrote, which
// applies none of our rules itself. The offending entries are removed first.
void check_extracted_tree(const std::filesystem::path& root);

// "__MACOSX", ".DS_Store", "Thumbs.db" in any letter case.
[[nodiscard]] bool is_ignored_name(std::string_view component);

// The destination of archive member `name` below `root` (absolute, links resolved). Backslashes
// count as separators. Absent when the member is to be skipped (an ignored name anywhere in its
// path, or nothing left of it); refuses the archive when the member would land outside `root`.
[[nodiscard]] std::optional<std::filesystem::path> safe_destination(
    const std::filesystem::path& root, std::string name);

// What one extraction may write. Refuses the archive (refuse_archive) when the sizes its members
// declare, or the bytes actually written, are more than comic pages ever compress from the
// archive's size (an archive bomb), or more than the disk can hold with room for the conversion.
class ExtractionBudget {
 public:
  // More than this many times the archive's size is never a book of pages...
  static constexpr std::uint64_t MAX_RATIO = 100;
  // ...unless it stays below this size, where uncompressed pages can reach such ratios.
  static constexpr std::uint64_t SMALL_TOTAL = 256ULL << 20U;
  // The conversion needs room for the pages, their processed copies and the book.
  static constexpr long double ROOM_FACTOR = 2.5L;

  ExtractionBudget(const std::filesystem::path& archive, const std::filesystem::path& root);
  // Checks the total the members declare, before anything is written.
  void check_declared(std::uint64_t total) const;
  // Counts bytes about to be written.
  void count(std::size_t bytes);
  // Checks what is below the root now: for an outside program, whose writes we cannot count.
  void check_tree() const;

 private:
  void check(std::uint64_t total, bool declared) const;
  std::uint64_t archive_size_;
  std::uint64_t free_bytes_;
  std::filesystem::path folder_;
  std::uint64_t written_ = 0;
};

// a + b, or the largest value when that overflows (hostile headers may declare anything).
[[nodiscard]] inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// Writes one member out in chunks, creating its parent folders and counting every byte against
// `budget`; failures are io_failure(EXTRACTION_ERROR) with the system's reason in the trace.
class MemberFile {
 public:
  MemberFile(const std::filesystem::path& path, ExtractionBudget& budget);
  void write(const char* data, std::size_t size);
  void close();

 private:
  std::filesystem::path path_;
  ExtractionBudget& budget_;
  std::ofstream out_;
};

// The careful ZIP reader (libzip): every CRC verified before anything is written.
[[nodiscard]] ReadResult extract_zip(const std::filesystem::path& archive,
                                     const std::filesystem::path& targetdir);

// The libarchive readers live in a module the engine loads on their first use (see
// core/engine_module.hpp); these forward to it.

// Any archive libarchive knows (RAR4/5, 7z, tar with its compressions, zip, cpio, iso, ...).
[[nodiscard]] ReadResult extract_libarchive(const std::filesystem::path& archive,
                                            const std::filesystem::path& targetdir);

// True when libarchive can read `archive` as a format whose entries can name files on this
// machine (mtree): a tool built on libarchive (bsdtar) must not be handed it.
[[nodiscard]] bool is_refused_format(const std::filesystem::path& archive);

// The archive type in the words 7-Zip uses, upper case ("RAR5", "7Z", "GZIP"), or absent.
[[nodiscard]] std::optional<std::string> libarchive_type(const std::filesystem::path& archive);

struct EntryRead {
  bool readable = false;               // the archive could be read up to the entry or its end
  std::optional<std::string> content;  // the entry's bytes when it exists
};
// Reads the top-level entry `name` (exact, case-sensitive) into memory.
[[nodiscard]] EntryRead libarchive_read_entry(const std::filesystem::path& archive,
                                              std::string_view name);

// What the module hands the engine: its entry point "pagelark_libarchive_readers" returns this.
struct LibarchiveReaders {
  ReadResult (*extract)(const std::filesystem::path& archive,
                        const std::filesystem::path& targetdir);
  bool (*is_refused_format)(const std::filesystem::path& archive);
  std::optional<std::string> (*type)(const std::filesystem::path& archive);
  EntryRead (*read_entry)(const std::filesystem::path& archive, std::string_view name);
};

// The module's own readers, under names of their own so that they never bind to the forwarders
// above.
namespace loaded {
ReadResult extract_libarchive(const std::filesystem::path& archive,
                              const std::filesystem::path& targetdir);
bool is_refused_format(const std::filesystem::path& archive);
std::optional<std::string> libarchive_type(const std::filesystem::path& archive);
EntryRead libarchive_read_entry(const std::filesystem::path& archive, std::string_view name);
}  // namespace loaded

}  // namespace pagelark::archive_detail
