/*
 * Checks the steps around a book's conversion: volume titles, the choice of one page size, merging
 * of marked spreads, the JSON side file with spread indices, chapter name clean-up, shrinking of
 * oversized pages and the scan of the finished EPUB. Most of these steps work on files in place,
 * so a test builds a small tree in its own temporary folder, runs one step and reads the folder
 * back. The spread index lists are zero-based page positions, while the file names in the trees
 * count from one.
 */
#include "convert/book_steps.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "core/errors.hpp"
#include "image/codecs.hpp"
#include "image/write_atomically.hpp"
#include "options/check_options.hpp"
#include "options/option_table.hpp"
#include "support/temp_dir.hpp"

namespace pagelark {
namespace {

namespace fs = std::filesystem;
using image::Image;
using image::Mode;

// Only ".png" is written lossless; another extension gives a JPEG of quality 90, so a test picks
// the codec through the file name.
void write_page(const fs::path& path, const Image& page) {
  const std::string ext = path.extension().string();
  image::write_atomically(path,
                          ext == ".png" ? image::encode_png(page) : image::encode_jpeg(page, 90));
}

// Reads in binary mode so that comparisons are exact to the byte. A file that can't be opened
// gives an empty string, not an error.
std::string bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(VolumeTitle, NumbersVolumesWithTwoDigitsBeyondNine) {
  // With a total of one the title stays bare, whatever the volume number is.
  EXPECT_EQ(volume_title("Book", 0, 1), "Book");
  EXPECT_EQ(volume_title("Book", 1, 3), "Book [1/3]");
  EXPECT_EQ(volume_title("Book", 3, 3), "Book [3/3]");
  EXPECT_EQ(volume_title("Book", 9, 9), "Book [9/9]");
  // The padding follows the total, not the volume's own number: volume 1 of 12 is "[01/12]", while
  // volume 9 of 9 above keeps its single digit.
  for (int n = 1; n <= 12; ++n) {
    const std::string number = (n < 10 ? "0" : "") + std::to_string(n);
    EXPECT_EQ(volume_title("Book", n, 12), "Book [" + number + "/12]");
  }
}

TEST(KfxResolution, PicksTheCommonSizeOrTheLargestPortraitOne) {
  using Sizes = std::vector<std::pair<int, int>>;
  // Seven pages of ten are 70 %, over the 60 % mark, so this size wins by frequency.
  Sizes mostly_common(7, {1072, 1448});
  mostly_common.insert(mostly_common.end(), 3, {1072, 700});
  EXPECT_EQ(choose_kfx_resolution(mostly_common), std::make_pair(1072, 1448));

  // No size covers more than 60 %: the largest whose height/width lies in (1.3, 1.7).
  const Sizes mixed = {{1000, 1448}, {1072, 1448}, {1072, 1448}, {900, 1448},
                       {1072, 500},  {1072, 500},  {1072, 1900}};
  // 1072 x 1900 is larger, but 1900/1072 is about 1.77 and falls outside the range, as does
  // 500/1072, about 0.47. Of the three sizes left, all 1448 high, the widest wins.
  EXPECT_EQ(choose_kfx_resolution(mixed), std::make_pair(1072, 1448));

  // Exactly 60 % is not enough.
  const Sizes sixty = {{1000, 1500}, {1000, 1500}, {1000, 1500}, {900, 1300}, {1010, 1500}};
  // 1000 x 1500 holds three pages of five and still loses to the single 1010 x 1500 page, whose
  // ratio of about 1.49 is in range and whose area is larger.
  EXPECT_EQ(choose_kfx_resolution(sixty), std::make_pair(1010, 1500));

  // No portrait size at all: the most frequent size, first met on a tie.
  const Sizes landscape = {{1448, 1000}, {1448, 900}, {1448, 900}, {1448, 1000}, {1448, 800}};
  EXPECT_EQ(choose_kfx_resolution(landscape), std::make_pair(1448, 1000));
}

TEST(KfxResolution, FitsEveryPageOfTheTreeIntoTheScreen) {
  testing::TempDir dir;
  const fs::path tree = dir.path() / "Images";
  fs::create_directories(tree / "chapter");
  write_page(tree / "a.png", Image(200, 300, Mode::L, 255));
  write_page(tree / "b.png", Image(400, 600, Mode::L, 255));
  write_page(tree / "chapter" / "c.png", Image(100, 150, Mode::L, 255));
  // The three pages share the ratio 2:3 (200 x 5, 400 x 2.5 and 100 x 10 all give 1000), so they
  // scale to one and the same size.
  EXPECT_EQ(kfx_page_size(tree, 1000, 1500), std::make_pair(1000, 1500));
}

// Pages of one gray level each, so that where a page landed shows in the merged image.
struct FlatTree {
  testing::TempDir dir;
  // Must stay declared after dir: members are initialised in declaration order, and this path is
  // built from dir.
  fs::path tree = dir.path() / "Images";
  explicit FlatTree(int pages) {
    fs::create_directories(tree);
    for (int i = 0; i < pages; ++i) {
      // Both width and gray level identify a page: index 2 is 120 wide with gray 120, index 3 is
      // 130 wide with gray 160. Keep to six pages at most, since a seventh would need gray 280 and
      // wrap around in eight bits.
      write_page(tree / ("tav-000" + std::to_string(i + 1) + ".png"),
                 Image(100 + 10 * i, 200, Mode::L, static_cast<std::uint8_t>(40 * (i + 1))));
    }
  }
  [[nodiscard]] std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(tree)) {
      out.push_back(entry.path().filename().string());
    }
    // A directory iterator promises no order, and the callers compare the names in sequence.
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST(SpreadMerge, PutsTheFollowingPageOnTheLeft) {
  FlatTree book(4);
  ConversionContext context;
  // Mark 2 joins the pages at indices 2 and 3, tav-0003 and tav-0004; the result takes its name
  // from the first of them and both single files go.
  merge_marked_spreads(book.tree, {2}, context);
  EXPECT_THAT(book.names(),
              ::testing::ElementsAre("tav-0001.png", "tav-0002.png", "tav-0003-merged.png"));
  const Image merged = image::read_image(book.tree / "tav-0003-merged.png");
  EXPECT_EQ(merged.width, 130 + 120);
  EXPECT_EQ(merged.height, 200);
  // The result is RGB although both halves were gray.
  EXPECT_EQ(merged.mode, Mode::RGB);
  EXPECT_EQ(merged.at(5, 100), 160);        // page 4 (index 3) on the left
  EXPECT_EQ(merged.at(130 + 5, 100), 120);  // page 3 (index 2) to its right
}

TEST(SpreadMerge, SkipsMarksWithoutTheirPagePair) {
  FlatTree book(3);
  ConversionContext context;
  // 2 names the last page, 5 and -1 no page at all, 1 overlaps the pair 0/1.
  merge_marked_spreads(book.tree, {0, 1, 2, 5, -1}, context);
  EXPECT_THAT(book.names(), ::testing::ElementsAre("tav-0001-merged.png", "tav-0003.png"));
}

TEST(SpreadSideFile, ReadsTheSpreadIndices) {
  testing::TempDir dir;
  EXPECT_THAT(read_spread_indices(dir.write("a.cbz.json", R"({"spreads": [2, 6]})")),
              ::testing::ElementsAre(2, 6));
  EXPECT_TRUE(read_spread_indices(dir.write("b.cbz.json", R"({"other": 1})")).empty());
  // Cut-off JSON, a list at the top level, a string in place of the list and a fractional index
  // are all refused, whereas a missing "spreads" key above simply means no spreads. The message
  // must carry the file name.
  for (const std::string broken : {"{", "[1, 2]", R"({"spreads": "2"})", R"({"spreads": [1.5]})"}) {
    SCOPED_TRACE(broken);
    try {
      (void)read_spread_indices(dir.write("c.cbz.json", broken));
      ADD_FAILURE() << "accepted";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.kind(), FailureKind::UserWarning);
      EXPECT_THAT(failure.what(), ::testing::HasSubstr("c.cbz.json"));
    }
  }
}

TEST(SpreadSideFile, WritesSortedUniqueIndicesTheReaderTakesBack) {
  testing::TempDir dir;
  const fs::path side = dir.path() / "book.cbz.json";
  struct Case {
    std::vector<int> marked;
    std::string text;
  };
  // The order must be numeric: sorted as text, 10000 would come before 3. An empty list is still
  // written out as a valid file.
  for (const Case& c :
       {Case{{12, 4}, R"({"spreads": [4, 12]})"}, Case{{6, 2, 6}, R"({"spreads": [2, 6]})"},
        Case{{10000, 3}, R"({"spreads": [3, 10000]})"}, Case{{}, R"({"spreads": []})"}}) {
    SCOPED_TRACE(c.text);
    write_spread_indices(side, c.marked);
    EXPECT_EQ(bytes_of(side), c.text);
    std::vector<int> expected = c.marked;
    std::sort(expected.begin(), expected.end());
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    EXPECT_EQ(read_spread_indices(side), expected);
  }
  // Nothing but the side file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(FusionChapters, ShowTheSourceNames) {
  std::map<std::string, std::string> names = {{"a", "fusion_0001_Volume 2"},
                                              {"b", "fusion_0002_Volume 1"},
                                              {"c", "fusion_12_Extra"},
                                              {"d", "Plain fusion_0003_"}};
  // Only the values change, and only where the prefix opens the name: a two-digit number or a
  // prefix further inside leaves the name as it was.
  strip_fusion_prefixes(names);
  EXPECT_EQ(names["a"], "Volume 2");
  EXPECT_EQ(names["b"], "Volume 1");
  EXPECT_EQ(names["c"], "fusion_12_Extra");
  EXPECT_EQ(names["d"], "Plain fusion_0003_");
}

TEST(LightNovel, ShrinksOnlyPagesLargerThanTheScreen) {
  testing::TempDir dir;
  const fs::path tree = dir.path() / "Images";
  fs::create_directories(tree / "text");
  Image colour(3000, 1000, Mode::RGB, 0);
  // Only the red channel is raised, so the page is plainly coloured and a gray result can't be
  // mistaken for an untouched one.
  for (std::size_t i = 0; i < colour.pixels.size(); i += 3) colour.pixels[i] = 200;
  write_page(tree / "big.jpg", colour);
  write_page(tree / "text" / "small.png", Image(100, 100, Mode::RGB, 90));
  const fs::path other = dir.write("Images/text/chapter.xhtml", "<html/>");
  const std::string small_before = bytes_of(tree / "text" / "small.png");

  ConversionOptions raw = default_options();
  raw.profile = "KV";  // 1072 x 1448
  raw.format = "EPUB";
  const ConversionOptions options = checkOptions(raw);
  shrink_light_novel_pages(tree, options);

  const Image big = image::read_image(tree / "big.jpg");
  EXPECT_EQ(big.width, 1072);
  // 3000 x 1000 is limited by its width: 1000 * 1072 / 3000 = 357.3, which gives 357 rows.
  EXPECT_EQ(big.height, 357);
  EXPECT_EQ(big.mode, Mode::L);
  // This page is RGB too, yet stays identical to the byte: the change to gray touches only pages
  // that have to shrink.
  EXPECT_EQ(bytes_of(tree / "text" / "small.png"), small_before);
  EXPECT_EQ(bytes_of(other), "<html/>");

  raw.forcecolor = true;
  // The first run replaced the file with a small gray page, so the large colour page has to be put
  // back before the second run.
  write_page(tree / "big.jpg", colour);
  shrink_light_novel_pages(tree, checkOptions(raw));
  EXPECT_EQ(image::read_image(tree / "big.jpg").mode, Mode::RGB);
}

TEST(OutputEpubScan, DeletesAFailedBookAndStopsWithTheStage) {
  testing::TempDir dir;
  // The end record alone, 4 + 18 = 22 bytes, makes a ZIP archive without entries.
  const fs::path broken =
      dir.write("book.epub", std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  ConversionContext context;
  context.options = checkOptions([] {
    ConversionOptions raw = default_options();
    raw.profile = "KV";
    raw.format = "EPUB";
    return raw;
  }());
  // The prefix is put before the message as it stands, including its trailing space.
  context.job_progress = "[2/5] ";
  try {
    check_output_epub(broken, context);
    ADD_FAILURE() << "a book with errors passed";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.kind(), FailureKind::UserWarning);
    EXPECT_THAT(failure.what(),
                ::testing::StartsWith("[2/5] Output EPUB failed the blank-page safety scan:\n"));
    EXPECT_THAT(failure.what(), ::testing::HasSubstr("The EPUB archive is empty."));
  }
  EXPECT_FALSE(fs::exists(broken));

  const fs::path corpus = testing::corpus_dir();
  // The skip leaves the test at this point, after the failing book has been checked, so without a
  // corpus only the good book goes untested.
  if (corpus.empty()) GTEST_SKIP() << "no corpus beside this checkout";
  const fs::path good = dir.path() / "good.epub";
  // The scan deletes a book that fails, so it is given a copy and never the corpus file.
  fs::copy_file(corpus / "epub/fixed-layout-comics/haruko-jpeg.epub", good);
  check_output_epub(good, context);
  EXPECT_TRUE(fs::exists(good));
}

}  // namespace
}  // namespace pagelark
