/*
 * Checks two command-line parsers, those of tav-c2e and tav-c2p, through their public calls. The
 * helpers parse and usage_error run one argument list through the first parser and give back
 * either its options or the text of its refusal, so that most tests are tables of argument lists
 * with an expected outcome. The help text is checked both as printed, for headings and line width,
 * and with its wrapping undone, for whole sentences. The last test runs the second parser over its
 * own option table to show that spellings, help and errors work the same way there.
 */
#include "options/parser.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "core/text.hpp"

namespace pagelark {
namespace {

using ::testing::HasSubstr;

// Lets UsageError escape, so a line that should be accepted fails its test when the parser refuses
// it.
ParsedArguments parse(const std::vector<std::string>& args) { return makeParser().parse(args); }

// Turns both outcomes into text, so that a table of cases can hold them as strings. Only
// UsageError is caught; any other exception reaches GoogleTest and fails the test.
std::string usage_error(const std::vector<std::string>& args) {
  try {
    (void)parse(args);
  } catch (const UsageError& error) {
    // The text is copied into the returned string before the exception object goes away.
    return error.what();
  }
  // No expected error text occurs in this marker, so a bad line that gets accepted fails its
  // substring check.
  return "<accepted>";
}

// Help text with the wrapping undone, for checks on whole help sentences.
std::string flat_help() {
  std::istringstream in(makeParser().help_text());
  // Reading by word skips any run of spaces and line breaks, so a sentence wrapped over two
  // indented lines comes back with single spaces.
  std::string word;
  std::string flat;
  while (in >> word) flat += word + " ";
  return flat;
}

TEST(OptionTable, DefaultsComeFromTheTable) {
  const ConversionOptions o = default_options();
  EXPECT_TRUE(o.input.empty());
  EXPECT_EQ(o.profile, "KV");
  EXPECT_EQ(o.format, "Auto");
  EXPECT_EQ(o.title, "defaulttitle");
  EXPECT_EQ(o.author, "defaultauthor");
  EXPECT_EQ(o.language, "en-US");
  EXPECT_EQ(o.splitter, 1);
  EXPECT_DOUBLE_EQ(o.gamma, 0.0);
  EXPECT_DOUBLE_EQ(o.croppingp, 1.0);
  EXPECT_DOUBLE_EQ(o.croppingm, 0.0);
  // Unset is kept apart from 0 here, because 0 is a value the user may give: the range test
  // accepts --jpeg-quality 0 and --ts 0.
  EXPECT_FALSE(o.targetsize.has_value());
  EXPECT_FALSE(o.jpegquality.has_value());
  EXPECT_FALSE(o.output.has_value());
  // The field is on by default and --no-preflight clears it, whereas flags such as -m set theirs.
  EXPECT_TRUE(o.preflight);
  EXPECT_FALSE(o.righttoleft);
  // A width of 0 means none was given; the profile's own width is then kept.
  EXPECT_EQ(o.customwidth, 0);
  EXPECT_EQ(o.keepcomicinfo, 0);
}

TEST(OptionTable, EverySwitchIsDeclaredOnce) {
  std::vector<std::string> seen;
  for (const auto& def : option_table()) {
    for (const auto& sw : def.switches) {
      // Looks only at the switches met so far, so a repeat is reported at its second place. Whole
      // strings are compared: --cropping next to --croppingp is no clash.
      EXPECT_EQ(std::count(seen.begin(), seen.end(), sw), 0) << sw;
      seen.push_back(sw);
    }
  }
}

TEST(OptionParser, HelpListsGroupsInOrderWithTheirTexts) {
  const std::string help = makeParser().help_text();
  EXPECT_TRUE(help.starts_with("usage: tav-c2e [options] [input]\n"));
  // The usage line comes before the first heading, so even that heading is found beyond 0.
  std::size_t last = 0;
  for (const char* group : {"\nMANDATORY:\n", "\nMAIN:\n", "\nPROCESSING:\n",
                            "\nOUTPUT SETTINGS:\n", "\nCUSTOM PROFILE:\n", "\nOTHER:\n"}) {
    const auto at = help.find(group);
    // This has to stop the test: npos is the largest size_t, so a missing heading would pass the
    // order check below and then make the next ones fail.
    ASSERT_NE(at, std::string::npos) << group;
    EXPECT_GT(at, last) << group;
    last = at;
  }
  const std::string flat = flat_help();
  // The key list is built from the profile table, so a new profile needs no change here.
  EXPECT_THAT(flat, HasSubstr("Device profile (Available options: " +
                              join(builtin_profile_keys(), ", ") + ") [Default=KV]"));
  EXPECT_THAT(flat, HasSubstr("-p PROFILE, --profile PROFILE"));
  EXPECT_THAT(flat,
              HasSubstr("-m, --manga-style Manga style (right-to-left reading and splitting)"));
  EXPECT_THAT(flat,
              HasSubstr("--no-preflight Disable EPUB structure and blank-page safety checks"));
  EXPECT_THAT(flat, HasSubstr("-h, --help Show this help message and exit"));
  EXPECT_THAT(flat, HasSubstr("input Full path to comic folder or file(s) to be processed."));
  EXPECT_THAT(flat, HasSubstr("Output format (Available options: Auto, MOBI, MOBI-PASSTHROUGH, "
                              "EPUB, CBZ, KFX, MOBI+EPUB, PDF) [Default=Auto]"));
  // The width limit is checked on the printed text, since the flattened one has no lines left. It
  // counts bytes, without the line break.
  std::istringstream lines(help);
  std::string line;
  while (std::getline(lines, line)) EXPECT_LE(line.size(), 80U) << line;
}

TEST(OptionParser, AcceptsTheUsualSpellings) {
  struct Case {
    std::vector<std::string> args;
    // Looks just at the fields its case is about; the other options are not compared.
    std::function<void(const ConversionOptions&)> check;
  };
  // A long switch may be cut to any unique beginning, as --customw is. A full name wins over
  // longer ones that start with it, so --cropping is not ambiguous with --croppingp. A negative
  // number such as -0.5 counts as a value, not as a switch, and blanks around a number are
  // ignored.
  const Case cases[] = {
      {{"--customw", "800"}, [](const ConversionOptions& o) { EXPECT_EQ(o.customwidth, 800); }},
      {{"--customh=900"}, [](const ConversionOptions& o) { EXPECT_EQ(o.customheight, 900); }},
      {{"--profile=KoC"}, [](const ConversionOptions& o) { EXPECT_EQ(o.profile, "KoC"); }},
      {{"-pKoC"}, [](const ConversionOptions& o) { EXPECT_EQ(o.profile, "KoC"); }},
      {{"-p", "KS"}, [](const ConversionOptions& o) { EXPECT_EQ(o.profile, "KS"); }},
      {{"-mu"},
       [](const ConversionOptions& o) {
         EXPECT_TRUE(o.righttoleft);
         EXPECT_TRUE(o.upscale);
       }},
      {{"-muc2"},
       [](const ConversionOptions& o) {
         // In -muc2 the letters m and u are flags, and c takes the rest of the word, 2, as its
         // value.
         EXPECT_TRUE(o.upscale);
         EXPECT_EQ(o.cropping, 2);
       }},
      {{"-2"}, [](const ConversionOptions& o) { EXPECT_TRUE(o.autoscale); }},
      {{"--ts", "50"}, [](const ConversionOptions& o) { EXPECT_EQ(o.targetsize, 50); }},
      {{"--targ", "60"}, [](const ConversionOptions& o) { EXPECT_EQ(o.targetsize, 60); }},
      {{"--cp", "1.5"}, [](const ConversionOptions& o) { EXPECT_DOUBLE_EQ(o.croppingp, 1.5); }},
      {{"--croppingp", "2"}, [](const ConversionOptions& o) { EXPECT_DOUBLE_EQ(o.croppingp, 2); }},
      {{"--cropping", "1"}, [](const ConversionOptions& o) { EXPECT_EQ(o.cropping, 1); }},
      {{"--cm", "-0.5"}, [](const ConversionOptions& o) { EXPECT_DOUBLE_EQ(o.croppingm, -0.5); }},
      {{"-g", "1.8"}, [](const ConversionOptions& o) { EXPECT_DOUBLE_EQ(o.gamma, 1.8); }},
      {{"--no-preflight"}, [](const ConversionOptions& o) { EXPECT_FALSE(o.preflight); }},
      {{"--no-p"}, [](const ConversionOptions& o) { EXPECT_FALSE(o.preflight); }},
      {{"-d"}, [](const ConversionOptions& o) { EXPECT_TRUE(o.delete_); }},
      {{"-o", "/out"}, [](const ConversionOptions& o) { EXPECT_EQ(o.output, "/out"); }},
      {{"-t", "My Title", "-a", "Me"},
       [](const ConversionOptions& o) {
         EXPECT_EQ(o.title, "My Title");
         EXPECT_EQ(o.author, "Me");
       }},
      {{"-f", "MOBI+EPUB-200MB"},
       [](const ConversionOptions& o) { EXPECT_EQ(o.format, "MOBI+EPUB-200MB"); }},
      {{"a.cbz", "-m", "b dir/", "--", "-odd name.cbz"},
       [](const ConversionOptions& o) {
         // Inputs may stand between switches and keep their order. After -- everything is an
         // input, which lets a name starting with a dash through.
         EXPECT_EQ(o.input, (std::vector<std::string>{"a.cbz", "b dir/", "-odd name.cbz"}));
         EXPECT_TRUE(o.righttoleft);
       }},
      {{"-"},
       [](const ConversionOptions& o) { EXPECT_EQ(o.input, std::vector<std::string>{"-"}); }},
      {{"--keepcomicinfo", "1"}, [](const ConversionOptions& o) { EXPECT_EQ(o.keepcomicinfo, 1); }},
      {{"--jpeg-quality", " 90 "},
       [](const ConversionOptions& o) { EXPECT_EQ(o.jpegquality, 90); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(join(c.args, " "));
    const auto parsed = parse(c.args);
    EXPECT_FALSE(parsed.help_requested);
    c.check(parsed.options);
  }
}

TEST(OptionParser, HelpStopsParsing) {
  // The first element spells out its type because the compiler deduces the list's element type
  // from it; bare braces alone would not compile. In the last case --bogus would be refused if it
  // were read, so the parser must return at -h.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-h"},
                                               {"--help"},
                                               {"--he"},
                                               {"-mh"},
                                               {"x.cbz", "-h", "--bogus"}}) {
    SCOPED_TRACE(join(args, " "));
    EXPECT_TRUE(parse(args).help_requested);
  }
}

TEST(OptionParser, MalformedLinesNameTheSwitch) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Known switches are named with all their spellings, whichever one was typed, while unknown and
  // ambiguous ones are quoted as given. A missing value differs from an empty one: --gamma= has a
  // value, '', which is no number. A following switch is not taken as a value, so -p -m lacks one.
  // 99999999999 does not fit a 32-bit int and is refused rather than wrapped.
  const Case cases[] = {
      {{"--custom", "800"}, "ambiguous switch: --custom could match --customwidth, --customheight"},
      {{"--no"}, "ambiguous switch: --no"},
      {{"--web"}, "ambiguous switch: --web could match --webtoon, --webp"},
      {{"--bogus"}, "unrecognized switch: --bogus"},
      {{"-x"}, "unrecognized switch: -x"},
      {{"-mx"}, "unrecognized switch: -x (in -mx)"},
      {{"-g", "abc"}, "argument -g/--gamma: invalid number value: 'abc'"},
      {{"-g", "nan"}, "argument -g/--gamma: invalid number value: 'nan'"},
      {{"--gamma="}, "argument -g/--gamma: invalid number value: ''"},
      {{"-r", "1.5"}, "argument -r/--splitter: invalid whole number value: '1.5'"},
      {{"--ts", "big"}, "argument --ts/--targetsize: invalid whole number value: 'big'"},
      {{"--customwidth", "99999999999"}, "argument --customwidth: invalid whole number value"},
      {{"--customwidth"}, "argument --customwidth: expected one value"},
      {{"-p"}, "argument -p/--profile: expected one value"},
      {{"-p", "-m"}, "argument -p/--profile: expected one value"},
      {{"-r", "--hq"}, "argument -r/--splitter: expected one value"},
      {{"--hq=yes"}, "argument -q/--hq: takes no value, but was given 'yes'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(join(c.args, " "));
    EXPECT_THAT(usage_error(c.args), HasSubstr(c.message));
  }
}

TEST(OptionParser, NumbersNoStageCanUseAreRefusedNamingTheRange) {
  struct Case {
    std::vector<std::string> args;
    std::string message;  // empty: accepted
  };
  // The limits themselves are allowed: 10000 passes and 10001 does not. Negative numbers get as
  // far as the range check instead of being read as switches. The last case shows that -r, -c and
  // -b accept numbers as large as 7, 9 and 5.
  const Case cases[] = {
      {{"--jpeg-quality", "1000"},
       "argument --jpeg-quality: value out of range: '1000' (allowed: from 0 to 100)"},
      {{"--jpeg-quality", "-1"}, "(allowed: from 0 to 100)"},
      {{"--ts", "-5"}, "argument --ts/--targetsize: value out of range: '-5' (allowed: 0 or more)"},
      {{"--gamma", "-1"}, "argument -g/--gamma: value out of range: '-1' (allowed: 0 or more)"},
      {{"--preservemargin", "1000"}, "(allowed: from 0 to 100)"},
      {{"--customwidth", "100000"},
       "argument --customwidth: value out of range: '100000' (allowed: at most 10000)"},
      {{"--customheight=10001"}, "argument --customheight: value out of range"},
      // Values with a meaning of their own stay accepted.
      {{"--jpeg-quality", "0", "--ts", "0", "-g", "0", "--preservemargin", "100"}, ""},
      {{"--customwidth", "10000", "-g", "2.2", "--jpeg-quality", "100"}, ""},
      {{"-r", "7", "-c", "9", "-b", "5"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(join(c.args, " "));
    // An empty message needs its own branch, because every string contains the empty one and the
    // substring check would pass whatever happened.
    if (c.message.empty()) {
      EXPECT_EQ(usage_error(c.args), "<accepted>");
    } else {
      EXPECT_THAT(usage_error(c.args), HasSubstr(c.message));
    }
  }
  // The panel parser has an upper limit on the height too.
  EXPECT_THROW((void)make_panel_parser().parse(std::vector<std::string>{"-y", "100000"}),
               UsageError);
}

TEST(PanelOptionParser, SharesTheMachineryWithItsOwnTable) {
  const PanelOptionParser parser = make_panel_parser();
  const PanelOptions defaults = default_panel_options();
  EXPECT_EQ(defaults.height, 0);
  EXPECT_EQ(defaults.width, 0);
  EXPECT_FALSE(defaults.inPlace || defaults.merge || defaults.debug);

  // Mixes a joined value, a shortened name, a flag cluster and inputs between switches. The height
  // is given twice, first 1448 and then 1600.
  const auto parsed = parser.parse(
      std::vector<std::string>{"-y1448", "--wid=1072", "-imd", "a", "--height", "1600", "b dir"});
  // The later of two values for the same option wins.
  EXPECT_EQ(parsed.options.height, 1600);
  EXPECT_EQ(parsed.options.width, 1072);
  EXPECT_TRUE(parsed.options.inPlace && parsed.options.merge && parsed.options.debug);
  EXPECT_EQ(parsed.options.input, (std::vector<std::string>{"a", "b dir"}));
  EXPECT_TRUE(parser.parse(std::vector<std::string>{"x", "-h"}).help_requested);
  // The same arguments are valid for the other parser, so a refusal shows that the two tables are
  // kept apart.
  EXPECT_THROW((void)parser.parse(std::vector<std::string>{"-p", "KV"}), UsageError);

  const std::string help = parser.help_text();
  EXPECT_TRUE(help.starts_with("usage: tav-c2p [options] [input]\n"));
  // Matched against the printed text, so the line break and the two-space indent after each
  // heading are checked as well.
  EXPECT_THAT(help, HasSubstr("\nMANDATORY:\n  input"));
  EXPECT_THAT(help, HasSubstr("\nMAIN:\n  -y HEIGHT, --height HEIGHT"));
  EXPECT_THAT(help, HasSubstr("\nOTHER:\n  -d, --debug"));
  EXPECT_THAT(help, HasSubstr("Overwrite source directory"));
}

}  // namespace
}  // namespace pagelark
