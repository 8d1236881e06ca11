/*
 * Checks how a work folder of page images is cut into volumes under a size limit. Each splitting
 * case builds a fresh book on disk, runs chunk_directory on it, and compares the page names found
 * under the returned folders with the expected lists, so both the grouping and the volume order
 * count. The size limit, the refusal of an empty page tree and the making of a new volume folder
 * have tests of their own.
 */
#include "convert/volumes.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "core/errors.hpp"
#include "support/archive_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace pagelark {
namespace {

namespace fs = std::filesystem;

constexpr std::uintmax_t MB = 1048576;

// A work folder whose pages are sparse files of given sizes: sizes are what splitting looks at,
// and sparse files cost no disk.
struct Book {
  testing::TempDir dir;
  // Members are initialised in declaration order, so dir has to stay above work, and work above
  // tree, because each path is built from the one before.
  fs::path work = dir.path() / "TAV-work";
  fs::path tree = work / "OEBPS" / "Images";

  Book() { fs::create_directories(tree); }

  void page(const std::string& relative, std::uintmax_t bytes) const {
    const fs::path file = tree / relative;
    fs::create_directories(file.parent_path());
    // The temporary stream closes at the end of this statement. The file therefore exists and its
    // one byte is written before resize_file, which needs an existing file, stretches it to the
    // wanted size.
    std::ofstream(file, std::ios::binary).put('x');
    fs::resize_file(file, bytes);
  }
};

// The pages of every volume, in volume order.
std::vector<std::vector<std::string>> contents(const std::vector<fs::path>& volumes) {
  std::vector<std::vector<std::string>> out;
  // Names are taken relative to each volume's own image folder, so an expected entry such as
  // "ch-1/tav-0001.jpg" also shows that the chapter folder survived the split.
  for (const auto& volume : volumes) out.push_back(testing::files_below(volume / "OEBPS/Images"));
  return out;
}

TEST(VolumeSplitting, SizeLimits) {
  struct Case {
    std::optional<int> targetsize;
    bool webtoon;
    std::uintmax_t limit;
  };
  // A given target size replaces both defaults: 195 yields 195 * 1048576 bytes, and 95 wins over
  // the webtoon default of 100. Without one, the webtoon flag alone picks between 400 and 100.
  for (const auto& c : std::vector<Case>{{std::nullopt, false, 400 * MB},
                                         {std::nullopt, true, 100 * MB},
                                         {195, false, 195 * MB},
                                         {95, true, 95 * MB}}) {
    ConversionOptions options;
    options.targetsize = c.targetsize;
    options.webtoon = c.webtoon;
    EXPECT_EQ(volume_size_limit(options), c.limit);
  }
}

TEST(VolumeSplitting, Modes) {
  using Volumes = std::vector<std::vector<std::string>>;
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::uintmax_t>> pages;
    int batchsplit;
    bool webtoon;
    Volumes expected;
  };
  // Totals that decide the less obvious cases, against 400 MB: the oversized chapter holds 250 +
  // 250 = 500, so chapter folders are dropped and pages fill as 100 + 250 and 250 + 100. In the
  // halves case 250 + 100 would still fit, but the below half would make 450, so both halves move
  // on together.
  const std::vector<Case> cases = {
      {"pages fill 400 MB volumes in order",
       {{"tav-0001.jpg", 100 * MB},
        {"tav-0002.jpg", 100 * MB},
        {"tav-0003.jpg", 100 * MB},
        {"tav-0004.jpg", 100 * MB},
        {"tav-0005.jpg", 100 * MB},
        {"tav-0006.jpg", 100 * MB},
        {"tav-0007.jpg", 100 * MB},
        {"tav-0008.jpg", 100 * MB},
        {"tav-0009.jpg", 100 * MB}},
       0,
       false,
       {{"tav-0001.jpg", "tav-0002.jpg", "tav-0003.jpg", "tav-0004.jpg"},
        {"tav-0005.jpg", "tav-0006.jpg", "tav-0007.jpg", "tav-0008.jpg"},
        {"tav-0009.jpg"}}},
      {"webtoons use 100 MB volumes",
       {{"tav-0001.jpg", 60 * MB}, {"tav-0002.jpg", 60 * MB}},
       0,
       true,
       {{"tav-0001.jpg"}, {"tav-0002.jpg"}}},
      {"one volume per chapter with batch split 2, whatever the sizes",
       {{"ch-1/tav-0001.jpg", 1 * MB}, {"ch-2/tav-0002.jpg", 1 * MB}, {"ch-3/tav-0003.jpg", MB}},
       2,
       false,
       {{"ch-1/tav-0001.jpg"}, {"ch-2/tav-0002.jpg"}, {"ch-3/tav-0003.jpg"}}},
      {"chapters fill volumes whole",
       {{"ch-1/tav-0001.jpg", 200 * MB},
        {"ch-1/tav-0002.jpg", 100 * MB},
        {"ch-2/tav-0003.jpg", 300 * MB},
        {"ch-3/tav-0004.jpg", 300 * MB}},
       1,
       false,
       {{"ch-1/tav-0001.jpg", "ch-1/tav-0002.jpg"}, {"ch-2/tav-0003.jpg"}, {"ch-3/tav-0004.jpg"}}},
      {"a chapter larger than a volume splits the book by pages",
       {{"ch-1/tav-0001.jpg", 100 * MB},
        {"ch-2/tav-0002.jpg", 250 * MB},
        {"ch-2/tav-0003.jpg", 250 * MB},
        {"ch-3/tav-0004.jpg", 100 * MB}},
       1,
       false,
       {{"tav-0001.jpg", "tav-0002.jpg"}, {"tav-0003.jpg", "tav-0004.jpg"}}},
      {"pages at the top and in chapters are flattened first",
       {{"tav-0001.jpg", 300 * MB}, {"ch-1/tav-0002.jpg", 300 * MB}},
       0,
       false,
       {{"tav-0001.jpg"}, {"tav-0002.jpg"}}},
      {"three levels deep: one volume per top folder even with batch split 1",
       {{"a/x/tav-0001.jpg", 1 * MB}, {"a/y/tav-0002.jpg", 1 * MB}, {"b/x/tav-0003.jpg", MB}},
       1,
       false,
       {{"a/x/tav-0001.jpg", "a/y/tav-0002.jpg"}, {"b/x/tav-0003.jpg"}}},
      {"an above half takes its below half along",
       {{"tav-0001-tav-x.jpg", 250 * MB},
        {"tav-0002-tav-x-above.jpg", 100 * MB},
        {"tav-0002-tav-x-below.jpg", 100 * MB}},
       0,
       false,
       {{"tav-0001-tav-x.jpg"}, {"tav-0002-tav-x-above.jpg", "tav-0002-tav-x-below.jpg"}}},
      {"a first page larger than a volume keeps the first volume",
       {{"tav-0001.jpg", 500 * MB}, {"tav-0002.jpg", 100 * MB}, {"tav-0003.jpg", 100 * MB}},
       0,
       false,
       {{"tav-0001.jpg"}, {"tav-0002.jpg", "tav-0003.jpg"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Book book;
    for (const auto& [name, size] : c.pages) book.page(name, size);
    ConversionContext context;
    context.options.batchsplit = c.batchsplit;
    context.options.webtoon = c.webtoon;
    const auto volumes = chunk_directory(book.work, context);
    // Stops the test here when nothing came back, since front() on an empty vector is undefined.
    ASSERT_FALSE(volumes.empty());
    // The folder passed in is reused as the first volume; only the later ones are new folders,
    // which is why the loop below starts at 1.
    EXPECT_EQ(volumes.front(), book.work);
    for (std::size_t i = 1; i < volumes.size(); ++i) {
      EXPECT_EQ(volumes[i].parent_path(), book.dir.path());
      // With a start position of 0, rfind can only match at the very beginning, so this is a
      // prefix test.
      EXPECT_EQ(volumes[i].filename().string().rfind("TAV-", 0), 0U) << volumes[i];
    }
    EXPECT_EQ(contents(volumes), c.expected);
  }
}

TEST(VolumeSplitting, EmptyPageTreeIsUnsupported) {
  Book book;
  ConversionContext context;
  try {
    (void)chunk_directory(book.work, context);
    FAIL() << "an empty page tree was split";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.kind(), FailureKind::UserWarning);
    EXPECT_STREQ(failure.what(), "Unsupported directory structure.");
  }
}

TEST(VolumeSplitting, NewVolumeIsAnEmptyHeldWorkFolder) {
  testing::TempDir dir;
  ConversionContext context;
  // The page tree comes first in the returned pair and the volume's root second; swapping the
  // names would still compile, as both are used as paths.
  const auto [tree, root] = createNewTome(dir.path(), context);
  EXPECT_EQ(root.parent_path(), dir.path());
  EXPECT_EQ(tree, root / "OEBPS" / "Images");
  EXPECT_TRUE(fs::is_directory(tree));
  EXPECT_TRUE(fs::is_empty(tree));
  ASSERT_EQ(context.held_folders.size(), 1U);
  EXPECT_EQ(context.held_folders.front().path(), root);
}

}  // namespace
}  // namespace pagelark
