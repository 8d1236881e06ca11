// Whole runs of the tav-c2e executable.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/subprocess.hpp"
#include "support/archive_fixtures.hpp"
#include "support/kindlegen_env.hpp"
#include "support/temp_dir.hpp"

namespace pagelark {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

ProcessResult run_c2e(std::vector<std::string> args) {
  args.insert(args.begin(), TAV_C2E_PATH);
  return subprocess_run(args);
}

TEST(TavC2e, WithoutArgumentsPrintsBannerAndHelp) {
  const auto result = run_c2e({});
  EXPECT_EQ(result.returncode, 0);
  EXPECT_THAT(result.output, StartsWith("Pagelark engine v11.0.1\n"));
  EXPECT_THAT(result.output, HasSubstr("usage: tav-c2e [options] [input]"));
  EXPECT_THAT(result.output, HasSubstr("CUSTOM PROFILE:"));
}

TEST(TavC2e, HelpExitsCleanlyEvenWithInputs) {
  for (const char* flag : {"-h", "--help"}) {
    const auto result = run_c2e({flag, "book.cbz"});
    EXPECT_EQ(result.returncode, 0);
    EXPECT_THAT(result.output, HasSubstr("Show this help message and exit"));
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
  const Case cases[] = {
      {{"--customwidth", "wide", "book.cbz"}, "tav-c2e: error: argument --customwidth"},
      {{"--custom", "800", "book.cbz"}, "tav-c2e: error: ambiguous switch: --custom"},
      {{"--frobnicate", "book.cbz"}, "tav-c2e: error: unrecognized switch: --frobnicate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const auto result = run_c2e(c.args);
    EXPECT_EQ(result.returncode, 2);
    EXPECT_THAT(result.output, HasSubstr(c.message));
    EXPECT_THAT(result.output, Not(HasSubstr("Working on")));
  }
}

TEST(TavC2e, OptionFailuresExitWithStatus1AndTheirMessage) {
  const auto result = run_c2e({"-f", "MOBI", "-p", "KoC", "book.cbz"});
  EXPECT_EQ(result.returncode, 1);
  EXPECT_THAT(result.output,
              HasSubstr("MOBI/Send to Kindle not supported for non-Kindle profiles"));
  EXPECT_THAT(result.output, Not(HasSubstr("Working on")));

  const auto unknown = run_c2e({"-p", "Kindle9", "book.cbz"});
  EXPECT_EQ(unknown.returncode, 1);
  EXPECT_THAT(unknown.output, HasSubstr("Kindle9"));
}

TEST(TavC2e, ConversionDoesNotPretendToSucceed) {
  testing::TempDir dir;
  const auto source = dir.write("pages/001.png", "not really a png");
  const auto result = run_c2e({"-p", "KoC", (dir.path() / "pages").string() + "/"});
  EXPECT_EQ(result.returncode, 1);
  EXPECT_THAT(result.output, HasSubstr("Working on " + (dir.path() / "pages").string() + "...\n"));
  EXPECT_THAT(result.output, HasSubstr("Extracted pages failed the blank-page safety scan:"));
  EXPECT_EQ(testing::files_below(dir.path()), std::vector<std::string>{"pages/001.png"});
}

TEST(TavC2e, MobiWithoutKindleGenStopsBeforeAnyWork) {
  testing::TempDir dir;
  dir.write("pages/001.png", "page");
  const auto temp = dir.path() / "tmp";
  std::filesystem::create_directories(temp);
  std::filesystem::create_directories(dir.path() / "bin");
  testing::ScopedEnv tmpdir("TMPDIR", temp.string());
  const std::vector<std::string> args = {"-p", "KPW5", "-f", "MOBI",
                                         (dir.path() / "pages").string()};
  {
    testing::ScopedPath path((dir.path() / "bin").string());
    const auto result = run_c2e(args);
    EXPECT_EQ(result.returncode, 1);
    EXPECT_THAT(result.output, HasSubstr("ERROR: KindleGen is missing!"));
  }
  EXPECT_TRUE(std::filesystem::is_empty(temp));
  EXPECT_EQ(testing::files_below(dir.path()), std::vector<std::string>{"pages/001.png"});

  // With KindleGen there, the conversion goes on past the check.
  testing::KindleGenDouble kindlegen(dir.path() / "runs.log");
  const auto result = run_c2e(args);
  EXPECT_THAT(result.output, Not(HasSubstr("KindleGen is missing")));
  EXPECT_EQ(testing::read_lines_count(dir.path() / "runs.log"), 1U);
}

}  // namespace
}  // namespace pagelark
