/*
 * Exercises the file helpers on real disk contents: most tests build a small tree in a TempDir,
 * call a helper and look at what is left. The temp-folder tests depend on object lifetime, since a
 * TempFolder must shield its folder from a sweep for as long as it lives. The last tests follow a
 * file from its partial name beside the target to a move that never replaces, and check how a bad
 * TMPDIR is reported.
 */
#include "core/fs.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "core/errors.hpp"
#include "support/temp_dir.hpp"

namespace pagelark {
namespace {

TEST(DotClean, RemovesFinderLitterOnly) {
  testing::TempDir dir;
  dir.write("a/.DS_Store", "x");
  dir.write("a/b/._page1.jpg", "x");
  dir.write("a/b/page1.jpg", "x");
  // Starts with a dot but not with "._", so a rule that matched any leading dot would wrongly
  // delete this page.
  dir.write("a/.hidden.jpg", "x");
  dot_clean(dir.path());
  EXPECT_FALSE(fs::exists(dir.path() / "a/.DS_Store"));
  EXPECT_FALSE(fs::exists(dir.path() / "a/b/._page1.jpg"));
  EXPECT_TRUE(fs::exists(dir.path() / "a/b/page1.jpg"));
  EXPECT_TRUE(fs::exists(dir.path() / "a/.hidden.jpg"));
}

TEST(SanitizePermissions, GivesOwnerAccessOnlyAndCleans) {
  testing::TempDir dir;
  const auto page = dir.write("tree/sub/page.jpg", "x");
  dir.write("tree/._page.jpg", "x");
  fs::permissions(page, fs::perms::all);
  // The two modes are wrong in opposite ways: the page is open to everyone, while the folder lacks
  // owner write. One has to lose bits (to 0600), the other to gain them (to 0700).
  fs::permissions(dir.path() / "tree/sub", fs::perms::owner_read | fs::perms::owner_exec);
  sanitizePermissions(dir.path() / "tree");
  EXPECT_EQ(fs::status(page).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(dir.path() / "tree/sub").permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(dir.path() / "tree").permissions(), fs::perms::owner_all);
  EXPECT_FALSE(fs::exists(dir.path() / "tree/._page.jpg"));
}

TEST(RemoveFolderQuietly, DeletesTheTreeButNothingItsLinksPointTo) {
  testing::TempDir dir;
  for (int i = 0; i < 40; ++i) dir.write("work/pages/p" + std::to_string(i) + ".jpg", "x");
  dir.write("work/deep/er/page.jpg", "x");
  const auto kept_file = dir.write("elsewhere/page.jpg", "x");
  dir.write("elsewhere/folder/page.jpg", "x");
  // A deletion that followed the folder link would empty elsewhere/folder, and one that followed
  // the file link would remove kept_file; both targets are checked after the call.
  fs::create_symlink(kept_file, dir.path() / "work/pages/link.jpg");
  fs::create_directory_symlink(dir.path() / "elsewhere/folder", dir.path() / "work/linked");
  remove_folder_quietly(dir.path() / "work");
  EXPECT_FALSE(fs::exists(dir.path() / "work"));
  EXPECT_TRUE(fs::exists(kept_file));
  EXPECT_TRUE(fs::exists(dir.path() / "elsewhere/folder/page.jpg"));
  remove_folder_quietly(dir.path() / "missing");  // nothing to delete is no failure
}

TEST(GetDirectorySize, SumsEveryFileBelow) {
  testing::TempDir dir;
  dir.write("a.bin", std::string(100, 'x'));
  dir.write("s/t/b.bin", std::string(23, 'x'));
  // 100 bytes at the top plus 23 two folders down. Counting only the first level would give 100,
  // and adding the folders' own sizes would give more than 123.
  EXPECT_EQ(getDirectorySize(dir.path()), 123U);
}

TEST(TempFolders, SweepRemovesOnlyFoldersNoLiveConversionHolds) {
  testing::TempDir dir;
  // Created directly, not through make_temp_folder(), so no TempFolder object holds it and the
  // sweep is free to take it.
  fs::create_directories(dir.path() / "TAV-left-by-crash/OEBPS");
  fs::create_directories(dir.path() / "LLL-other-prefix");
  fs::create_directories(dir.path() / "not-ours");
  TempFolder live = make_temp_folder("TAV-", dir.path());
  EXPECT_TRUE(live.path().filename().string().starts_with("TAV-"));

  // Another conversion's folder, released when that conversion ended.
  fs::path ended_path;
  {
    TempFolder ended = make_temp_folder("TAV-", dir.path());
    // The path is copied out because ended is destroyed with this block. The check after the sweep
    // holds whether the destructor or the sweep deletes the folder.
    ended_path = ended.path();
  }
  sweep_stale_folders("TAV-", dir.path());
  EXPECT_TRUE(fs::exists(live.path()));
  EXPECT_FALSE(fs::exists(ended_path));
  EXPECT_FALSE(fs::exists(dir.path() / "TAV-left-by-crash"));
  EXPECT_TRUE(fs::exists(dir.path() / "LLL-other-prefix"));
  EXPECT_TRUE(fs::exists(dir.path() / "not-ours"));

  live.remove();
  EXPECT_FALSE(fs::exists(live.path()));
}

TEST(TempFolders, ConcurrentConversionsNeverSweepEachOther) {
  // Two users that each create folders and sweep, as two tav-c2e runs in one batch would.
  testing::TempDir dir;
  std::atomic<int> lost{0};
  const auto user = [&] {
    for (int i = 0; i < 50; ++i) {
      TempFolder mine = make_temp_folder("TAV-", dir.path());
      // If the other thread's sweep took the folder before this write, the stream would fail
      // silently; the page would then be missing below and still be counted as lost.
      std::ofstream(mine.path() / "page.jpg") << "x";
      sweep_stale_folders("TAV-", dir.path());
      if (!fs::exists(mine.path() / "page.jpg")) ++lost;
      mine.remove();
    }
  };
  std::thread first(user);
  std::thread second(user);
  first.join();
  second.join();
  EXPECT_EQ(lost.load(), 0);
}

}  // namespace
}  // namespace pagelark

