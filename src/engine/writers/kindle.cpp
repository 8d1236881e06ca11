/*
 * Finds a mounted Kindle and writes cover thumbnails into its system folder. The mount table is
 * parsed into entries, findDevice filters them by file system, options and folder layout, and the
 * constructor stores the outcome in path and coverSupport. save_kindle_thumbnail relies on those
 * two fields instead of searching again, so a device plugged in after construction goes unnoticed
 * by an existing object.
 */
#include "writers/kindle.hpp"

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "core/errors.hpp"
#include "core/fs.hpp"
#include "image/codecs.hpp"
#include "image/resample.hpp"
#include "options/profiles.hpp"

namespace pagelark {

namespace fs = std::filesystem;

namespace {

constexpr int THUMBNAIL_WIDTH = 300;
constexpr int THUMBNAIL_HEIGHT = 470;

// The mount table writes blanks, tabs, line breaks and backslashes as three octal digits.
std::string unescape_mount_field(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // A backslash without three octal digits after it is copied as it is. In "My\040Kindle" the
    // digits 040 are octal for 32, a blank; i moves on by 3 and the loop's own step passes the
    // last digit.
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string digits = field.substr(i + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string::npos) {
        out += static_cast<char>(std::stoi(digits, nullptr, 8));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

bool qualifies(const MountEntry& entry) {
  if (entry.fstype == "FAT32" && entry.options == "rw,removable") return true;
  const bool fat_like = entry.fstype == "vfat" || entry.fstype == "msdos" ||
                        entry.fstype == "FAT" || entry.fstype == "apfs";
  return fat_like && entry.options.find("rw") != std::string::npos;
}

}  // namespace

std::vector<MountEntry> read_mount_table(const fs::path& table) {
  std::vector<MountEntry> mounts;
  // A table that cannot be opened yields no lines, hence an empty list and no error.
  std::ifstream in(table);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    MountEntry entry;
    // Splitting comes before unescaping, so an escaped blank in a mount point cannot break the
    // field in two. Lines with fewer than four fields are skipped.
    if (!(fields >> entry.device >> entry.mountpoint >> entry.fstype >> entry.options)) continue;
    // Only partitions of real devices; proc, tmpfs, overlays and the like have no device path.
    if (entry.device.empty() || entry.device.front() != '/') continue;
    entry.device = unescape_mount_field(entry.device);
    entry.mountpoint = unescape_mount_field(entry.mountpoint);
    mounts.push_back(std::move(entry));
  }
  return mounts;
}

std::vector<MountEntry> system_mounts() { return read_mount_table("/proc/self/mounts"); }

Kindle::Kindle(std::string profile_key, MountLister list_mounts)
    : profile(std::move(profile_key)), list_mounts_(std::move(list_mounts)) {
  // The order matters: checkThumbnails reads path.
  path = findDevice();
  coverSupport = path ? checkThumbnails() : false;
}

std::optional<fs::path> Kindle::findDevice() const {
  if (ProfilesKindlePDOC().contains(profile)) return std::nullopt;
  const std::vector<MountEntry> mounts = list_mounts_ ? list_mounts_() : system_mounts();
  // Walking backwards lets the latest mount win when several match. With the error_code overloads
  // an unreadable mount counts as no match instead of throwing.
  for (auto it = mounts.rbegin(); it != mounts.rend(); ++it) {
    if (!qualifies(*it)) continue;
    std::error_code ec;
    const fs::path mountpoint = it->mountpoint;
    if (fs::is_directory(mountpoint / "system", ec) &&
        fs::is_directory(mountpoint / "documents", ec)) {
      return mountpoint;
    }
  }
  return std::nullopt;
}

bool Kindle::checkThumbnails() const {
  std::error_code ec;
  return path && fs::is_directory(*path / "system" / "thumbnails", ec);
}

std::string kindle_thumbnail_name(const std::string& uuid) {
  return "thumbnail_" + uuid + "_EBOK_portrait.jpg";
}

void save_kindle_thumbnail(const image::Image& cover, const Kindle& kindle, const std::string& uuid,
                           int jpegquality) {
  if (!kindle.path || !kindle.coverSupport) return;
  const std::string device = kindle.path->string();
  const auto documents = device.find("documents");
  const fs::path folder =
      fs::path(documents == std::string::npos ? device : device.substr(0, documents)) / "system" /
      "thumbnails";
  const fs::path target = folder / kindle_thumbnail_name(uuid);
  const fs::path partial = partial_path_beside(target);
  try {
    const std::vector<std::uint8_t> jpeg = image::encode_jpeg(
        image::contain(cover, THUMBNAIL_WIDTH, THUMBNAIL_HEIGHT, image::Filter::Lanczos),
        jpegquality);
    {
      std::ofstream out(partial, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(jpeg.data()),
                static_cast<std::streamsize>(jpeg.size()));
      // Closing flushes the buffer, so a full disk shows in the stream state before the rename.
      out.close();
      if (!out) throw std::runtime_error("write failed");
    }
    // Until this rename an older thumbnail stays untouched, and the final name never holds a
    // half-written file.
    fs::rename(partial, target);
  } catch (const std::exception& e) {
    std::error_code ec;
    fs::remove(partial, ec);
    throw io_failure("Failed to upload cover.",
                     std::string("while writing ") + target.string() + ": " + e.what());
  }
}

}  // namespace pagelark
