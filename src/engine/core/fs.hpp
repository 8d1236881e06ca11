#pragma once
// File-tree helpers: cleaning, permissions, sizes, and private temporary folders that a sweep of
// stale folders leaves alone while their conversion runs.
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/cleanup.hpp"

namespace pagelark {

namespace fs = std::filesystem;

// Name of the lock file at the root of every folder made by make_temp_folder. Page-tree walks
// never see it (it lies above OEBPS/Images); a book packed from such a folder leaves it out.
inline constexpr const char* TEMP_FOLDER_LOCK = ".pagelark-lock";

// Writes `text` to `path` as is (no byte-order mark, no line-end translation), replacing the
// file. Fails with an I/O failure.
void write_text_file(const fs::path& path, const std::string& text);

// Deletes every ".DS_Store" file and every file whose name begins "._" anywhere below `tree`.
void dot_clean(const fs::path& tree);

// Owner read/write/execute on `tree` and every folder below it, owner read/write on every file,
// nothing for group and others; then dot_clean.
void sanitizePermissions(const fs::path& tree);

// Sum of the sizes of every file below `start_path`, in bytes.
[[nodiscard]] std::uintmax_t getDirectorySize(const fs::path& start_path);

// A hidden name beside `target` ("." + name + random part + ".part") to write it under before
// renaming it into place, so that the target appears complete or not at all. Unique to the call.
// The name is shortened as needed so that it fits wherever `target`'s name fits.
[[nodiscard]] fs::path partial_path_beside(const fs::path& target);

// Renames `from` to `target` unless a file of that name exists; then to the first free name of
// `target`'s stem + "_tav" + number + extension. Never replaces anything. Returns where the file
// now is; fails with an I/O failure carrying the system's reason.
fs::path place_without_replacing(const fs::path& from, const fs::path& target);

// Deletes `path` and everything below it; failures are ignored.
void remove_quietly(const fs::path& path);
// The same for a folder of many files, deleted on every processor: a file the kernel still holds
// written data of takes tens of microseconds to delete, most of it after the folder is let go.
void remove_folder_quietly(const fs::path& folder);

// Free bytes on the file system holding `path`.
[[nodiscard]] std::uintmax_t free_space(const fs::path& path);

// The system's temporary folder.
[[nodiscard]] fs::path system_temp_dir();

// A folder made by this process for one conversion, named prefix + random part, created with a
// lock that lives as long as this object. The folder and everything in it is removed when the
// object goes (a failed or refused conversion leaves nothing behind) or on a stop signal; only
// after a crash is it left to the next sweep.
class TempFolder {
 public:
  TempFolder() = default;
  TempFolder(fs::path path, int lock_fd) : path_(std::move(path)), lock_fd_(lock_fd) {
    removal_ = RemoveOnExit(path_);
  }
  TempFolder(TempFolder&& other) noexcept;
  TempFolder& operator=(TempFolder&& other) noexcept;
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder();

  [[nodiscard]] const fs::path& path() const { return path_; }
  // Deletes the folder and everything in it; failures are ignored.
  void remove();

 private:
  void release();
  fs::path path_;
  int lock_fd_ = -1;
  RemoveOnExit removal_;
};

// Creates `parent`/`prefix` + random part, already locked against checkPre. Fails with an I/O
// failure when the folder cannot be made.
[[nodiscard]] TempFolder make_temp_folder(const std::string& prefix, const fs::path& parent);

// True when a folder made by make_temp_folder holds nothing but its own lock.
[[nodiscard]] bool temp_folder_is_empty(const fs::path& folder);

// Deletes every folder directly inside the system temporary folder whose name begins with
// `prefix`, except those a live conversion (of any process) still holds. Failures are ignored.
void checkPre(const std::string& prefix = "TAV-");
// The same inside `parent` (for tests and for sweeping a chosen folder).
void sweep_stale_folders(const std::string& prefix, const fs::path& parent);

}  // namespace pagelark
