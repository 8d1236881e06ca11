/*
 * Checks that html_escape() gives text XML can hold and that is_xml_text() agrees. Markup
 * characters become entities, forbidden characters vanish and malformed UTF-8 is replaced.
 */
#include "core/text.hpp"

#include <gtest/gtest.h>

namespace pagelark {
namespace {

TEST(XmlText, EscapingCleansWhatXmlCannotHold) {
  struct Case {
    std::string in;
    std::string escaped;
  };
  // EF BF BD is U+FFFD, one for each bad byte, so the cut character gives two. The explicit length
  // 7 keeps the NUL inside the string.
  const Case cases[] = {
      {"a<b>&\"c'", "a&lt;b&gt;&amp;&quot;c&#x27;"},
      {"Caf\xC3\xA9 \xE6\x97\xA5", "Caf\xC3\xA9 \xE6\x97\xA5"},
      {"tab\tline\nreturn\r", "tab\tline\nreturn\r"},
      {"bell\x07 esc\x1B nul", "bell esc nul"},
      {std::string("nul\0end", 7), "nulend"},
      {"latin1 \xE9t\xE9", "latin1 \xEF\xBF\xBDt\xEF\xBF\xBD"},
      {"cut \xE2\x82", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
      {"overlong \xC0\xAF", "overlong \xEF\xBF\xBD\xEF\xBF\xBD"},
      {"nonchar \xEF\xBF\xBE\xEF\xBF\xBF", "nonchar "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const std::string escaped = html_escape(c.in);
    EXPECT_EQ(escaped, c.escaped);
    EXPECT_TRUE(is_xml_text(escaped));
  }
  EXPECT_FALSE(is_xml_text("a\x01"));
  EXPECT_FALSE(is_xml_text("\xFF"));
  EXPECT_TRUE(is_xml_text("plain \xC3\xA9"));
}

}  // namespace
}  // namespace pagelark
