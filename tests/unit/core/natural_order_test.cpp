/*
 * Covers the handling of names: sorting by the value of embedded numbers, walking folders in that
 * order, recognising images by extension, building slugs and shortening paths in a trace. Only the
 * walk needs files on disk; the rest compares plain strings.
 */
#include "core/natural_order.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/slug.hpp"
#include "core/trace.hpp"
#include "support/temp_dir.hpp"

namespace pagelark {
namespace {

using ::testing::ElementsAre;

TEST(NaturalOrder, NumbersByValueAndCaseInsensitive) {
  std::vector<std::string> names = {"Page 10.jpg", "page 2.jpg", "Page 1.jpg", "b.png",
                                    "A.png",       "é.png",      "e.png",      "f.png"};
  // A byte-wise sort would put "Page 10.jpg" ahead of "page 2.jpg" and "é.png" after all the ASCII
  // names.
  natural_sort(names);
  EXPECT_THAT(names, ElementsAre("A.png", "b.png", "e.png", "é.png", "f.png", "Page 1.jpg",
                                 "page 2.jpg", "Page 10.jpg"));
}

TEST(WalkSort, AlphanumericKey) {
  std::vector<std::string> dirs = {"ch10", "Ch2", "ch1", "2", "10", "a"};
  std::vector<std::string> files = {"x10.jpg", "X9.jpg", "x.jpg"};
  walkSort(dirs, files);
  EXPECT_THAT(dirs, ElementsAre("2", "10", "a", "ch1", "Ch2", "ch10"));
  // Runs compare pairwise: "x" (then a number) sorts before "x.jpg".
  EXPECT_THAT(files, ElementsAre("X9.jpg", "x10.jpg", "x.jpg"));
}

TEST(WalkLevel, VisitsTopDownUpToTheLevel) {
  testing::TempDir dir;
  dir.write("top.jpg", "");
  dir.write("c10/p.jpg", "");
  dir.write("c2/p.jpg", "");
  dir.write("c2/deep/p.jpg", "");
  // Level 0 visits the starting folder alone, yet its dirnames still list the folders below. The
  // trailing slash must not shift the depth count.
  const auto level0 = walkLevel(dir.path().string() + "/", 0);
  ASSERT_EQ(level0.size(), 1U);
  EXPECT_THAT(level0[0].dirnames, ElementsAre("c2", "c10"));
  EXPECT_THAT(level0[0].filenames, ElementsAre("top.jpg"));
  // With no level given the walk goes one folder down: the root, c2 and c10. Level 5 below also
  // reaches c2/deep, the fourth.
  const auto level1 = walkLevel(dir.path());
  ASSERT_EQ(level1.size(), 3U);
  EXPECT_EQ(level1[1].folder, dir.path() / "c2");
  EXPECT_EQ(level1[2].folder, dir.path() / "c10");
  EXPECT_EQ(walkLevel(dir.path(), 5).size(), 4U);
}

TEST(ImageNames, ExtensionsAreComparedInLowerCase) {
  EXPECT_EQ(getImageFileName("a/b/Page 1.JPG"),
            std::make_pair(std::string("Page 1"), std::string(".jpg")));
  EXPECT_EQ(getImageFileName("x.tar.gz"), std::make_pair(std::string("x.tar"), std::string(".gz")));
  for (const char* name :
       {"a.png", "a.JPEG", "a.Webp", "a.jp2", "a.avif", "a.gif", "a.jpg", "a.JXL"}) {
    EXPECT_TRUE(is_image_name(name)) << name;
  }
  // "jpg" has no dot, so it is a bare name without an extension.
  for (const char* name : {"a.heic", "ComicInfo.xml", "a", "a.bmp", "jpg"}) {
    EXPECT_FALSE(is_image_name(name)) << name;
  }
}

TEST(Slugify, TransliteratesAndCollapses) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Runs of spaces and dashes become one dash and are trimmed at the ends, while dots and
  // underscores stay. A name made only of dropped characters gives an empty slug, which callers
  // must expect.
  const Case cases[] = {
      {"Chapter 10", "chapter-10"},
      {"Extra!", "extra"},
      {"  --a -- b--", "a-b"},
      {"Ünïcödé Straße", "unicode-strasse"},
      {"第1話", "di1hua"},
      {"v1.5_final", "v1.5_final"},
      {"!!!", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(slugify(c.in), c.out) << c.in;
}

TEST(SanitizeTrace, RemovesBuildFolders) {
  const std::string trace = std::string("at ") + PAGELARK_SOURCE_DIR +
                            "/src/engine/x.cpp:12\nat /usr/include/c++/12/bits/y.h:3";
  EXPECT_EQ(sanitizeTrace(trace), "at src/engine/x.cpp:12\nat c++/12/bits/y.h:3");
}

}  // namespace
}  // namespace pagelark
