/*
 * Checks the steps that turn an unpacked book into numbered pages, on small trees written to a
 * temporary folder. removeNonImages drops what is not a usable page, detectSuboptimalProcessing
 * reads the pages and warns or fails, sanitizeTree renames pages and chapter folders, and
 * flattenTree moves the pages to the top. The steps change the tree in place, so the tests compare
 * the files found afterwards. The last test runs the steps in that order on real sources.
 */
#include "convert/page_tree.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "convert/work_folder.hpp"
#include "core/errors.hpp"
#include "image/codecs.hpp"
#include "options/check_options.hpp"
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
  // Folders do not show up in the result, so tests that expect one to be gone check that
  // separately.
  std::vector<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) out.push_back(fs::relative(entry.path(), root).string());
  }
  // Directory iteration has no fixed order; sorting makes the lists comparable.
  std::sort(out.begin(), out.end());
  return out;
}

// The extension is matched without regard to case, but it is not enough by itself: "._02.png" is
// dropped although it ends in .png. A folder left without pages goes too.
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

TEST(RemoveNonImages, SaysWhichPicturesAreLeftOut) {
  testing::TempDir dir;
  const fs::path images = dir.path() / "OEBPS/Images";
  const auto png = image::encode_png(image::Image(4, 4, image::Mode::L, 9));
  dir.write("OEBPS/Images/01.png", std::string(png.begin(), png.end()));
  dir.write("OEBPS/Images/02.jxl", "j");  // read now: kept
  dir.write("OEBPS/Images/ch/03.bmp", "BM");
  dir.write("OEBPS/Images/ch/04.TIFF", "II*");
  // Real PNG data under a name without an extension: the page is dropped, but it must be reported.
  dir.write("OEBPS/Images/05", std::string(png.begin(), png.end()));  // a page without extension
  dir.write("OEBPS/Images/ComicInfo.xml", "<x/>");
  dir.write("OEBPS/Images/notes.txt", "n");
  dir.write("OEBPS/Images/ch/Thumbs.db", "t");
  std::vector<std::string> left_out;
  // The callback gets paths relative to the image folder. Pictures that are dropped are reported,
  // while metadata, text and thumbnail files go without a word.
  removeNonImages(images,
                  [&](const fs::path& picture) { left_out.push_back(picture.generic_string()); });
  std::sort(left_out.begin(), left_out.end());
  EXPECT_THAT(left_out, ElementsAre("05", "ch/03.bmp", "ch/04.TIFF"));
  EXPECT_THAT(tree(images), ElementsAre("01.png", "02.jxl"));
  EXPECT_THAT(left_out_message("ch/03.bmp"), ::testing::StartsWith("ch/03.bmp is left out:"));
}

TEST(RemoveNonImages, NothingLeftExplainsWhy) {
  testing::TempDir dir;
  dir.write("OEBPS/Images/a.heic", "j");
  dir.write("OEBPS/Images/sub/b.heic", "j");
  try {
    removeNonImages(dir.path() / "OEBPS/Images");
    // Reached when nothing was thrown; without it the test would pass with no check made.
    ADD_FAILURE() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.kind(), FailureKind::General);
    // The first cause names the extension that was found, and once only, although two .heic files
    // were there.
    EXPECT_EQ(std::string(failure.what()),
              "No images detected.\n\nPossible causes:\n\n"
              "1) Unsupported page image such as .heic. Save it as PNG or JPG first.\n"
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
  // Pages at the top come before those in folders, and the count runs on from one folder to the
  // next: 1, 2, 10 become 0001 to 0003, then a/y.png is 0004 and b/x.png 0005. Extensions become
  // lower case.
  EXPECT_THAT(tree(root), ElementsAre("a/tav-0004.png", "b/tav-0005.png", "tav-0001.jpg",
                                      "tav-0002.jpg", "tav-0003.jpg"));
  EXPECT_EQ(result.cover, root / "tav-0001.jpg");
  // The names alone can't show which page got which number, so the contents are read back. Sorted
  // as plain text, "10" would come before "2" and the third page would hold "top2".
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
  // A page overwritten during renaming would leave its letter out, or another one in twice; a
  // multiset shows both.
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
  // The third argument replaces "tav" as the start of the page names.
  const auto result = sanitizeTree(root, with_format("EPUB"), "fusion");
  // Chapter 2 comes before Chapter 10 in natural order, so its page gets number 1 and becomes the
  // cover.
  EXPECT_EQ(result.cover, root / "chapter-0002/fusion-0001.jpg");
  // chapter_names is keyed by the new folder name and holds the former one, which keeps the
  // original titles available after renaming.
  EXPECT_EQ(result.chapter_names.at("chapter-0002"), "Chapter 2");
  EXPECT_EQ(result.chapter_names.at("chapter-0010"), "Chapter 10");
}

// EPUB names are put in lower case with hyphens, while CBZ names keep their case and spaces; both
// pad numbers to four digits. In "Vol 1 Ch 5 Part 3" the first two numbers are padded and the
// third is not. "extra" and "Extra!" both reduce to "extra", so one gets an "A" added, and a name
// with no usable characters becomes "chapter".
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
    // Folders whose name did not change, such as "a", have an entry too.
    EXPECT_EQ(result.chapter_names.size(), c.folders.size());
    for (const auto& [renamed, former] : result.chapter_names) {
      EXPECT_NE(std::find(c.folders.begin(), c.folders.end(), former), c.folders.end());
    }
  }
  const ConversionOptions epub = with_format("EPUB");
  EXPECT_EQ(chapter_folder_name("Vol 1 Ch 5 Part 3", epub, false), "vol-0001-ch-0005-part-3");
  // Padding never cuts a number short: 12345 keeps its five digits, and 000123456 loses its
  // leading zeros.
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

  // The top already holds a tav-0001.jpg from the first half, so this page has nowhere to go.
  // Flattening relies on page names being unique across the whole tree, which the running count of
  // sanitizeTree provides.
  dir.write("Images/c2/tav-0001.jpg", "");
  EXPECT_THROW(flattenTree(root), Failure);
  // The page that collides must stay where it was and not be lost.
  EXPECT_TRUE(fs::exists(root / "c2/tav-0001.jpg"));
}

