// Safety rules shared by the in-process archive readers.
#include <algorithm>
#include <cctype>
#include <fstream>
#include <vector>

#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"
#include "sources/archive_readers.hpp"
#include "sources/comic_archive.hpp"

namespace pagelark::archive_detail {

namespace fs = std::filesystem;

void refuse_archive(const std::string& reason) {
  throw io_failure(std::string(ARCHIVE_REFUSED) + reason + ".");
}

void check_extracted_tree(const fs::path& root) {
  std::error_code ec;
  // Offenders are gathered during the walk and removed after it, so that no entry disappears under
  // the iterator.
  std::vector<std::pair<fs::path, std::string>> offending;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // The entry's own status is read, not that of a link's target, and the iterator does not
    // follow directory links by default, so nothing behind a link is visited.
    const fs::file_status status = it->symlink_status(ec);
    const std::string name = it->path().lexically_relative(root).generic_string();
    if (fs::is_symlink(status)) {
      offending.emplace_back(it->path(), "the member " + name + " is a link");
    } else if (fs::is_regular_file(status)) {
      // A fresh extraction's files have one name each; more means a hard link, maybe to a
      // file of this machine.
      if (it->hard_link_count(ec) > 1) {
        offending.emplace_back(it->path(), "the member " + name + " is a link");
      }
    } else if (!fs::is_directory(status)) {
      offending.emplace_back(it->path(), "the member " + name + " is a device or special file");
    }
  }
  if (offending.empty()) return;
  // Removing a symbolic link deletes the link, not what it points to. All offenders go, though the
  // message names only the first.
  for (const auto& [path, reason] : offending) fs::remove(path, ec);
  refuse_archive(offending.front().second);
}

constexpr std::size_t MAX_NAME_BYTES = 255;

bool is_ignored_name(std::string_view component) {
  if (component == "__MACOSX" || component == ".DS_Store") return true;
  // Only this name is compared without regard to case; the two above must match exactly.
  std::string lower(component);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower == "thumbs.db";
}

std::optional<fs::path> safe_destination(const fs::path& root, std::string name) {
  std::replace(name.begin(), name.end(), '\\', '/');
  if (!name.empty() && name.front() == '/') {
    refuse_archive("the member " + name + " has an absolute path");
  }
  std::vector<std::string> components;
  std::size_t start = 0;
  // The "<=" allows one more round for an empty name or a trailing slash; its empty component is
  // dropped below. "a//./b.png" yields "a" and "b.png".
  while (start <= name.size()) {
    const std::size_t slash = std::min(name.find('/', start), name.size());
    std::string component = name.substr(start, slash - start);
    // Refused even where the path would end up inside the root again, as "a/../b.png" does.
    if (component == "..") {
      refuse_archive("the member " + name + " would land outside the folder it is extracted to");
    }
    if (!component.empty() && component != ".") components.push_back(std::move(component));
    start = slash + 1;
  }
  // The file system could not create such a member; refuse before writing anything of it.
  for (const auto& component : components) {
    // The length is in bytes, so 100 characters of three UTF-8 bytes each (300) are already too
    // many.
    if (component.size() > MAX_NAME_BYTES) {
      // The cut at 40 bytes can split a UTF-8 character, so the broken end is dropped from the
      // message.
      refuse_archive("the member " + drop_invalid_utf8(component.substr(0, 40)) +
                     "… has a name of " + std::to_string(component.size()) +
                     " bytes, longer than a file name may be (" + std::to_string(MAX_NAME_BYTES) +
                     ")");
    }
  }
  // Skipping comes after the refusals, so an ignored folder name does not excuse a ".." or an
  // overlong component in the same path.
  if (std::any_of(components.begin(), components.end(),
                  [](const std::string& c) { return is_ignored_name(c); })) {
    return std::nullopt;
  }
  if (components.empty()) return std::nullopt;
  fs::path destination = root;
  for (const auto& component : components) destination /= component;
  // Checks the joined path as a whole. On Windows a component naming another drive, such as "D:x",
  // replaces the root in the join, and the relative path is then empty.
  const fs::path relative = destination.lexically_normal().lexically_relative(root);
  if (relative.empty() || *relative.begin() == "..") {
    refuse_archive("the member " + name + " would land outside the folder it is extracted to");
  }
  return destination;
}

ExtractionBudget::ExtractionBudget(const fs::path& archive, const fs::path& root) : folder_(root) {
  std::error_code ec;
  archive_size_ = fs::file_size(archive, ec);
  // An unknown archive size counts as 0, the strictest case: a total above SMALL_TOTAL is then
  // refused.
  if (ec) archive_size_ = 0;
  const fs::space_info space = fs::space(root, ec);
  // Unknown free space counts as unlimited, so a failed query alone does not refuse an archive.
  free_bytes_ = ec ? UINT64_MAX : space.available;
}

void ExtractionBudget::check(std::uint64_t total, bool declared) const {
  const std::string unpacks = declared ? "it declares " : "it unpacks to more than ";
  // Dividing the total keeps the product with MAX_RATIO from overflowing. For a 10 MB archive, 300
  // MB passes (3 is not above 10) and 1100 MB is refused (11 is). A 1 MB archive may still unpack
  // to 200 MB, which is below SMALL_TOTAL.
  if (total > SMALL_TOTAL && total / MAX_RATIO > archive_size_) {
    refuse_archive(unpacks + megabytes(total) + " MB from " + megabytes(archive_size_) +
                   " MB, far more than comic pages compress (an archive bomb)");
  }
  // Floating point, because 2.5 times a saturated total would not fit 64 bits. The free space was
  // measured at construction, so the total has to include everything written since then. With 4 GB
  // free, up to 1.6 GB passes.
  if (static_cast<long double>(total) * ROOM_FACTOR > static_cast<long double>(free_bytes_)) {
    refuse_archive(unpacks + megabytes(total) + " MB of pages, and the conversion needs about " +
                   "2.5 times that, but only " + megabytes(free_bytes_) + " MB are free in " +
                   folder_.parent_path().string() +
                   ". Free some space or try the Temp Directory option");
  }
}

void ExtractionBudget::check_declared(std::uint64_t total) const { check(total, true); }

void ExtractionBudget::count(std::size_t bytes) {
  written_ += bytes;
  check(written_, false);
}

void ExtractionBudget::check_tree() const { check(getDirectorySize(folder_), false); }

MemberFile::MemberFile(const fs::path& path, ExtractionBudget& budget)
    : path_(path), budget_(budget) {
  // A failure to create the folders is not thrown here: if it matters, the open below fails too
  // and its message carries this reason.
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  out_.open(path, std::ios::binary | std::ios::trunc);
  if (!out_) {
    throw io_failure(EXTRACTION_ERROR,
                     "cannot write " + path.string() + (ec ? ": " + ec.message() : std::string{}));
  }
}

void MemberFile::write(const char* data, std::size_t size) {
  // Counted before the write, so the chunk that exceeds the budget never reaches the file.
  budget_.count(size);
  out_.write(data, static_cast<std::streamsize>(size));
  if (!out_) throw io_failure(EXTRACTION_ERROR, "cannot write " + path_.string());
}

void MemberFile::close() {
  // Closing flushes what is still buffered, so a full disk may show only here. Left to the
  // destructor, that failure would go unnoticed.
  out_.close();
  if (!out_) throw io_failure(EXTRACTION_ERROR, "cannot write " + path_.string());
}

}  // namespace pagelark::archive_detail
