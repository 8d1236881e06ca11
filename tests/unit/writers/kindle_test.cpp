// Finding a mounted Kindle and writing cover thumbnails onto it.
#include "writers/kindle.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "image/codecs.hpp"
#include "image/image_size.hpp"
#include "support/temp_dir.hpp"

namespace pagelark {
namespace {

namespace fs = std::filesystem;

// The tests build the expected thumbnail file name from this value, so the name on disk and the
// argument passed to the writer stay in step.
const std::string UUID = "0f8fad5b-d9cb-469f-a165-70867728950e";

// A folder that looks like a Kindle volume.
fs::path make_volume(const fs::path& at, bool thumbnails) {
  // Creating the subfolders also creates the volume folder itself, so callers can pass a path that
  // does not exist yet.
  fs::create_directories(at / "documents");
  fs::create_directories(at / "system");
  if (thumbnails) fs::create_directories(at / "system" / "thumbnails");
  return at;
}

// Of the five lines, the two whose first field is not a /dev/ path and the malformed one are
// dropped. The root file system stays, because choosing a Kindle among the mounts happens later,
// in the Kindle constructor.
TEST(KindleMounts, OnlyDevicePartitionsWithUnescapedNames) {
  testing::TempDir dir;
  const fs::path table =
      dir.write("mounts",
                "proc /proc proc rw,nosuid 0 0\n"
                "tmpfs /run tmpfs rw,nosuid,nodev 0 0\n"
                "/dev/sda1 / ext4 rw,relatime 0 0\n"
                "/dev/sdb1 /media/user/My\\040Kindle vfat rw,nosuid,uid=1000 0 0\n"
                "broken line\n");
  const auto mounts = read_mount_table(table);
  // The size must be asserted before the entries are indexed; a shorter result would otherwise be
  // read out of bounds.
  ASSERT_EQ(mounts.size(), 2U);
  EXPECT_EQ(mounts[0].mountpoint, "/");
  EXPECT_EQ(mounts[1].device, "/dev/sdb1");
  EXPECT_EQ(mounts[1].mountpoint, "/media/user/My Kindle");
  EXPECT_EQ(mounts[1].fstype, "vfat");
  EXPECT_EQ(mounts[1].options, "rw,nosuid,uid=1000");
  // A missing table gives an empty list rather than an exception.
  EXPECT_TRUE(read_mount_table(dir.path() / "absent").empty());
}

TEST(KindleDevice, FindsTheLastQualifyingVolume) {
  testing::TempDir dir;
  const fs::path first = make_volume(dir.path() / "first", true);
  const fs::path second = make_volume(dir.path() / "second", false);
  const fs::path plain = dir.path() / "plain";
  fs::create_directories(plain / "documents");  // no system folder
  // An empty path means that no volume qualified; covers is then false as well.
  struct Case {
    std::string name;
    std::string profile;
    std::vector<MountEntry> mounts;
    std::optional<fs::path> path;
    bool covers;
  };
  // The accepted options depend on the file system: vfat passes with "rw,nosuid", while FAT32 with
  // plain "rw" is refused. A volume without a thumbnails folder is still found, but has no cover
  // support, so in the third case the later volume wins even though the earlier one could take
  // covers.
  const Case cases[] = {
      {"FAT volume with thumbnails",
       "Custom",
       {{"/dev/sdb1", first, "vfat", "rw,nosuid"}},
       first,
       true},
      {"no thumbnails folder", "Custom", {{"/dev/sdb1", second, "msdos", "rw"}}, second, false},
      {"the one listed last wins",
       "Custom",
       {{"/dev/sdb1", first, "vfat", "rw"}, {"/dev/sdc1", second, "vfat", "rw"}},
       second,
       false},
      {"later non-Kindle volumes are skipped",
       "Custom",
       {{"/dev/sdb1", first, "vfat", "rw"}, {"/dev/sdc1", plain, "vfat", "rw"}},
       first,
       true},
      {"read-only", "Custom", {{"/dev/sdb1", first, "vfat", "ro"}}, std::nullopt, false},
      {"not a FAT file system",
       "Custom",
       {{"/dev/sdb1", first, "ext4", "rw"}},
       std::nullopt,
       false},
      {"FAT32 needs exactly rw,removable",
       "Custom",
       {{"/dev/sdb1", first, "FAT32", "rw"}},
       std::nullopt,
       false},
      {"FAT32 rw,removable",
       "Custom",
       {{"/dev/sdb1", first, "FAT32", "rw,removable"}},
       first,
       true},
      {"apfs", "Custom", {{"/dev/disk2", first, "apfs", "rw,local"}}, first, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The mount list is injected as a callback, so the search runs on the table's entries instead
    // of the machine's real mounts.
    const Kindle kindle(c.profile, [&] { return c.mounts; });
    EXPECT_EQ(kindle.path, c.path);
    EXPECT_EQ(kindle.coverSupport, c.covers);
  }
}

TEST(KindleDevice, NamedKindleProfilesDoNotSearch) {
  for (const char* profile : {"KV", "KPW5", "KS"}) {
    SCOPED_TRACE(profile);
    // Counting the calls shows that the lister is never consulted, which an empty path alone would
    // not prove, as the list is empty anyway.
    int listed = 0;
    const Kindle kindle(profile, [&] {
      ++listed;
      return std::vector<MountEntry>{};
    });
    EXPECT_EQ(listed, 0);
    EXPECT_FALSE(kindle.path);
    EXPECT_FALSE(kindle.coverSupport);
  }
}

TEST(KindleThumbnails, ContainedJpegReplacesAnOldOne) {
  testing::TempDir dir;
  const fs::path volume = make_volume(dir.path() / "kindle", true);
  const Kindle kindle("Custom", [&] {
    return std::vector<MountEntry>{{"/dev/sdb1", volume, "vfat", "rw"}};
  });
  // Without cover support the save would write nothing, and the loop would fail later on the stale
  // file with a less clear message.
  ASSERT_TRUE(kindle.coverSupport);
  const fs::path target =
      volume / "system" / "thumbnails" / ("thumbnail_" + UUID + "_EBOK_portrait.jpg");
  // This lands on the same path as target. The content is not a JPEG, so reading it back works
  // only if the save really replaced it.
  dir.write("kindle/system/thumbnails/thumbnail_" + UUID + "_EBOK_portrait.jpg", "old");

  struct Case {
    int width, height, thumb_width, thumb_height;
  };
  // The sizes fit a box 300 wide and 470 high, keeping the proportions. 1200x1800 scales by
  // min(300/1200, 470/1800) = 0.25 to 300x450, 100x470 already touches the height limit, and 60x47
  // is enlarged by min(5, 10) = 5 to 300x235.
  for (const Case c :
       {Case{1200, 1800, 300, 450}, Case{100, 470, 100, 470}, Case{60, 47, 300, 235}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    save_kindle_thumbnail(image::Image(c.width, c.height, image::Mode::RGB, 128), kindle, UUID, 85);
    const image::Image written = image::read_image(target);
    EXPECT_EQ(written.width, c.thumb_width);
    EXPECT_EQ(written.height, c.thumb_height);
  }
  // Nothing but the thumbnail is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), {}), 1);
}

TEST(KindleThumbnails, NothingWithoutCoverSupportAndAFailureWhenWritingFails) {
  testing::TempDir dir;
  const fs::path volume = make_volume(dir.path() / "kindle", false);
  // This device is built while the thumbnails folder is missing, and the folder is added only
  // after its save has been checked.
  const Kindle without("Custom", [&] {
    return std::vector<MountEntry>{{"/dev/sdb1", volume, "vfat", "rw"}};
  });
  save_kindle_thumbnail(image::Image(10, 10, image::Mode::L), without, UUID, 85);
  EXPECT_FALSE(fs::exists(volume / "system" / "thumbnails"));

  // A folder in the thumbnail's place cannot be replaced by a file.
  fs::create_directories(volume / "system" / "thumbnails" /
                         ("thumbnail_" + UUID + "_EBOK_portrait.jpg"));
  // A new Kindle is needed because the first one keeps the coverSupport value it was built with.
  const Kindle with("Custom", [&] {
    return std::vector<MountEntry>{{"/dev/sdb1", volume, "vfat", "rw"}};
  });
  ASSERT_TRUE(with.coverSupport);
  try {
    save_kindle_thumbnail(image::Image(10, 10, image::Mode::L), with, UUID, 85);
    // Reached only if the save returns normally, so a silently swallowed error fails the test.
    FAIL() << "no failure";
  } catch (const Failure& f) {
    EXPECT_EQ(f.kind(), FailureKind::Io);
    EXPECT_STREQ(f.what(), "Failed to upload cover.");
  }
  // The single entry is the blocking folder, so the failed save left no partial file beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(volume / "system" / "thumbnails"), {}), 1);
}

}  // namespace
}  // namespace pagelark
