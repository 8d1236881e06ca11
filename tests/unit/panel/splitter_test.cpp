#include "panel/splitter.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "core/errors.hpp"
#include "image/codecs.hpp"
#include "panel/layout.hpp"
#include "support/archive_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace pagelark::panel {
namespace {

namespace fs = std::filesystem;
using image::Image;
using image::Mode;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

void write_png(const fs::path& path, const Image& picture) {
  fs::create_directories(path.parent_path());
  const auto bytes = image::encode_png(picture);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// A white strip with black panels spanning columns 100 to 700, one per row range.
Image strip(int width, int height, const std::vector<Panel>& panels, std::uint8_t fill = 0) {
  Image picture(width, height, Mode::RGB, 255);
  for (const Panel& p : panels) {
    for (int y = p.top; y < p.bottom; ++y) {
      std::fill(picture.row(y) + 100 * 3, picture.row(y) + (width - 100) * 3, fill);
    }
  }
  return picture;
}

std::vector<std::pair<int, int>> sizes_of(const fs::path& folder,
                                          const std::vector<std::string>& names) {
  std::vector<std::pair<int, int>> sizes;
  for (const auto& name : names) {
    const Image page = image::read_image(folder / name);
    sizes.emplace_back(page.width, page.height);
  }
  return sizes;
}

PanelOptions screen(int width, int height) {
  PanelOptions options;
  options.width = width;
  options.height = height;
  return options;
}

// Records what the splitter tells a front end, and asks it to stop when told to.
class RecordingSink : public ProgressSink {
 public:
  explicit RecordingSink(bool alive) : alive_(alive) {}
  void progressBarTick(const std::string& text) override { ticks.push_back(text); }
  void addMessage(const std::string&, const std::string&, bool) override {}
  [[nodiscard]] bool conversionAlive() const override { return alive_; }
  std::vector<std::string> ticks;

 private:
  bool alive_;
};

TEST(PanelSplitter, ShortImagesStayUntouched) {
  testing::TempDir dir;
  write_png(dir.path() / "page.png", strip(800, 1200, {{100, 1100}}));
  const auto before = image::read_file(dir.path() / "page.png");
  EXPECT_FALSE(splitImage({dir.path(), "page.png", screen(1072, 1448)}));
  EXPECT_EQ(image::read_file(dir.path() / "page.png"), before);
}

TEST(PanelSplitter, CutsAStripIntoNumberedPagesAtItsGaps) {
  testing::TempDir dir;
  // Panel rows carry their edges on the white rows around them, so each panel is found one step
  // above its top; the tall one is cut in two pieces of P = 1080.
  const Image picture =
      strip(800, 3600, {{50, 450}, {510, 810}, {870, 1070}, {1130, 3130}, {3190, 3490}});
  write_png(dir.path() / "ch01.png", picture);
  PanelOptions options = screen(1072, 1448);
  options.debug = true;
  const auto failure = splitImage({dir.path(), "ch01.png", options});
  ASSERT_FALSE(failure) << failure->message;

  EXPECT_THAT(testing::files_below(dir.path()),
              ElementsAre("ch01-0001.png", "ch01-0002.png", "ch01-0003.png", "ch01-0004.png",
                          "ch01-debug.png"));
  EXPECT_THAT(sizes_of(dir.path(), {"ch01-0001.png", "ch01-0002.png", "ch01-0003.png",
                                    "ch01-0004.png", "ch01-debug.png"}),
              ElementsAre(std::pair{800, 945}, std::pair{800, 1080}, std::pair{800, 1080},
                          std::pair{800, 325}, std::pair{800, 3600}));
  // The first page starts in the gap above the first panel and holds all three small panels.
  const Image first = image::read_image(dir.path() / "ch01-0001.png");
  EXPECT_EQ(first.at(400, 0), 255);
  EXPECT_EQ(first.at(400, 20), 0);
  EXPECT_EQ(first.at(400, 944), 255);
  // The two halves of the tall panel overlap: both are solid panel in the middle.
  const Image second = image::read_image(dir.path() / "ch01-0002.png");
  EXPECT_EQ(second.at(400, 1079), 0);
}

TEST(PanelSplitter, BlankStripsYieldNoPageAndGo) {
  testing::TempDir dir;
  write_png(dir.path() / "blank.png", Image(800, 3000, Mode::RGB, 255));
  EXPECT_FALSE(splitImage({dir.path(), "blank.png", screen(1072, 1448)}));
  EXPECT_TRUE(testing::files_below(dir.path()).empty());
}

TEST(PanelSplitter, NarrowAndOddInputsFinishWithoutLosingPages) {
  struct Case {
    const char* what;
    Image picture;
    PanelOptions options;
    std::size_t pages;
  };
  // 60 pixels wide: the scan still moves; P = 81 rows.
  Image narrow(60, 2000, Mode::RGB, 255);
  for (int y = 100; y < 150; ++y) narrow.row(y)[30 * 3] = 0;
  const Case cases[] = {
      {"narrow strip", narrow, screen(1072, 1448), 1},
      // Pages would all be scraps of a few rows: the image is left as it is.
      {"tiny pages", strip(800, 3000, {{100, 2000}}), screen(1072, 10), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    write_png(dir.path() / "s.png", c.picture);
    const auto failure = splitImage({dir.path(), "s.png", c.options});
    ASSERT_FALSE(failure) << failure->message;
    const auto files = testing::files_below(dir.path());
    if (c.pages == 0) {
      EXPECT_THAT(files, ElementsAre("s.png"));
    } else {
      EXPECT_EQ(files.size(), c.pages);
      EXPECT_EQ(std::count(files.begin(), files.end(), "s.png"), 0);
    }
  }
}

TEST(PanelSplitter, NeverOverwritesAnotherFile) {
  testing::TempDir dir;
  write_png(dir.path() / "a.png", strip(800, 3000, {{100, 900}, {1000, 2900}}));
  write_png(dir.path() / "a-0001.png", Image(800, 600, Mode::RGB, 77));
  const auto failure = splitImage({dir.path(), "a.png", screen(1072, 1448)});
  ASSERT_TRUE(failure);
  EXPECT_THAT(failure->message, HasSubstr("a-0001.png: a file of that name already exists"));
  // Both files are as they were, and no half of the split is left behind.
  EXPECT_THAT(testing::files_below(dir.path()), ElementsAre("a-0001.png", "a.png"));
  EXPECT_EQ(image::read_image(dir.path() / "a-0001.png").at(0, 0), 77);
}

TEST(PanelSplitter, MergeScalesOtherWidthsToTheCommonOne) {
  testing::TempDir dir;
  const fs::path chapter = dir.path() / "ch1";
  write_png(chapter / "p1.jpg.png", Image(800, 1000, Mode::RGB, 10));
  write_png(chapter / "p2.png", Image(800, 1000, Mode::RGB, 20));
  // The narrow page comes last: scaled up to 800 x 1000, its bottom must not be cut off.
  write_png(chapter / "p10.png", Image(720, 900, Mode::RGB, 200));
  write_png(chapter / "sub" / "deeper.png", Image(10, 10, Mode::RGB, 0));
  ASSERT_FALSE(mergeDirectory({chapter}));

  EXPECT_THAT(testing::files_below(chapter), ElementsAre("p1.jpg.png", "sub/deeper.png"));
  const Image merged = image::read_image(chapter / "p1.jpg.png");
  EXPECT_EQ(merged.width, 800);
  EXPECT_EQ(merged.height, 3000);
  EXPECT_EQ(merged.at(400, 500), 10);
  EXPECT_EQ(merged.at(400, 1500), 20);
  EXPECT_NEAR(merged.at(400, 2999), 200, 2);
  EXPECT_NEAR(merged.at(0, 2500), 200, 2);
}

TEST(PanelSplitter, MergeRefusesStripsTooTallAndKeepsTheSources) {
  testing::TempDir dir;
  write_png(dir.path() / "a.png", Image(1, 262145, Mode::L, 0));
  write_png(dir.path() / "b.png", Image(1, 262145, Mode::L, 0));
  const auto failure = mergeDirectory({dir.path()});
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->message,
            "Image too tall at 524290 pixels. 1 pixels wide. Try using separate chapter folders "
            "or file fusion.");
  EXPECT_THAT(testing::files_below(dir.path()), ElementsAre("a.png", "b.png"));
}

TEST(PanelSplitter, DirectoryRunMergesEveryFolderThenSplits) {
  testing::TempDir dir;
  const fs::path book = dir.path() / "book";
  write_png(book / "ch1" / "001.png", strip(800, 1000, {{100, 900}}));
  write_png(book / "ch1" / "002.png", strip(800, 1000, {{100, 900}}));
  write_png(book / "ch2" / "001.png", strip(800, 500, {{100, 400}}));
  RecordingSink sink(true);
  ConversionContext context;
  context.qtgui = &sink;
  context.job_progress = "[1/2] ";
  PanelOptions options = screen(1072, 1448);
  options.merge = true;
  split_directory(book, options, context);

  // ch1 became a 2000-row strip cut in two pages; ch2 is shorter than the screen.
  EXPECT_THAT(testing::files_below(book),
              ElementsAre("ch1/001-0001.png", "ch1/001-0002.png", "ch2/001.png"));
  // Merge: book, ch1, ch2; split: two files plus the tick at once.
  EXPECT_THAT(sink.ticks, ElementsAre("[1/2] Combining images", "3", "tick", "tick", "tick",
                                      "[1/2] Splitting images", "3", "tick", "tick", "tick"));
}

TEST(PanelSplitter, DirectoryRunStopsOnFailureRequestOrEmptiness) {
  struct Case {
    const char* what;
    bool alive;
    bool broken_file;
    bool empty;
    std::string message;
  };
  const Case cases[] = {
      {"worker failure", true, true, false, "One of workers crashed. Cause: "},
      {"stop request", false, false, false, "Conversion interrupted."},
      {"stop request wins over failure", false, true, false, "Conversion interrupted."},
      {"nothing to do", true, false, true, "C2P: Source directory is empty."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    fs::create_directories(dir.path() / "book" / "empty");
    if (!c.empty) write_png(dir.path() / "book" / "a.png", strip(800, 3000, {{100, 2900}}));
    if (c.broken_file) dir.write("book/b.png", "not an image");
    RecordingSink sink(c.alive);
    ConversionContext context;
    context.qtgui = &sink;
    try {
      split_directory(dir.path() / "book", screen(1072, 1448), context);
      ADD_FAILURE() << "no failure";
    } catch (const Failure& failure) {
      EXPECT_THAT(failure.what(), StartsWith(c.message));
      if (c.broken_file && c.alive) {
        EXPECT_THAT(failure.trace(), HasSubstr("b.png"));
      }
    }
    // The user's directory stays where it was; nothing is deleted on the way out.
    EXPECT_TRUE(fs::is_directory(dir.path() / "book"));
    if (c.broken_file) {
      EXPECT_TRUE(fs::exists(dir.path() / "book" / "b.png"));
    }
  }
}

TEST(PanelSplitter, CommandLineChecksItsInputs) {
  testing::TempDir dir;
  const std::string file = dir.write("file.png", "x").string();
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"-x", "1072", dir.path().string()}, "Target height is not set."},
      {{"-y", "-5", "-x", "1072", dir.path().string()}, "Target height is not set."},
      {{"-y", "1448", dir.path().string()}, "Target width is not set."},
      {{"-y", "1448", "-x", "1072", file}, "Provided input is not a directory."},
      {{"-y", "1448", "-x", "1072", (dir.path() / "missing").string()},
       "Provided input is not a directory."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      (void)main(c.args, "", nullptr);
      ADD_FAILURE() << "accepted";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.kind(), FailureKind::UserWarning);
      EXPECT_EQ(std::string(failure.what()), c.message);
    }
  }
  EXPECT_EQ(main({}, "", nullptr), 1);
  EXPECT_EQ(main({"-y", "1448"}, "", nullptr), 1);
  EXPECT_EQ(main({"-h"}, "", nullptr), 0);
}