namespace pagelark {
namespace {

TEST(PartialNames, FitWhereverTheFinalNameFits) {
  testing::TempDir dir;
  // Length in bytes of the whole final name. At 255, the usual limit for one name on Linux, adding
  // just "." and ".part" would make 261, so the partial name has to be shortened.
  for (const std::size_t length : {5U, 200U, 240U, 255U}) {
    SCOPED_TRACE(length);
    // Multi-byte characters near the cut must stay whole.
    std::string name;
    while (name.size() + 2 <= length - 4) name += "\xC3\xA9";
    while (name.size() < length - 4) name += 'x';
    // For 255 the loops give 125 two-byte letters and one x, 251 bytes, and the extension fills
    // the rest. For 5 they give a single x.
    name += ".cbz";
    const fs::path partial = partial_path_beside(dir.path() / name);
    EXPECT_EQ(partial.parent_path(), dir.path());
    EXPECT_LE(partial.filename().string().size(), 255U);
    EXPECT_TRUE(partial.filename().string().starts_with("."));
    EXPECT_TRUE(partial.filename().string().ends_with(".part"));
    std::ofstream(partial) << "x";
    EXPECT_TRUE(fs::exists(partial)) << "the system takes the name";
    EXPECT_NE(partial_path_beside(dir.path() / name), partial) << "unique per call";
  }
}

TEST(PlaceWithoutReplacing, NeverReplacesAndTakesTheNextFreeName) {
  testing::TempDir dir;
  // The stream is a temporary, closed at the end of its statement, so the text is on disk before
  // the path goes to the move.
  const auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(dir.path() / name) << text;
    return dir.path() / name;
  };
  EXPECT_EQ(place_without_replacing(write(".a.part", "first"), dir.path() / "comic.cbz"),
            dir.path() / "comic.cbz");
  // comic.cbz is taken by now, so a counter starting at 0 goes in before the extension. The third
  // file finds both names taken and gets _tav1.
  EXPECT_EQ(place_without_replacing(write(".b.part", "second"), dir.path() / "comic.cbz"),
            dir.path() / "comic_tav0.cbz");
  EXPECT_EQ(place_without_replacing(write(".c.part", "third"), dir.path() / "comic.cbz"),
            dir.path() / "comic_tav1.cbz");
  const auto read = [&](const std::string& name) {
    std::ifstream in(dir.path() / name);
    std::string text;
    std::getline(in, text);
    return text;
  };
  EXPECT_EQ(read("comic.cbz"), "first");
  EXPECT_EQ(read("comic_tav0.cbz"), "second");
  EXPECT_EQ(read("comic_tav1.cbz"), "third");
  EXPECT_FALSE(fs::exists(dir.path() / ".c.part"));
}

TEST(SystemTempDir, AMissingTmpdirIsNamed) {
  const char* saved = std::getenv("TMPDIR");
  // Copied before setenv(), which may invalidate the text that getenv() pointed to. After that,
  // saved serves only to tell whether the variable was set.
  const std::string previous = saved != nullptr ? saved : "";
  ::setenv("TMPDIR", "/no/such/folder", 1);
  try {
    (void)system_temp_dir();
    ADD_FAILURE() << "accepted";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.kind(), FailureKind::Io);
    EXPECT_NE(std::string(failure.what()).find("TMPDIR=/no/such/folder"), std::string::npos)
        << failure.what();
  }
  if (saved != nullptr) {
    ::setenv("TMPDIR", previous.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

}  // namespace
}  // namespace pagelark
