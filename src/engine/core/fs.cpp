/*
 * Cleans and measures folder trees, moves files into place without overwriting, and manages locked
 * temporary folders. make_temp_folder takes an flock on a file inside the folder before giving the
 * folder its final name, TempFolder keeps that descriptor open, and sweep_stale_folders skips a
 * folder whose lock is still held. The order of steps carries this scheme: lock before the final
 * name, delete before unlock. Helpers that must not disturb their caller collect errors in an
 * error_code, while the others throw.
 */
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
#include "core/thread_pool.hpp"

namespace pagelark {

namespace {

// Eight characters out of 37 give about 3.5 million million names. A repeat is still possible, so
// make_temp_folder tries again when the name is taken. Each thread seeds its own generator, which
// therefore needs no lock.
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
  // Closing flushes the buffer, so an error that shows only then, such as a full disk, is caught
  // by the check below.
  out.close();
  if (!out) throw io_failure("Cannot write " + path.string() + ".");
}

void dot_clean(const fs::path& tree) {
  std::error_code ec;
  // Paths are gathered first and deleted after the walk, so the iterator never reads a folder that
  // is being changed.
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
  // The iterator below does not visit `tree` itself, and could not open it without the owner's
  // read and execute bits.
  fs::permissions(tree, folder_perms, fs::perm_options::replace);
  // Folders must be traversable before their content can be reached, so walk top-down and fix
  // each folder as it is entered.
  for (auto it = fs::recursive_directory_iterator(tree); it != fs::recursive_directory_iterator();
       ++it) {
    // fs::permissions follows links, so without this skip a link would change the mode of its
    // target, perhaps outside the tree.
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
    // is_regular_file looks through a link to its target, hence the second test: linked files add
    // nothing to the sum.
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) total += it->file_size(ec);
  }
  return total;
}

// `available` is what an ordinary process may still use; it can be less than `free`, which
// includes blocks reserved for root.
std::uintmax_t free_space(const fs::path& path) { return fs::space(path).available; }

fs::path system_temp_dir() {
  std::error_code ec;
  fs::path folder = fs::temp_directory_path(ec);
  if (!ec) return folder;
  const char* tmpdir = std::getenv("TMPDIR");
  if (tmpdir != nullptr && *tmpdir != '\0') {
    throw io_failure(std::string("The temporary folder TMPDIR=") + tmpdir +
                     " does not exist or is not a folder. Create it, or set TMPDIR to an existing "
                     "folder.");
  }
  throw io_failure("No temporary folder: " + ec.message() + ".");
}

// Leaves `other` with an empty path and no descriptor, so that its destructor does not close the
// lock that now belongs here.
TempFolder::TempFolder(TempFolder&& other) noexcept
    : path_(std::exchange(other.path_, {})),
      lock_fd_(std::exchange(other.lock_fd_, -1)),
      removal_(std::move(other.removal_)) {}

TempFolder& TempFolder::operator=(TempFolder&& other) noexcept {
  // The folder held until now is deleted and then unlocked, as in the destructor. Without the self
  // check, moving an object to itself would delete its own folder.
  if (this != &other) {
    removal_.remove();
    release();
    path_ = std::exchange(other.path_, {});
    lock_fd_ = std::exchange(other.lock_fd_, -1);
    removal_ = std::move(other.removal_);
  }
  return *this;
}

// The folder goes before its lock, so that no sweep finds it unlocked and half removed.
TempFolder::~TempFolder() {
  removal_.remove();
  release();
}

// Closing the descriptor drops the flock. Setting it to -1 makes a second call do nothing, which
// happens when the destructor runs after remove().
void TempFolder::release() {
  if (lock_fd_ >= 0) ::close(lock_fd_);
  lock_fd_ = -1;
}

fs::path partial_path_beside(const fs::path& target) {
  // Most file systems allow 255 bytes per name; the hidden name adds about 20 to the target's.
  constexpr std::size_t MAX_NAME_BYTES = 255;
  std::random_device random;
  std::ostringstream suffix;
  suffix << '.' << std::hex << random() << random() << ".part";
  std::string name = target.filename().string();
  // The suffix is at most 22 bytes (a dot, 16 hex digits, ".part"), so with the leading dot at
  // least 232 bytes are left for the target's name.
  const std::size_t room = MAX_NAME_BYTES - 1 - suffix.str().size();
  if (name.size() > room) {
    name.resize(room);
    // Never cut a UTF-8 sequence in half.
    while (!name.empty() && (static_cast<unsigned char>(name.back()) & 0xC0U) == 0x80U) {
      name.pop_back();
    }
    // The loop stops at a lead byte or an ASCII character; a lead byte goes too, since its
    // continuation bytes are gone. A cut just after a whole multi-byte character drops that
    // character as well.
    if (!name.empty() && (static_cast<unsigned char>(name.back()) & 0x80U) != 0) name.pop_back();
  }
  return target.parent_path() / ("." + name + suffix.str());
}

