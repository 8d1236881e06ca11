// The KindleGen check before a MOBI conversion, and reading KindleGen's banner.
#include "convert/check_tools.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "support/kindlegen_env.hpp"
#include "support/temp_dir.hpp"
#include "writers/kindlegen.hpp"

namespace pagelark {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Returns the warning's text, or an empty string when the check passes. By default KindleGen is
// named as the builder, the case in which its absence is an error.
std::string check_failure(const std::string& format, const std::string& builder = "kindlegen") {
  ConversionOptions options;
  options.format = format;
  options.mobi_builder = builder;
  try {
    checkTools(options);
  } catch (const Failure& f) {
    EXPECT_EQ(f.kind(), FailureKind::UserWarning);
    return f.what();
  }
  return "";
}

TEST(CheckTools, KindleGenChosenByNameMustStartAndSucceedForMobiOnly) {
  testing::TempDir dir;
  const std::string without = dir.path().string();  // a PATH with no kindlegen
  {
    testing::ScopedPath path(without);
    EXPECT_EQ(check_failure("MOBI"), "ERROR: KindleGen is missing!");
    EXPECT_EQ(check_failure("EPUB"), "");  // no probe at all
    // The built-in writer serves when KindleGen is not asked for by name.
    EXPECT_EQ(check_failure("MOBI", "auto"), "");
    EXPECT_EQ(check_failure("MOBI", "builtin"), "");
  }
  {
    testing::KindleGenDouble kindlegen(dir.path() / "runs.log");
    EXPECT_EQ(check_failure("MOBI"), "");
    // The log must show a single line: one check starts the program once.
    EXPECT_EQ(testing::read_lines_count(dir.path() / "runs.log"), 1U);
  }
  {
    testing::KindleGenDouble kindlegen(dir.path() / "runs.log", "probe-fail");
    // A program that starts but fails its probe gets the same message as one that is absent.
    EXPECT_EQ(check_failure("MOBI"), "ERROR: KindleGen is missing!");
  }
}

TEST(CheckTools, AProgramThatCannotStartIsReportedWithTheSystemsReason) {
  testing::TempDir dir;
  // The literal is split because a hex escape takes in every hex digit that follows: unsplit, the
  // E of ELF would become part of \x7f.
  const auto fake = dir.write("bin/kindlegen",
                              "\x7f"
                              "ELF but not really");
  // Without the execute permission the start would fail for a different reason than the file's
  // format.
  std::filesystem::permissions(fake, std::filesystem::perms::owner_all);
  testing::ScopedPath path((dir.path() / "bin").string());
  const std::string message = check_failure("MOBI");
  EXPECT_THAT(message, StartsWith("kindlegen: Exec format error\n"));
  EXPECT_THAT(message, HasSubstr("\nRe-install Rosetta/Kindle Previewer/other Intel app?\n"));
}

TEST(KindleGenProbe, VersionFromTheBanner) {
  struct Case {
    std::string output;
    std::optional<std::string> version;
  };
  // In the second case two banners appear and the first one counts, giving 2.8. Output without a
  // banner gives no version instead of an error.
  const Case cases[] = {
      {"****\n Amazon kindlegen(Linux) V2.9 build 1028-0897292\n", "2.9"},
      {"Amazon kindlegen(Windows) V2.8 build\nAmazon kindlegen V3.0 x\n", "2.8"},
      {"Usage: something\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    EXPECT_EQ(kindlegen_version(c.output), c.version);
  }
}

}  // namespace
}  // namespace pagelark