TEST(PanelSplitter, WithoutInPlaceTheSourceStaysAndACopyIsCut) {
  testing::TempDir dir;
  const fs::path book = dir.path() / "book";
  write_png(book / "s.png", strip(800, 3000, {{100, 900}, {1000, 2900}}));
  const auto before = image::read_file(book / "s.png");
  fs::create_directories(dir.path() / "book-panels");  // taken: the next free name is used

  EXPECT_EQ(main({"-y", "1448", "-x", "1072", book.string() + "/"}, "", nullptr), 0);
  EXPECT_THAT(testing::files_below(book), ElementsAre("s.png"));
  EXPECT_EQ(image::read_file(book / "s.png"), before);
  EXPECT_THAT(testing::files_below(dir.path() / "book-panels-2"),
              ElementsAre("s-0001.png", "s-0002.png", "s-0003.png"));
  // Nothing else is left beside the source.
  std::vector<std::string> beside;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    beside.push_back(entry.path().filename().string());
  }
  std::sort(beside.begin(), beside.end());
  EXPECT_THAT(beside, ElementsAre("book", "book-panels", "book-panels-2"));

  // A failed copy run leaves no copy behind.
  dir.write("book/broken.png", "not an image");
  try {
    (void)main({"-y", "1448", "-x", "1072", book.string()}, "", nullptr);
    ADD_FAILURE() << "no failure";
  } catch (const Failure& failure) {
    // Named as the user's page, never by the temporary copy's path.
    const std::string said = std::string(failure.what()) + "\n" + failure.trace();
    EXPECT_THAT(said, HasSubstr((book / "broken.png").string()));
    EXPECT_THAT(said, ::testing::Not(HasSubstr("TAV-c2p-")));
  }
  EXPECT_FALSE(fs::exists(dir.path() / "book-panels-3"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3);
}

