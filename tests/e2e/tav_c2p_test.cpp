// Whole runs of the tav-c2p executable; page sizes are read back with file(1).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "core/subprocess.hpp"
#include "image/codecs.hpp"
#include "support/archive_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "support/terminal.hpp"

namespace pagelark {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Each test starts the real executable through run_c2p and judges it by exit status, printed text
// and the files it leaves behind. Input strips are either drawn by write_strip, with black panels
// on white at known rows, or copied from the shared corpus, so expected page heights can be worked
// out by hand. The tests work in temporary folders because -i makes the program replace its input.
// png_size then measures the pages with a separate tool, which keeps the project's own PNG decoder
// out of the verdict.
ProcessResult run_c2p(std::vector<std::string> args) {
  args.insert(args.begin(), TAV_C2P_PATH);
  return subprocess_run(args);
}

// (width, height) of a PNG as file(1) reports it.
std::pair<int, int> png_size(const fs::path& path) {
  // With -b the file name is left out of the output, so a path cannot be mistaken for part of the
  // description.
  const auto result = subprocess_run({"file", "-b", path.string()});
  // "PNG image data, 850 x 1448, 8-bit grayscale, non-interlaced"
  const std::string marker = "PNG image data, ";
  const auto at = result.output.find(marker);
  int width = 0;
  int height = 0;
  // The npos test has to come first, since the offset is used to index into the output. Both
  // numbers must be read, so a half-matched size counts as a failure too.
  if (at == std::string::npos ||
      std::sscanf(result.output.c_str() + at + marker.size(), "%d x %d", &width, &height) != 2) {
    // ADD_FAILURE is used because the ASSERT macros need a function returning void. The test goes
    // on with {0, 0}, which matches no size expected here.
    ADD_FAILURE() << path << ": " << result.output;
    return {0, 0};
  }
  return {width, height};
}

// Draws a white RGB strip with one black block for each [top, bottom) pair of rows and saves it as
// PNG. The width must be at least 200, as 100 columns stay white on either side.
void write_strip(const fs::path& path, int width, int height,
                 const std::vector<std::pair<int, int>>& panels) {
  image::Image picture(width, height, image::Mode::RGB, 255);
  for (const auto& [top, bottom] : panels) {
    for (int y = top; y < bottom; ++y) {
      // Offsets are in bytes, three to a pixel: at width 800 this blackens bytes 300 to 2099,
      // which are columns 100 to 699.
      std::fill(picture.row(y) + 100 * 3, picture.row(y) + (width - 100) * 3, 0);
    }
  }
  fs::create_directories(path.parent_path());
  const auto bytes = image::encode_png(picture);
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the executable opens the file.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

TEST(TavC2p, WithoutArgumentsPrintsBannerAndHelpAndExits1) {
  const auto result = run_c2p({});
  EXPECT_EQ(result.returncode, 1);
  EXPECT_THAT(result.output, StartsWith("comic2panel v11.0.1\n"));
  EXPECT_THAT(result.output, HasSubstr("usage: tav-c2p [options] [input]"));
  for (const char* text :
       {"MANDATORY:", "MAIN:", "OTHER:", "-y HEIGHT, --height HEIGHT", "-i, --in-place",
        "Combine every directory into a single image", "Create debug file for every split image",
        "Show this help message and exit"}) {
    EXPECT_THAT(result.output, HasSubstr(text));
  }
  // Asking for help is a success, whereas the same help shown for want of arguments exits with 1.
  EXPECT_EQ(run_c2p({"--help"}).returncode, 0);
}

TEST(TavC2p, FailuresExitWithStatus1AndTheirMessage) {
  testing::TempDir dir;
  dir.write("file.txt", "x");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  // Each case breaks one thing: a missing height, a missing width, a file given as the folder, and
  // a folder holding only a text file. The last one is a value that does not parse, which exits
  // with 2 instead of 1.
  const Case cases[] = {
      {{"-x", "1072", dir.path().string()}, 1, "Target height is not set."},
      {{"-y", "1448", dir.path().string()}, 1, "Target width is not set."},
      {{"-y", "1448", "-x", "1072", (dir.path() / "file.txt").string()},
       1,
       "Provided input is not a directory."},
      {{"-y", "1448", "-x", "1072", "-i", dir.path().string()},
       1,
       "One of workers crashed. Cause: "},
      {{"-y", "tall", dir.path().string()}, 2, "tav-c2p: error: argument -y/--height"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const auto result = run_c2p(c.args);
    EXPECT_EQ(result.returncode, c.status);
    EXPECT_THAT(result.output, HasSubstr(c.message));
  }
  // The -i case ran on this folder and failed, and a failed run must not remove the source.
  // Deleting the file afterwards gives the empty folder for the next check.
  EXPECT_TRUE(fs::exists(dir.path() / "file.txt"));
  fs::remove(dir.path() / "file.txt");
  const auto empty = run_c2p({"-y", "1448", "-x", "1072", "-i", dir.path().string()});
  EXPECT_EQ(empty.returncode, 1);
  EXPECT_THAT(empty.output, HasSubstr("C2P: Source directory is empty."));
}

TEST(TavC2p, CutsEveryDirectoryInPlace) {
  testing::TempDir dir;
  const fs::path book = dir.path() / "book";
  // At this width a page is 1448 / 1072 x 800 = 1080 rows. The first three panels fit on one page
  // together, while the last has 2000 rows and must be cut.
  write_strip(book / "ch01.png", 800, 3600, {{50, 450}, {510, 810}, {870, 1070}, {1130, 3130}});
  write_strip(book / "extra" / "b.png", 800, 1000, {{100, 900}});
  const auto result =
      run_c2p({"-y", "1448", "-x", "1072", "-i", "-d", book.string(), (book / "extra").string()});
  ASSERT_EQ(result.returncode, 0) << result.output;
  EXPECT_THAT(result.output, HasSubstr("Splitting images...\n"));
  EXPECT_THAT(result.output, Not(HasSubstr("Merging images")));
  // ch01.png is replaced by its pages and the debug picture. b.png has 1000 rows, less than one
  // page, and keeps its name.
  EXPECT_THAT(testing::files_below(book),
              ElementsAre("ch01-0001.png", "ch01-0002.png", "ch01-0003.png", "ch01-debug.png",
                          "extra/b.png"));
  // The panels on this page span rows 50 to 1070, which is 1020 rows, so a height of 945 shows
  // that gutter rows were taken out.
  EXPECT_EQ(png_size(book / "ch01-0001.png"), std::pair(800, 945));
  EXPECT_EQ(png_size(book / "ch01-0002.png"), std::pair(800, 1080));
  EXPECT_EQ(png_size(book / "ch01-debug.png"), std::pair(800, 3600));
}

TEST(TavC2p, OnATerminalTheSplittingIsOneLineRewrittenInPlace) {
  testing::TempDir dir;
  const fs::path book = dir.path() / "book";
  write_strip(book / "a.png", 800, 3000, {{50, 450}, {510, 1400}, {1500, 2900}});
  write_strip(book / "b.png", 800, 1000, {{100, 900}});
  const auto run =
      testing::run_in_terminal({TAV_C2P_PATH, "-y", "1448", "-x", "1072", "-i", book.string()});
  ASSERT_EQ(run.status, 0) << run.output;
  const auto lines = testing::lines_of(run.output);
  const auto splitting = std::find(lines.begin(), lines.end(), "Splitting images...");
  ASSERT_NE(splitting, lines.end()) << run.output;
  // Checked before the dereference below, as the heading could be the last line printed.
  ASSERT_NE(splitting + 1, lines.end()) << run.output;
  // Two pages plus the opening tick; the line ends once the run is over.
  const std::string& live = *(splitting + 1);
  EXPECT_THAT(live, StartsWith("\r\x1b[KSplitting images: 0/3"));
  // Every redraw begins with the same carriage return and erase sequence, so the last occurrence
  // marks the final state of the line.
  EXPECT_THAT(live.substr(live.rfind("\r\x1b[K")), StartsWith("\r\x1b[KSplitting images: 3/3, "));
  // Equal counts mean that no escape sequence appears outside the live line.
  EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\x1b'),
            std::count(live.begin(), live.end(), '\x1b'));
}

TEST(TavC2p, MergesAndCutsTheRealWebtoonOnACopy) {
  const auto corpus = testing::corpus_dir();
  if (corpus.empty()) GTEST_SKIP() << "the shared corpus is not next to this checkout";
  const fs::path source = corpus / "webtoon" / "tori-no-me_vertical-scroll-manga";
  testing::TempDir dir;
  const fs::path book = dir.path() / "tori";
  fs::copy(source, book);
  const auto result = run_c2p({"-y", "1448", "-x", "1072", "-m", book.string()});
  ASSERT_EQ(result.returncode, 0) << result.output;
  EXPECT_THAT(result.output, HasSubstr("Merging images...\nSplitting images...\n"));

  // Without -i the source stays as it was and the pages go into a copy beside it.
  EXPECT_EQ(testing::files_below(book), testing::files_below(source));
  const auto pages = testing::files_below(dir.path() / "tori-panels");
  ASSERT_GE(pages.size(), 25U);
  // One merged strip named after the first slice, pages numbered without gaps.
  constexpr int P = 1148;  // 1448 / 1072 x 850
  long long rows = 0;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    char expected[32];
    std::snprintf(expected, sizeof expected, "000-%04zu.png", i + 1);
    // Index 0 must be 000-0001.png, index 1 must be 000-0002.png and so on, so a skipped number
    // shows up at the first page after the gap.
    EXPECT_EQ(pages[i], expected);
    const auto [w, h] = png_size(dir.path() / "tori-panels" / pages[i]);
    EXPECT_EQ(w, 850) << pages[i];
    // A page is at most P rows unless it is one panel of up to 1.5 P.
    EXPECT_LE(h, P * 3 / 2) << pages[i];
    EXPECT_GT(h, 15) << pages[i];
    rows += h;
  }
  // The slices hold 38,178 rows together; about a quarter is gutter between panels, which the
  // pages leave out.
  EXPECT_GT(rows, 25000);
  EXPECT_LT(rows, 38178);
}

}  // namespace
}  // namespace pagelark