namespace {

// Renames without replacing: renameat2 where the file system supports it, else a hard link
// (which fails on an existing name too), else a check right before the rename. Returns errno.
int rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // These two codes mean that the kernel or file system lacks the flag, so the next method is
  // tried. Any other code, EEXIST included, is the answer.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return 0;
  }
  if (errno == EEXIST) return errno;
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link still counts as a taken name.
  if (fs::exists(fs::symlink_status(to, ec))) return EEXIST;
  fs::rename(from, to, ec);
  return ec ? ec.value() : 0;
}

}  // namespace

// With "book.epub" taken, the tries are "book_tav0.epub", "book_tav1.epub" and so on. Only EEXIST
// leads to another name; any other error ends the loop by throwing.
fs::path place_without_replacing(const fs::path& from, const fs::path& target) {
  const std::string stem = target.stem().string();
  const std::string extension = target.extension().string();
  fs::path candidate = target;
  for (int counter = 0;; ++counter) {
    const int error = rename_no_replace(from, candidate);
    if (error == 0) return candidate;
    if (error != EEXIST) {
      throw io_failure("Cannot move " + from.string() + " to " + candidate.string() + ": " +
                       std::strerror(error));
    }
    candidate = target.parent_path() / (stem + "_tav" + std::to_string(counter) + extension);
  }
}

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

void remove_folder_quietly(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    // A link to a folder is listed as a file: the link itself is deleted and its target left
    // alone.
    if (!it->is_directory(type_ec) || it->is_symlink(type_ec)) files.push_back(it->path());
  }
  {
    ThreadPool pool(ThreadPool::default_size(files.size()));
    for (const fs::path& file : files) {
      // Each task holds a reference into `files`, so the vector must stay unchanged until wait()
      // returns.
      pool.submit([&file] {
        std::error_code ignored;
        fs::remove(file, ignored);
      });
    }
    pool.wait();
  }
  remove_quietly(folder);  // the folders, and whatever the walk missed
}

// For removal before the object's end. path() keeps giving the old name afterwards.
void TempFolder::remove() {
  removal_.remove();
  release();
}

TempFolder make_temp_folder(const std::string& prefix, const fs::path& parent) {
  // The folder is made and locked under a name no sweep matches, then renamed into place, so a
  // sweep never sees it unlocked.
  std::string pattern = (parent / ".pagelark-new-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's, so `pattern` must be a writable string;
  // afterwards it holds the real path.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw io_failure("Cannot create a temporary folder in " + parent.string() + ": " +
                     std::strerror(errno));
  }
  const fs::path staging = pattern;
  // O_CLOEXEC keeps the descriptor out of programs started by exec, which would otherwise hold the
  // lock on after this process lets go.
  const int fd = ::open((staging / TEMP_FOLDER_LOCK).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0 || ::flock(fd, LOCK_EX) != 0) {
    // The reason is read before the cleanup calls, which may change errno.
    const std::string reason = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    std::error_code ec;
    fs::remove_all(staging, ec);
    throw io_failure("Cannot lock a temporary folder in " + parent.string() + ": " + reason);
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path target = parent / (prefix + random_part());
    if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      // An flock belongs to the open file and not to its path, so it survives the rename.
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
  // A folder that cannot be opened gives a loop without entries; the error code then makes the
  // answer false, not "empty".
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
    // LOCK_NB returns at once instead of waiting for the holder. A folder whose lock file cannot
    // be opened skips this test and is deleted as stale.
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);  // a live conversion holds it
      continue;
    }
    fs::remove_all(folder, ec);
    // The lock is held until the deletion is over, so another sweep running at the same time
    // passes this folder by.
    if (fd >= 0) ::close(fd);
  }
}

void checkPre(const std::string& prefix) { sweep_stale_folders(prefix, system_temp_dir()); }

}  // namespace pagelark
