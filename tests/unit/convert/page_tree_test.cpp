#include "convert/page_tree.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "core/errors.hpp"
#include "options/option_table.hpp"
#include "support/temp_dir.hpp"

namespace pagelark {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

ConversionOptions with_format(const char* format) {
  ConversionOptions o = default_options();
  o.format = format;
  return o;
}

// Every file below `root`, as relative paths, sorted.
std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) out.push_back(fs::relative(entry.path(), root).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(RemoveNonImages, KeepsPagesAndDropsEverythingElse) {
  testing::TempDir dir;
  const fs::path images = dir.path() / "OEBPS/Images";
  dir.write("OEBPS/Images/ComicInfo.xml", "<x/>");
  dir.write("OEBPS/Images/01.JPG", "j");
  dir.write("OEBPS/Images/ch/Thumbs.db", "t");
  dir.write("OEBPS/Images/ch/._02.png", "t");
  dir.write("OEBPS/Images/ch/02.png", "p");
  dir.write("OEBPS/Images/only-text/notes.txt", "n");
  dir.write("OEBPS/Images/nested.cbz", "z");
  removeNonImages(images);
  EXPECT_THAT(tree(images), ElementsAre("01.JPG", "ch/02.png"));
  EXPECT_FALSE(fs::exists(images / "only-text"));
}

TEST(RemoveNonImages, NothingLeftExplainsWhy) {
  testing::TempDir dir;
  dir.write("OEBPS/Images/a.jxl", "j");
  dir.write("OEBPS/Images/sub/b.jxl", "j");
  try {
    removeNonImages(dir.path() / "OEBPS/Images");
    ADD_FAILURE() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.kind(), FailureKind::General);
    EXPECT_EQ(std::string(failure.what()),
              "No images detected.\n\nPossible causes:\n\n"
              "1) Unsupported page image such as .jxl. Save it as PNG or JPG first.\n"
              "2) An archive inside another archive. Extract it first, or use Join selected "
              "chapters.");
  }
}

TEST(SanitizeTree, NumbersPagesAcrossTheTreeInNaturalOrder) {
  testing::TempDir dir;
  const fs::path root = dir.path() / "Images";
  dir.write("Images/2.jpg", "top2");
  dir.write("Images/10.JPG", "top10");
  dir.write("Images/1.jpg", "top1");
  dir.write("Images/b/x.png", "b");
  dir.write("Images/a/y.png", "a");
  const auto result = sanitizeTree(root, with_format("EPUB"));
  EXPECT_THAT(tree(root), ElementsAre("a/tav-0004.png", "b/tav-0005.png", "tav-0001.jpg",
                                      "tav-0002.jpg", "tav-0003.jpg"));
  EXPECT_EQ(result.cover, root / "tav-0001.jpg");
  std::ifstream first(root / "tav-0001.jpg");
  std::string content;
  first >> content;
  EXPECT_EQ(content, "top1");
  std::ifstream third(root / "tav-0003.jpg");
  third >> content;
  EXPECT_EQ(content, "top10");
}

TEST(SanitizeTree, NeverOverwritesAPageThatHasATargetName) {
  // Re-converting an earlier output: "a.jpg" sorts first and would take the name of the page
  // already called tav-0001.jpg.
  testing::TempDir dir;
  const fs::path root = dir.path() / "Images";
  dir.write("Images/a.jpg", "A");
  dir.write("Images/tav-0001.jpg", "B");
  dir.write("Images/tav-0002.jpg", "C");
  (void)sanitizeTree(root, with_format("EPUB"));
  std::multiset<std::string> contents;
  for (const auto& name : tree(root)) {
    std::ifstream in(root / name);
    std::string content;
    in >> content;
    contents.insert(content);
  }
  EXPECT_EQ(contents, (std::multiset<std::string>{"A", "B", "C"}));
  EXPECT_THAT(tree(root), ElementsAre("tav-0001.jpg", "tav-0002.jpg", "tav-0003.jpg"));
}

