// Whole runs of the tav-c2e executable.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "core/subprocess.hpp"
#include "support/archive_fixtures.hpp"
#include "support/kindlegen_env.hpp"
#include "support/temp_dir.hpp"
#include "support/terminal.hpp"

namespace pagelark {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Takes the list by value, so putting the program's path in front changes only this copy and
// callers can reuse theirs.
ProcessResult run_c2e(std::vector<std::string> args) {
  args.insert(args.begin(), TAV_C2E_PATH);
  return subprocess_run(args);
}

TEST(TavC2e, WithoutArgumentsPrintsBannerAndHelp) {
  const auto result = run_c2e({});
  EXPECT_EQ(result.returncode, 0);
  // StartsWith pins the banner as the very first output, version number included, so this line has
  // to change with each new version.
  EXPECT_THAT(result.output, StartsWith("Pagelark engine v11.0.1\n"));
  EXPECT_THAT(result.output, HasSubstr("usage: tav-c2e [options] [input]"));
  EXPECT_THAT(result.output, HasSubstr("CUSTOM PROFILE:"));
}

TEST(TavC2e, HelpExitsCleanlyEvenWithInputs) {
  // No book.cbz is created, so the status 0 also shows that help is answered before the input is
  // looked for.
  for (const char* flag : {"-h", "--help"}) {
    const auto result = run_c2e({flag, "book.cbz"});
    EXPECT_EQ(result.returncode, 0);
    EXPECT_THAT(result.output, HasSubstr("Show this help message and exit"));
    // A conversion announces itself with "Working on", so its absence here and in the tests below
    // shows that none was started.
    EXPECT_THAT(result.output, Not(HasSubstr("Working on")));
  }
  // Switches without any input only show the help.
  EXPECT_EQ(run_c2e({"-p", "KoC"}).returncode, 0);
}

TEST(TavC2e, MalformedSwitchesExitWithStatus2) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // A value that is not a number, a shortened switch that fits more than one (--customwidth among
  // them), and a switch that doesn't exist.
  const Case cases[] = {
      {{"--customwidth", "wide", "book.cbz"}, "tav-c2e: error: argument --customwidth"},
      {{"--custom", "800", "book.cbz"}, "tav-c2e: error: ambiguous switch: --custom"},
      {{"--frobnicate", "book.cbz"}, "tav-c2e: error: unrecognized switch: --frobnicate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const auto result = run_c2e(c.args);
    // Status 2 is kept for a command line that can't be parsed; switches that parse but can't be
    // used end with 1, as in the next test.
    EXPECT_EQ(result.returncode, 2);
    EXPECT_THAT(result.output, HasSubstr(c.message));
    EXPECT_THAT(result.output, Not(HasSubstr("Working on")));
  }
}

TEST(TavC2e, OptionFailuresExitWithStatus1AndTheirMessage) {
  // Each switch is well formed alone; it is the pair, MOBI for a profile that is no Kindle, that
  // is refused.
  const auto result = run_c2e({"-f", "MOBI", "-p", "KoC", "book.cbz"});
  EXPECT_EQ(result.returncode, 1);
  EXPECT_THAT(result.output,
              HasSubstr("MOBI/Send to Kindle not supported for non-Kindle profiles"));
  EXPECT_THAT(result.output, Not(HasSubstr("Working on")));

  // An unknown profile counts as a failed option, not as a malformed switch, and the message
  // repeats the name given.
  const auto unknown = run_c2e({"-p", "Kindle9", "book.cbz"});
  EXPECT_EQ(unknown.returncode, 1);
  EXPECT_THAT(unknown.output, HasSubstr("Kindle9"));
}

TEST(TavC2e, ConversionDoesNotPretendToSucceed) {
  testing::TempDir dir;
  const auto source = dir.write("pages/001.png", "not really a png");
  // The path is given with a trailing slash, while the "Working on" line below must show it
  // without one.
  const auto result = run_c2e({"-p", "KoC", (dir.path() / "pages").string() + "/"});
  EXPECT_EQ(result.returncode, 1);
  EXPECT_THAT(result.output, HasSubstr("Working on " + (dir.path() / "pages").string() + "...\n"));
  EXPECT_THAT(result.output, HasSubstr("Extracted pages failed the blank-page safety scan:"));
  // The failed run neither writes a book nor touches its source.
  EXPECT_EQ(testing::files_below(dir.path()), std::vector<std::string>{"pages/001.png"});
}

TEST(TavC2e, MobiByKindleGenWithoutKindleGenStopsBeforeAnyWork) {
  testing::TempDir dir;
  dir.write("pages/001.png", "page");
  const auto temp = dir.path() / "tmp";
  // An empty folder serves as TMPDIR, so anything the program unpacks or leaves there is seen by
  // the is_empty check.
  std::filesystem::create_directories(temp);
  std::filesystem::create_directories(dir.path() / "bin");
  testing::ScopedEnv tmpdir("TMPDIR", temp.string());
  const std::vector<std::string> args = {
      "-p", "KPW5", "-f", "MOBI", "--mobi-builder", "kindlegen", (dir.path() / "pages").string()};
  {
    // The bin folder holds nothing, so KindleGen can't be found in it. The inner block confines
    // this search path to the first run.
    testing::ScopedPath path((dir.path() / "bin").string());
    const auto result = run_c2e(args);
    EXPECT_EQ(result.returncode, 1);
    EXPECT_THAT(result.output, HasSubstr("ERROR: KindleGen is missing!"));
  }
  EXPECT_TRUE(std::filesystem::is_empty(temp));
  // Has to come before the KindleGen double is set up, since its runs.log lies in this same
  // folder. The empty tmp and bin folders don't appear, as only files are listed.
  EXPECT_EQ(testing::files_below(dir.path()), std::vector<std::string>{"pages/001.png"});

  // With KindleGen there, the conversion goes on past the check.
  testing::KindleGenDouble kindlegen(dir.path() / "runs.log");
  // The status is not checked, because 001.png holds only the word "page". One line in the log
  // shows that the double was called this time.
  const auto result = run_c2e(args);
  EXPECT_THAT(result.output, Not(HasSubstr("KindleGen is missing")));
  EXPECT_EQ(testing::read_lines_count(dir.path() / "runs.log"), 1U);
}

// The sample comic, copied where a book may be written beside it.
std::filesystem::path sample_comic(const testing::TempDir& dir) {
  const std::filesystem::path copy = dir.path() / "sample-comic";
  // The recursive option brings subfolders along as well.
  std::filesystem::copy(std::filesystem::path(PAGELARK_SOURCE_DIR) / "samples" / "sample-comic",
                        copy, std::filesystem::copy_options::recursive);
  return copy;
}

// Back to the start of the line, then erase to its end, so a shorter text leaves no remains of a
// longer one.
constexpr std::string_view REWRITE = "\r\x1b[K";

// The pieces one terminal line was drawn in, when it is a live line (else empty).
std::vector<std::string> drawings(const std::string& line) {
  std::vector<std::string> pieces;
  if (!line.starts_with(REWRITE)) return pieces;
  // Each round starts on a REWRITE mark, four characters long. With "0/3" and "1/3" drawn, the
  // marks stand at 0 and 7: the first piece is 7 - 0 - 4 = 3 characters from 4, the second starts
  // at 11. For the last piece next is npos, and substr cuts the huge length off at the end of the
  // line.
  for (std::size_t at = 0; at < line.size();) {
    // Searching from behind the current mark keeps it from being found again, which would loop
    // forever.
    const std::size_t next = line.find(REWRITE, at + REWRITE.size());
    pieces.push_back(line.substr(at + REWRITE.size(), next - at - REWRITE.size()));
    at = next == std::string::npos ? line.size() : next;
  }
  return pieces;
}

TEST(TavC2e, OnATerminalThePageStageIsOneLineRewrittenInPlace) {
  testing::TempDir dir;
  const auto source = sample_comic(dir);
  // Counts every direct entry of the folder as a page, so a file of another kind added to the
  // sample would break the totals expected below.
  const auto pages = std::distance(std::filesystem::directory_iterator(source), {});
  const auto run =
      testing::run_in_terminal({TAV_C2E_PATH, "-p", "KPW5", "-f", "EPUB", source.string()});
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "sample-comic.epub"));

  const std::vector<std::string> lines = testing::lines_of(run.output);
  const auto processing = std::find(lines.begin(), lines.end(), "Processing images...");
  ASSERT_NE(processing, lines.end()) << run.output;
  // Makes sure that the two lines after the heading exist before they are dereferenced.
  ASSERT_GE(std::distance(processing, lines.end()), 3) << run.output;
  // Drawn when the page count is known, rewritten until the last page, then ended before the
  // next plain line.
  const std::vector<std::string> drawn = drawings(*(processing + 1));
  // At least the first drawing, at 0, and the last one, at the full count.
  ASSERT_GE(drawn.size(), 2U) << run.output;
  const std::string total = std::to_string(pages);
  EXPECT_THAT(drawn, Contains("Processing images: 0/" + total));
  EXPECT_THAT(drawn.back(), StartsWith("Processing images: " + total + "/" + total + ", "));
  EXPECT_THAT(*(processing + 2), StartsWith("imgFileProcessing: "));
  // Every other line is a plain one.
  for (auto line = lines.begin(); line != lines.end(); ++line) {
    if (line != processing + 1) {
      EXPECT_THAT(*line, Not(HasSubstr("\x1b"))) << *line;
    }
  }
}

TEST(TavC2e, OutputToAFileKeepsThePlainLines) {
  testing::TempDir dir;
  const auto source = sample_comic(dir);
  const std::vector<std::string> args = {TAV_C2E_PATH, "-p", "KPW5", "-f", "EPUB", source.string()};
  // Standard output to a file while standard error stays on the terminal.
  const auto log = dir.path() / "log.txt";
  const auto run = testing::run_in_terminal(args, log);
  ASSERT_EQ(run.status, 0) << run.output;
  const std::string written = testing::read_file(log);
  EXPECT_THAT(written, Not(HasSubstr("\r")));
  EXPECT_THAT(written, Not(HasSubstr("\x1b")));
  // The next stage's line follows the heading directly; on a terminal the live line stands between
  // them.
  EXPECT_THAT(written, HasSubstr("\nProcessing images...\nimgFileProcessing: "));
  // The same lines as through a pipe, all but the timings.
  const auto piped = subprocess_run(args);
  // Converts the same folder a second time, with the first run's book already beside it.
  ASSERT_EQ(piped.returncode, 0) << piped.output;
  EXPECT_EQ(testing::without_numbers(written), testing::without_numbers(piped.output));
}

}  // namespace
}  // namespace pagelark
