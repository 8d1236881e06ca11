#pragma once
// Comic archives (CBZ/ZIP/EPUB, CBR/RAR, CB7/7Z, CBT/TAR, ...): extraction into a folder, the
// archive type, adding a file, and reading the top-level ComicInfo.xml.
//
// ZIP-family files are read in-process by a careful reader that refuses entries escaping the
// target folder; other archives, and ZIP files that reader cannot handle, are read in-process
// with libarchive under the same rules. Only when neither can read an archive are the outside
// tools tried, in a fixed order per operating system.
#include <optional>
#include <string>
#include <vector>

namespace pagelark {

inline constexpr const char* EXTRACTION_ERROR =
    "The Pagelark could not open this archive. Try extracting it first, then drop in the folder.";

// How a refused archive's message begins; the reason follows ("it is encrypted").
inline constexpr const char* ARCHIVE_REFUSED = "The Pagelark will not open this archive: ";

// Where the install message sends the user for 7-Zip.
inline constexpr const char* SEVENZIP_DOWNLOAD_URL = "https://www.7-zip.org/download.html";

enum class ArchiveTool { SevenZip, Tar, Unar, Unrar };
enum class ToolPlatform { Windows, MacOS, Linux };

// The outside archive tools of one operating system, as data: command names, the order in
// which they are tried for extraction, and the tools that report an archive's type.
struct ArchiveToolset {
  std::string sevenzip;  // the 7-Zip command
  std::string tar;       // the tar command
  std::vector<ArchiveTool> extract_order;
  std::vector<ArchiveTool> type_listers;

  [[nodiscard]] std::string command(ArchiveTool tool) const;
};

[[nodiscard]] const ArchiveToolset& archive_toolset(ToolPlatform platform);
// The toolset of the system this program runs on.
[[nodiscard]] const ArchiveToolset& host_archive_toolset();

// The host's 7-Zip and tar commands ("7z"/"7zz", "bsdtar"/"tar").
extern const std::string SEVENZIP;
extern const std::string TAR;

// Tools among TAR, SEVENZIP, "unar" and "unrar" (in that order) that can be started. Probed once
// per process; later calls return the same list.
[[nodiscard]] const std::vector<std::string>& available_archive_tools();
// Whether one of those tools can be started, probing only that one (once per process): starting
// each tool costs a process, and a caller that needs one tool need not wait for the others.
[[nodiscard]] bool archive_tool_available(const std::string& tool);
// What a probe or an earlier run found out about `tool`: whether it starts, or nothing yet.
[[nodiscard]] std::optional<bool> archive_tool_known(const std::string& tool);
// Records whether `tool` could be started, so that it is not probed again.
void remember_archive_tool(const std::string& tool, bool starts);

class ComicArchive {
 public:
  // Fails with the I/O failure "File not found." when `filepath` is not an existing file.
  explicit ComicArchive(std::string filepath,
                        const ArchiveToolset& toolset = host_archive_toolset());

  std::string filepath;  // as passed in
  std::string dirname;   // its folder; every outside tool runs there
  std::string basename;  // its file name, as outside tools receive it

  // The archive type as an upper-case word ("ZIP", "RAR", "RAR5", "7Z", ...). Computed on first
  // use; fails with the I/O failure EXTRACTION_ERROR when nothing can tell.
  const std::string& type();

  // Extracts everything into the existing folder `targetdir` and returns `targetdir`.
  std::string extract(const std::string& targetdir);

  // Adds `sourcefile` (absolute, or relative to the archive's folder) to the archive under its
  // own name, replacing an entry of that name. RAR archives cannot be written.
  void addFile(const std::string& sourcefile);

  // The bytes of the top-level ComicInfo.xml when they are well-formed XML; absent otherwise
  // (no such entry, or not XML).
  std::optional<std::string> extractMetadata();

 private:
  // `argument` made safe to pass as a file operand: a leading '-' would read as a switch.
  [[nodiscard]] static std::string operand(const std::string& argument);
  [[nodiscard]] std::vector<std::string> extract_command(ArchiveTool tool,
                                                         const std::string& targetdir) const;
  [[nodiscard]] std::vector<std::string> list_command(ArchiveTool tool) const;
  void extract_with_tools(const std::string& targetdir) const;
  [[nodiscard]] bool tool_may_read(ArchiveTool tool) const;

  const ArchiveToolset* toolset_;
  std::optional<std::string> type_;
};

}  // namespace pagelark
