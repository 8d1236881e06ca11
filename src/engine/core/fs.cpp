#include "core/fs.hpp"

#include <fcntl.h>
#include <stdio.h>  // renameat2, RENAME_NOREPLACE
#include <sys/file.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <utility>
#include <vector>

#include "core/errors.hpp"

namespace pagelark {

namespace {

std::string random_part() {
  static constexpr std::string_view ALPHABET = "abcdefghijklmnopqrstuvwxyz0123456789_";
  thread_local std::mt19937_64 engine{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, ALPHABET.size() - 1);
  std::string out(8, ' ');
  for (char& c : out) c = ALPHABET[pick(engine)];
  return out;
}

}  // namespace

void write_text_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) throw io_failure("Cannot write " + path.string() + ".");
}

void dot_clean(const fs::path& tree) {
  std::error_code ec;
  std::vector<fs::path> doomed;
  for (auto it = fs::recursive_directory_iterator(tree, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!it->is_directory(ec) && (name == ".DS_Store" || name.starts_with("._"))) {
      doomed.push_back(it->path());
    }
  }
  for (const auto& path : doomed) fs::remove(path, ec);
}

void sanitizePermissions(const fs::path& tree) {
  constexpr auto folder_perms = fs::perms::owner_all;
  constexpr auto file_perms = fs::perms::owner_read | fs::perms::owner_write;
  fs::permissions(tree, folder_perms, fs::perm_options::replace);
  // Folders must be traversable before their content can be reached, so walk top-down and fix
  // each folder as it is entered.
  for (auto it = fs::recursive_directory_iterator(tree); it != fs::recursive_directory_iterator();
       ++it) {
    if (it->is_symlink()) continue;
    fs::permissions(it->path(), it->is_directory() ? folder_perms : file_perms,
                    fs::perm_options::replace);
  }
  dot_clean(tree);
}

std::uintmax_t getDirectorySize(const fs::path& start_path) {
  std::uintmax_t total = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(start_path, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) total += it->file_size(ec);
  }
  return total;
}

std::uintmax_t free_space(const fs::path& path) { return fs::space(path).available; }

fs::path system_temp_dir() { return fs::temp_directory_path(); }

TempFolder::TempFolder(TempFolder&& other) noexcept
    : path_(std::move(other.path_)), lock_fd_(std::exchange(other.lock_fd_, -1)) {}

TempFolder& TempFolder::operator=(TempFolder&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    lock_fd_ = std::exchange(other.lock_fd_, -1);
  }
  return *this;
}

TempFolder::~TempFolder() { release(); }

void TempFolder::release() {
  if (lock_fd_ >= 0) ::close(lock_fd_);
  lock_fd_ = -1;
}

fs::path partial_path_beside(const fs::path& target) {
  std::random_device random;
  std::ostringstream name;
  name << '.' << target.filename().string() << '.' << std::hex << random() << random() << ".part";
  return target.parent_path() / name.str();
}

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

void TempFolder::remove() {
  if (!path_.empty()) remove_quietly(path_);
  release();
}

TempFolder make_temp_folder(const std::string& prefix, const fs::path& parent) {
  // The folder is made and locked under a name no sweep matches, then renamed into place, so a
  // sweep never sees it unlocked.
  std::string pattern = (parent / ".pagelark-new-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw io_failure("Cannot create a temporary folder in " + parent.string() + ": " +
                     std::strerror(errno));
  }
  const fs::path staging = pattern;
  const int fd = ::open((staging / TEMP_FOLDER_LOCK).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0 || ::flock(fd, LOCK_EX) != 0) {
    const std::string reason = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    std::error_code ec;
    fs::remove_all(staging, ec);
    throw io_failure("Cannot lock a temporary folder in " + parent.string() + ": " + reason);
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path target = parent / (prefix + random_part());
    if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      return {target, fd};
    }
    if (errno != EEXIST) break;
  }
  const std::string reason = std::strerror(errno);
  ::close(fd);
  std::error_code ec;
  fs::remove_all(staging, ec);
  throw io_failure("Cannot create a temporary folder in " + parent.string() + ": " + reason);
}

bool temp_folder_is_empty(const fs::path& folder) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (entry.path().filename() != TEMP_FOLDER_LOCK) return false;
  }
  return !ec;
}

void sweep_stale_folders(const std::string& prefix, const fs::path& parent) {
  std::error_code ec;
  std::vector<fs::path> candidates;
  for (const auto& entry : fs::directory_iterator(parent, ec)) {
    if (entry.path().filename().string().starts_with(prefix) && entry.is_directory(ec) &&
        !entry.is_symlink(ec)) {
      candidates.push_back(entry.path());
    }
  }
  for (const auto& folder : candidates) {
    const int fd = ::open((folder / TEMP_FOLDER_LOCK).c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);  // a live conversion holds it
      continue;
    }
    fs::remove_all(folder, ec);
    if (fd >= 0) ::close(fd);
  }
}

void checkPre(const std::string& prefix) { sweep_stale_folders(prefix, system_temp_dir()); }

}  // namespace pagelark