TEST(SanitizeTree, CoverComesFromTheFirstChapterWhenTheTopHasNoPages) {
  testing::TempDir dir;
  const fs::path root = dir.path() / "Images";
  dir.write("Images/Chapter 10/p.jpg", "");
  dir.write("Images/Chapter 2/p.jpg", "");
  const auto result = sanitizeTree(root, with_format("EPUB"), "fusion");
  EXPECT_EQ(result.cover, root / "chapter-0002/fusion-0001.jpg");
  EXPECT_EQ(result.chapter_names.at("chapter-0002"), "Chapter 2");
  EXPECT_EQ(result.chapter_names.at("chapter-0010"), "Chapter 10");
}

TEST(ChapterFolders, NamesFollowFormatAndOrder) {
  struct Case {
    std::vector<std::string> folders;
    const char* format;
    std::vector<std::string> expected;  // sorted by code points
  };
  const Case cases[] = {
      {{"Chapter 2", "Chapter 10"}, "EPUB", {"chapter-0002", "chapter-0010"}},
      {{"Chapter 2", "Chapter 10"}, "CBZ", {"Chapter 0002", "Chapter 0010"}},
      {{"a", "b"}, "CBZ", {"a", "b"}},
      {{"a", "b"}, "EPUB", {"a", "b"}},
      {{"extra", "Extra!"}, "EPUB", {"extra", "extraA"}},
      {{"Vol 1 Ch 5 Part 3", "Vol 1 Ch 10"},
       "EPUB",
       {"vol-0001-ch-0005-part-3", "vol-0001-ch-0010"}},
      {{"★★★", "b"}, "EPUB", {"b", "chapter"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folders.front() + " / " + c.format);
    testing::TempDir dir;
    const fs::path root = dir.path() / "Images";
    for (const auto& folder : c.folders) dir.write("Images/" + folder + "/p.jpg", "");
    const auto result = sanitizeTree(root, with_format(c.format));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.expected);
    EXPECT_EQ(result.chapter_names.size(), c.folders.size());
    for (const auto& [renamed, former] : result.chapter_names) {
      EXPECT_NE(std::find(c.folders.begin(), c.folders.end(), former), c.folders.end());
    }
  }
  const ConversionOptions epub = with_format("EPUB");
  EXPECT_EQ(chapter_folder_name("Vol 1 Ch 5 Part 3", epub, false), "vol-0001-ch-0005-part-3");
  EXPECT_EQ(chapter_folder_name("Part 12345 of 000123456", epub, false), "part-12345-of-123456");
  EXPECT_EQ(chapter_folder_name("..v2..", epub, true), "v2");
}

TEST(FlattenTree, MovesEveryPageToTheTop) {
  testing::TempDir dir;
  const fs::path root = dir.path() / "Images";
  dir.write("Images/tav-0001.jpg", "");
  dir.write("Images/c1/tav-0002.jpg", "");
  dir.write("Images/c1/deep/tav-0003.jpg", "");
  flattenTree(root);
  EXPECT_THAT(tree(root), ElementsAre("tav-0001.jpg", "tav-0002.jpg", "tav-0003.jpg"));
  EXPECT_FALSE(fs::exists(root / "c1"));

  dir.write("Images/c2/tav-0001.jpg", "");
  EXPECT_THROW(flattenTree(root), Failure);
  EXPECT_TRUE(fs::exists(root / "c2/tav-0001.jpg"));
}

TEST(ContainResolution, FitsInsideTheBoxRoundingHalfToEven) {
  struct Case {
    int w, h, box_w, box_h, out_w, out_h;
  };
  const Case cases[] = {
      {300, 900, 1072, 1448, 483, 1448},
      {900, 600, 1072, 1448, 1072, 715},
      {1072, 1448, 1072, 1448, 1072, 1448},
      {536, 724, 1072, 1448, 1072, 1448},
      {4, 1, 10, 10, 10, 2},             // 2.5 rounds to 2
      {4, 3, 10, 10, 10, 8},             // 7.5 rounds to 8
      {1, 100000, 1072, 1448, 1, 1448},  // never a zero-sized page
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    EXPECT_EQ(get_contain_resolution(c.w, c.h, {c.box_w, c.box_h}),
              std::make_pair(c.out_w, c.out_h));
  }
  EXPECT_THROW((void)get_contain_resolution(0, 10, {10, 10}), Failure);
  EXPECT_THROW((void)get_contain_resolution(10, 10, {0, 10}), Failure);
}

}  // namespace
}  // namespace pagelark