// The smaller of the two scale factors wins. For 300x900 in 1072x1448 the height limits: 1448 /
// 900 is about 1.609, and 300 times that is 482.67, so 483. Pages smaller than the box are
// enlarged, as 536x724 shows.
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
  // A zero side in the page or in the box has no scale factor and is refused.
  EXPECT_THROW((void)get_contain_resolution(0, 10, {10, 10}), Failure);
  EXPECT_THROW((void)get_contain_resolution(10, 10, {0, 10}), Failure);
}

}  // namespace
}  // namespace pagelark

namespace pagelark {
namespace {

// Records the text of each message in order, blank ones included, which is why the expected lists
// below end with an empty string.
class Messages : public ProgressSink {
 public:
  void progressBarTick(const std::string&) override {}
  void addMessage(const std::string& text, const std::string&, bool) override {
    lines.push_back(text);
  }
  [[nodiscard]] bool conversionAlive() const override { return true; }
  std::vector<std::string> lines;
};

// A real PNG of one flat gray, since the survey needs a readable image and cares about its size,
// not its content.
std::string png_of(int width, int height) {
  const auto data = image::encode_png(image::Image(width, height, image::Mode::L, 128));
  return {data.begin(), data.end()};
}

// One tree of pages with its settings and the exact messages expected, in order; an empty list
// means the survey must stay silent.
struct SurveyCase {
  const char* what;
  std::vector<std::pair<std::string, std::string>> pages;  // name in the tree, content
  const char* profile;
  bool upscale;
  std::vector<std::string> messages;
};

TEST(DetectSuboptimalProcessing, WarnsAboutDoubleConversionAndSmallPages) {
  const std::string small = png_of(500, 700);
  const std::string full = png_of(1072, 1448);
  const std::vector<std::string> converted = {
      "These source files appear to have been converted already. Converting twice can reduce "
      "quality.",
      ""};
  const std::vector<std::string> too_small = {
      "More than 25% of images are smaller than target device resolution.",
      "Consider enabling stretching or upscaling to improve readability.", ""};
  // The limit for small pages is more than 25%: one of two warns, one of four does not. A page
  // counts as small when both sides fall short, so 500x1500 passes on a 1072x1448 screen because
  // of its height. The strips are listed with b.png first, but the message must name a.png, the
  // first in page order.
  const SurveyCase cases[] = {
      {"ordinary pages", {{"a.png", full}, {"b.png", full}}, "KV", false, {}},
      {"already converted", {{"tav-0001-tav-x.png", full}}, "KV", false, converted},
      {"half the pages small", {{"a.png", small}, {"b.png", full}}, "KV", false, too_small},
      {"a quarter small",
       {{"a.png", small}, {"b.png", full}, {"c.png", full}, {"d.png", full}},
       "KV",
       false,
       {}},
      {"small but upscaled", {{"a.png", small}}, "KV", true, {}},
      {"small on a Scribe", {{"a.png", small}}, "KS", false, {}},
      {"only narrower, not lower", {{"a.png", png_of(500, 1500)}}, "KV", false, {}},
      {"long strips",
       {{"b.png", png_of(600, 6000)}, {"a.png", png_of(600, 6000)}, {"c.png", full}},
       "KV",
       false,
       {"Pages much taller than the screen would be shrunk to thin slivers (2 pages, the first "
        "is /books/Vol 1.cbz/a.png).",
        "For a webtoon or another long strip, convert with --webtoon.", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    for (const auto& [name, content] : c.pages) dir.write("W/OEBPS/Images/" + name, content);
    ConversionContext context;
    context.options = default_options();
    context.options.profile = c.profile;
    context.options.upscale = c.upscale;
    // The options are checked after the profile and upscale are set, so that the result reflects
    // both.
    context.options = checkOptions(context.options);
    Messages sink;
    // The context holds a plain pointer, so the sink must stay alive during the call below.
    context.qtgui = &sink;
    detectSuboptimalProcessing(dir.path() / "W/OEBPS/Images", "/books/Vol 1.cbz", context);
    EXPECT_EQ(sink.lines, c.messages);
    // Warnings leave the work folder in place, unlike the failures in the next test.
    EXPECT_TRUE(fs::exists(dir.path() / "W"));
  }
}

TEST(DetectSuboptimalProcessing, BrokenPagesFailNamingTheirPlaceInTheSource) {
  struct Case {
    const char* content;
    const char* message;
  };
  // An empty file gives the bare sentence, while unreadable content adds "Error: " and a reason.
  // The reason's wording is left open by comparing just the start.
  const Case cases[] = {
      {"", "Image file /books/Vol 1.cbz/ch 1/p.png is corrupted."},
      {"garbage", "Image file /books/Vol 1.cbz/ch 1/p.png is corrupted. Error: "},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    dir.write("W/OEBPS/Images/ch 1/p.png", c.content);
    dir.write("W/OEBPS/Images/fine.png", png_of(1072, 1448));
    // Broken too, but met after the deeper page: the headers are read side by side, and the
    // first failure in the walk's order is the one reported.
    dir.write("W/OEBPS/Images/later.png", "garbage");
    ConversionContext context;
    context.options = checkOptions(default_options());
    try {
      // The source path is passed along so that the message can point into the user's book instead
      // of the temporary work folder.
      detectSuboptimalProcessing(dir.path() / "W/OEBPS/Images", "/books/Vol 1.cbz", context);
      ADD_FAILURE() << "no failure";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.kind(), FailureKind::General);
      EXPECT_THAT(failure.what(), ::testing::StartsWith(c.message));
    }
    EXPECT_FALSE(fs::exists(dir.path() / "W"));  // the work folder goes with the failure
  }
}

// Real sources through the whole normalisation: pages only, numbered in reading order.
TEST(PageTree, CorpusSourcesBecomeNumberedPageTrees) {
  const auto corpus = testing::corpus_dir();
  if (corpus.empty()) GTEST_SKIP() << "the shared corpus is not next to this checkout";
  struct Case {
    const char* source;
    std::size_t pages;
  };
  // A count of 0 means that the number of pages is not checked, only that there are some.
  const Case cases[] = {
      {"archives/captain-science_comicbox/Captain Science #001.cbz", 5},
      {"archives/captain-science_comicbox/Captain Science #001.cb7", 5},
      {"archives/captain-science_comicbox/Captain Science #001-cix.cbt", 5},
      {"epub/fixed-layout-comics/haruko-html-jpeg.epub", 12},
      {"epub/fixed-layout-comics/page-blanche.epub", 9},
      {"pages/colour-bd_page-blanche", 0},  // a folder of pages: every file is a page
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    testing::TempDir dir;
    ConversionContext context;
    context.options = checkOptions(default_options());
    const fs::path work = getWorkFolder((corpus / c.source).string(), context, dir.path() / "work");
    // getWorkFolder may return the folder it was given, with the pages directly inside, or another
    // one that keeps them under OEBPS/Images.
    const fs::path images = work == dir.path() / "work" ? work : work / "OEBPS/Images";
    removeNonImages(images);
    // The survey has to run before sanitizeTree, because its messages name pages by their place in
    // the source, and renaming would lose that.
    detectSuboptimalProcessing(images, (corpus / c.source).string(), context);
    const auto result = sanitizeTree(images, context.options);
    // Flattening comes after numbering: pages from different chapters may share a name until then,
    // and would collide at the top.
    flattenTree(images);
    const auto pages = tree(images);
    if (c.pages != 0) {
      ASSERT_EQ(pages.size(), c.pages);
    }
    ASSERT_FALSE(pages.empty());
    // The cover path was set before flattening and may point into a chapter folder that is gone,
    // so just the file name is compared.
    EXPECT_EQ(result.cover.filename().string(), pages.front());
    for (std::size_t i = 0; i < pages.size(); ++i) {
      // Builds the four-digit number by hand: page 9 gives "000" and "9", page 10 gives "00" and
      // "10". This holds up to 99 pages, enough for these sources.
      EXPECT_TRUE(pages[i].starts_with("tav-" + std::string(i + 1 < 10 ? "000" : "00") +
                                       std::to_string(i + 1)))
          << pages[i];
    }
    for (auto& held : context.held_folders) held.remove();
  }
}

}  // namespace
}  // namespace pagelark