// Gray spread (highest minus lowest) of one row between the strip margins.
int row_spread(const Image& rgb, int y) {
  const Image gray = image::convert(image::crop(rgb, {0, y, rgb.width, y + 1}), Mode::L);
  const int margin = rgb.width / 20;
  const auto* row = gray.row(0);
  const auto [low, high] = std::minmax_element(row + margin, row + gray.width - margin);
  return *high - *low;
}

TEST(PanelSplitter, RealWebtoonIsCutInGapsAndInOrder) {
  const auto corpus = testing::corpus_dir();
  if (corpus.empty()) GTEST_SKIP() << "the shared corpus is not next to this checkout";
  testing::TempDir dir;
  const fs::path book = dir.path() / "tori";
  fs::copy(corpus / "webtoon" / "tori-no-me_vertical-scroll-manga", book);
  ASSERT_FALSE(mergeDirectory({book}));
  ASSERT_THAT(testing::files_below(book), ElementsAre("000.png"));
  const Image merged = image::read_image(book / "000.png");
  ASSERT_EQ(merged.width, 850);
  const int P = page_height(850, 1072, 1448);

  const auto failure = splitImage({book, "000.png", screen(1072, 1448)});
  ASSERT_FALSE(failure) << failure->message;
  const auto pages = testing::files_below(book);
  ASSERT_GE(pages.size(), 25U);
  int from = 0;
  for (const auto& name : pages) {
    SCOPED_TRACE(name);
    const Image page = image::read_image(book / name);
    ASSERT_EQ(page.width, 850);
    EXPECT_LE(page.height, P * 3 / 2);
    // Pages follow the strip's order: the first row of picture on each page (gap rows alone
    // would match anywhere) is found in the strip after that of the page before.
    int first = 0;
    while (first < page.height && row_spread(page, first) <= 8) ++first;
    if (first < page.height) {
      int at = from;
      while (at < merged.height &&
             std::memcmp(merged.row(at), page.row(first), page.stride()) != 0) {
        ++at;
      }
      ASSERT_LT(at, merged.height) << "page not found in order";
      from = at + 1;
    }
    // Pages of whole panels begin and end in a gap, never inside a picture; only the pieces of a
    // panel taller than 1.5 P (exactly P rows) cut through one.
    if (page.height != P) {
      EXPECT_LE(row_spread(page, 0), 8);
      EXPECT_LE(row_spread(page, page.height - 1), 8);
    }
  }
}

}  // namespace
}  // namespace pagelark::panel
