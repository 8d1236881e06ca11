/*
 * Checks the helpers used at program start, all through plain values: comparing versions, listing
 * components that are absent or too old, building the search path and dropping malformed UTF-8.
 * Only the last dependency check looks at the libraries really linked.
 */
#include "core/startup.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/text.hpp"
#include "core/version.hpp"

namespace pagelark {
namespace {

using ::testing::ElementsAre;

TEST(CompareVersions, ComparesNumberByNumber) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  // Absent parts count as zero, so "2" equals "2.0.0" and an empty version equals "0". Letters
  // after a number are ignored, which makes 1.2rc1 equal to 1.2.
  const Case cases[] = {
      {"1.21.1", "1.16.1", 1}, {"1.9", "1.10", -1},  {"2", "2.0.0", 0},
      {"6.4.2", "6.0.0", 1},   {"", "0", 0},         {"1.16.1", "1.16.1", 0},
      {"72.1", "60", 1},       {"1.2rc1", "1.2", 0}, {"0.9", "1", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    const int result = compare_versions(c.a, c.b);
    EXPECT_EQ((result > 0) - (result < 0), c.sign);
  }
}

TEST(DependencyCheck, NamesMissingAndOldComponentsAtTheirLevel) {
  // Each row holds the name, the version needed, the version found (empty when absent) and the
  // level from which it matters. Qt is too old here but is reported only at level 3.
  const std::vector<Component> components = {
      {"Image", "2.0", "2.1", 1},
      {"MuPDF", "1.16.1", "1.12.0", 1},
      {"Slug", "4.0", "", 2},
      {"Qt", "6.0.0", "5.15.2", 3},
  };
  EXPECT_THAT(missing_components(1, components), ElementsAre("MuPDF 1.16.1"));
  EXPECT_THAT(missing_components(2, components), ElementsAre("MuPDF 1.16.1", "Slug 4.0"));
  EXPECT_THAT(missing_components(3, components),
              ElementsAre("MuPDF 1.16.1", "Slug 4.0", "Qt 6.0.0"));
  // The libraries this build links are all recent enough.
  EXPECT_TRUE(missing_components(3, engine_components()).empty());
}

TEST(ModifyPath, OnlyPackagedBuildsExtendTheSearchPath) {
  EXPECT_EQ(linux_search_path("/usr/bin:/bin", "/home/ann", false), "/usr/bin:/bin");
  EXPECT_EQ(linux_search_path("/usr/bin", "/home/ann", true),
            "/usr/bin:/home/ann/.local/bin:/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin");
  // An empty search path must not leave a leading colon, because an empty entry means the current
  // folder.
  EXPECT_EQ(linux_search_path("", "/home/ann", true),
            "/home/ann/.local/bin:/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin");
}

TEST(DropInvalidUtf8, KeepsWellFormedSequencesOnly) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
      {"a\xffz", "az"},
      {"\xc0\xaf", ""},          // overlong "/"
      {"\xed\xa0\x80x", "x"},    // surrogate
      {"\xf4\x90\x80\x80", ""},  // above U+10FFFF
      {"ab\xe2\x82", "ab"},      // cut short
  };
  for (const auto& c : cases) EXPECT_EQ(drop_invalid_utf8(c.in), c.out);
}

}  // namespace
}  // namespace pagelark
