#pragma once
// A Kindle mounted over USB, and the cover thumbnails it shows for side-loaded books.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "image/image.hpp"

namespace pagelark {

// One mounted partition as the operating system lists it.
struct MountEntry {
  std::string device;
  std::string mountpoint;
  std::string fstype;
  std::string options;
};

// The partitions of physical devices (device paths beginning with "/") in a mount table in the
// format of /proc/self/mounts, in the table's order.
[[nodiscard]] std::vector<MountEntry> read_mount_table(const std::filesystem::path& table);
[[nodiscard]] std::vector<MountEntry> system_mounts();

using MountLister = std::function<std::vector<MountEntry>()>;

class Kindle {
 public:
  // Looks for the device at once; `list_mounts` is asked only when a search is needed.
  explicit Kindle(std::string profile, MountLister list_mounts = system_mounts);

  std::string profile;
  std::optional<std::filesystem::path> path;  // mount point, when a Kindle was found
  bool coverSupport = false;

  // The last listed partition that looks like a Kindle. The named Kindle profiles make
  // personal documents, which the device never shows thumbnails for: no search for them.
  [[nodiscard]] std::optional<std::filesystem::path> findDevice() const;
  [[nodiscard]] bool checkThumbnails() const;

 private:
  MountLister list_mounts_;
};

// "thumbnail_" + uuid + "_EBOK_portrait.jpg".
[[nodiscard]] std::string kindle_thumbnail_name(const std::string& uuid);

// Writes `cover` contained in 300 x 470 as a JPEG thumbnail for the book `uuid` into the
// Kindle's system/thumbnails folder, replacing an existing one. Does nothing without a Kindle
// with cover support; fails with the I/O failure "Failed to upload cover.".
void save_kindle_thumbnail(const image::Image& cover, const Kindle& kindle, const std::string& uuid,
                           int jpegquality);

}  // namespace pagelark
