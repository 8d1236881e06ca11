/*
 * Checks how raw command-line switches become effective options and which combinations are
 * refused. A list of arguments is parsed and handed to checkOptions; the tests then examine the
 * record it returns, or the kind and message of the Failure it throws. Tables pair the arguments
 * with the expected outcome, so a rule can be covered by adding a row. Derivation must not write
 * to its sources: built-in profiles keep their own sizes, and the raw record has to serve for
 * further derivations.
 */
#include "options/check_options.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "core/errors.hpp"
#include "options/option_table.hpp"
#include "options/parser.hpp"

namespace pagelark {
namespace {

// The effective options for a command line (an input is added so the line is complete).
ConversionOptions derive(std::vector<std::string> args) {
  // The input goes last, after the switches and their values. A Failure from the derivation is
  // passed on to the caller, which the rejection test relies on.
  args.emplace_back("book.cbz");
  return checkOptions(makeParser().parse(args).options);
}

// A command line and the checks on its result. Each row tests just the fields its rule touches, so
// a passing row says nothing about the others.
struct Case {
  std::vector<std::string> args;
  std::function<void(const ConversionOptions&)> check;
};

// Later rows often repeat an earlier one with a single switch changed, which shows which input
// decides a field. When changing a rule, look at the neighbouring rows as well as the one that
// fails.
TEST(CheckOptions, ResolvesFormatsProfilesAndForcedSettings) {
  const Case cases[] = {
      {{"-f", "Auto", "-p", "KDX"},
       [](const ConversionOptions& o) {
         EXPECT_EQ(o.format, "CBZ");
         EXPECT_EQ(o.profileData.width, 824);
         // The options hold 1200 while the table still says 1000, so the adjustment belongs on the
         // record's own copy of the profile. Written to the table, it would leak into the next
         // derivation.
         EXPECT_EQ(o.profileData.height, 1200);
         EXPECT_EQ(lookup_profile("KDX")->height, 1000);  // the table keeps its own size
       }},
      {{"-f", "Auto", "-p", "KV"},
       [](const ConversionOptions& o) {
         EXPECT_EQ(o.format, "MOBI");
         EXPECT_EQ(o.batchsplit, 1);
         EXPECT_TRUE(o.iskindle);
         EXPECT_FALSE(o.isKobo);
         EXPECT_TRUE(o.kindle_azw3);
       }},
      {{"-p", "KoC"},
       [](const ConversionOptions& o) {
         EXPECT_EQ(o.format, "EPUB");
         EXPECT_TRUE(o.isKobo);
         EXPECT_FALSE(o.kindle_azw3);
       }},
      {{"-p", "RmkPP"},
       [](const ConversionOptions& o) {
         EXPECT_EQ(o.format, "PDF");
         // This profile brings a default limit of 95. The two rows below show the same default on
         // Rmk1: an explicit 300 replaces it, while 0 counts as not given and falls back to 95.
         EXPECT_EQ(o.targetsize, 95);
       }},
      {{"-p", "Rmk1", "--ts", "300"},
       [](const ConversionOptions& o) { EXPECT_EQ(o.targetsize, 300); }},
      {{"-p", "Rmk1", "--ts", "0"},
       [](const ConversionOptions& o) { EXPECT_EQ(o.targetsize, 95); }},
      {{"-p", "OTHER", "--customwidth", "800", "--customheight", "600"},
       [](const ConversionOptions& o) {
         // Without -f this profile resolves to EPUB. Both custom sizes are needed, as the
         // rejection table shows for a missing height.
         EXPECT_EQ(o.format, "EPUB");
         EXPECT_TRUE(o.isKobo);  // "OTHER" counts with the non-Kindle devices
         EXPECT_FALSE(o.panelview);
       }},
      {{"-f", "KFX", "-p", "KV", "--ts", "50"},
       [](const ConversionOptions& o) {
         // KFX is not kept as the format: the record says EPUB and the kfx flag carries the
         // difference. Code that tests the format alone cannot tell the two apart.
         EXPECT_EQ(o.format, "EPUB");
         EXPECT_TRUE(o.kfx);
         // The 50 given on the command line is overridden here, whereas for Rmk1 an explicit size
         // wins.
         EXPECT_EQ(o.targetsize, 195);
         EXPECT_EQ(o.batchsplit, 1);
         EXPECT_FALSE(o.panelview);
       }},
      {{"-f", "PDF-200MB", "-p", "KoC"},
       [](const ConversionOptions& o) {
         EXPECT_EQ(o.format, "PDF");
         // The size suffix is taken off the format name and lives on as a target size of 195, just
         // below the 200 in the name.
         EXPECT_EQ(o.targetsize, 195);
         EXPECT_EQ(o.batchsplit, 1);
       }},
      {{"-f", "EPUB-200MB", "-p", "KV", "-b", "2"},
       [](const ConversionOptions& o) {
         EXPECT_EQ(o.format, "EPUB");
         // An explicit -b 2 survives; the rows that check this field without giving -b end at 1.
         EXPECT_EQ(o.batchsplit, 2);
         EXPECT_FALSE(o.keep_epub);
       }},
      {{"-b", "2", "-f", "MOBI+EPUB-200MB"},
       [](const ConversionOptions& o) {
         // A compound name is split into parts: MOBI as the format, keep_epub for the EPUB, and
         // 195 for the limit. The row after the next has no suffix but still sets keep_epub.
         EXPECT_EQ(o.format, "MOBI");
         EXPECT_EQ(o.batchsplit, 2);
         EXPECT_TRUE(o.keep_epub);
         EXPECT_EQ(o.targetsize, 195);
       }},
      {{"-f", "MOBI+EPUB"},
       [](const ConversionOptions& o) {
         EXPECT_EQ(o.format, "MOBI");
         EXPECT_TRUE(o.keep_epub);
         EXPECT_EQ(o.batchsplit, 1);
       }},
      {{"-f", "MOBI-PASSTHROUGH"},
       [](const ConversionOptions& o) {
         // The format becomes plain MOBI and the flag remembers the passthrough. The switch form
         // in the next row also ends at MOBI, even though CBZ was asked for.
         EXPECT_EQ(o.format, "MOBI");
         EXPECT_TRUE(o.epub_passthrough);
       }},
      {{"--epub-passthrough", "-f", "CBZ"},
       [](const ConversionOptions& o) { EXPECT_EQ(o.format, "MOBI"); }},
      {{"--webtoon", "--blackborders", "-m", "-u", "-q"},
       [](const ConversionOptions& o) {
         // Webtoon mode wins over the switches given beside it: the border is white despite
         // --blackborders, and the reading direction, upscaling and hq fields all end up false.
         // Without webtoon, the next row shows black winning when both border switches are given.
         EXPECT_EQ(o.bordersColor, "white");
         EXPECT_TRUE(o.white_borders);
         EXPECT_FALSE(o.righttoleft);
         EXPECT_FALSE(o.upscale);
         EXPECT_FALSE(o.hq);
         EXPECT_FALSE(o.panelview);
       }},
      {{"--whiteborders", "--blackborders"},
       [](const ConversionOptions& o) { EXPECT_EQ(o.bordersColor, "black"); }},
      {{}, [](const ConversionOptions& o) { EXPECT_FALSE(o.bordersColor.has_value()); }},
      {{"-q", "-p", "K34"}, [](const ConversionOptions& o) { EXPECT_FALSE(o.panelview); }},
      {{"-q", "-p", "KV"},
       [](const ConversionOptions& o) {
         // The same -q leaves panelview off for K34 in the row above, so the switch alone does not
         // decide it; the profile has a say.
         EXPECT_TRUE(o.panelview);
         EXPECT_TRUE(o.hq);
       }},
      {{"-2", "-p", "KV"}, [](const ConversionOptions& o) { EXPECT_TRUE(o.panelview); }},
      {{"-p", "KV"}, [](const ConversionOptions& o) { EXPECT_FALSE(o.panelview); }},
      {{"-q", "-f", "KFX"}, [](const ConversionOptions& o) { EXPECT_FALSE(o.panelview); }},
      {{"-q", "-p", "KoC"},
       [](const ConversionOptions& o) {
         // On this profile -q has no effect on either field: hq is cleared along with panelview.
         EXPECT_FALSE(o.panelview);
         EXPECT_FALSE(o.hq);
       }},
      // "KO" is the Kindle Oasis, not a Kobo: the test on "Ko" is case-sensitive.
      {{"-q", "-p", "KO"}, [](const ConversionOptions& o) { EXPECT_TRUE(o.panelview); }},
      {{"--customwidth", "800", "-p", "KV"},
       [](const ConversionOptions& o) {
         // One custom side is enough here. The width is replaced, while the height of 1448 and the
         // palette still come from KV.
         EXPECT_EQ(o.profile, "Custom");
         EXPECT_EQ(o.profileData.width, 800);
         EXPECT_EQ(o.profileData.height, 1448);
         EXPECT_EQ(o.profileData.palette, Palette16());
         EXPECT_EQ(o.jpegquality, 85);
         // The profile now reads Custom, yet the Kindle flag holds, so it has to follow the device
         // named with -p and not the new name.
         EXPECT_TRUE(o.iskindle);
       }},
      {{"--jpeg-quality", "0"}, [](const ConversionOptions& o) { EXPECT_EQ(o.jpegquality, 85); }},
      {{"--jpeg-quality", "0", "-p", "KCS"},
       [](const ConversionOptions& o) { EXPECT_EQ(o.jpegquality, 90); }},
      {{"--jpeg-quality", "70", "-p", "KS"},
       [](const ConversionOptions& o) { EXPECT_EQ(o.jpegquality, 70); }},
      {{"-p", "KS", "-f", "MOBI"},
       [](const ConversionOptions& o) {
         // The Scribe flag goes with MOBI here and with EPUB in the KS3 row, but not with CBZ two
         // rows below. The default JPEG quality for KS is 90, and the row above shows that an
         // explicit 70 replaces it.
         EXPECT_TRUE(o.kindle_scribe_azw3);
         EXPECT_EQ(o.jpegquality, 90);
         EXPECT_EQ(o.profileData.width, 1860);
       }},
      {{"-p", "KS3", "-f", "EPUB"},
       [](const ConversionOptions& o) {
         EXPECT_TRUE(o.kindle_scribe_azw3);
         // The width is narrowed from the table's 1986 to 1920 in the options alone.
         EXPECT_EQ(o.profileData.width, 1920);
         EXPECT_EQ(o.profileData.height, 2648);
         EXPECT_EQ(lookup_profile("KS3")->width, 1986);  // the table keeps its own size
       }},
      {{"-p", "KS", "-f", "CBZ"},
       [](const ConversionOptions& o) { EXPECT_FALSE(o.kindle_scribe_azw3); }},
      {{"--webp", "-f", "MOBI"}, [](const ConversionOptions& o) { EXPECT_FALSE(o.webp_output); }},
      {{"--webp", "-f", "EPUB"}, [](const ConversionOptions& o) { EXPECT_FALSE(o.webp_output); }},
      {{"--webp", "-f", "CBZ"}, [](const ConversionOptions& o) { EXPECT_TRUE(o.webp_output); }},
      {{"--webp", "-f", "PDF"}, [](const ConversionOptions& o) { EXPECT_FALSE(o.webp_output); }},
      {{"--webp", "-p", "KoC"}, [](const ConversionOptions& o) { EXPECT_TRUE(o.webp_output); }},
      // Every format the help names, and the size-limited ones, are known.
      {{"-f", "MOBI-PASSTHROUGH", "-p", "KV"},
       [](const ConversionOptions& o) {
         EXPECT_EQ(o.format, "MOBI");
         EXPECT_TRUE(o.epub_passthrough);
       }},
      {{"--lightnovel"}, [](const ConversionOptions& o) { EXPECT_TRUE(o.noKepub); }},
      {{},
       [](const ConversionOptions& o) {
         // The defaults with no switch at all. Preflight is the one of these that starts switched
         // on.
         EXPECT_TRUE(o.preflight);
         EXPECT_FALSE(o.epub_passthrough);
         EXPECT_FALSE(o.kfx);
         EXPECT_TRUE(o.passthrough_destinations.empty());
       }},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    // A Failure thrown by a row is not caught here, so it fails the test at once and the rows
    // after it are not run.
    c.check(derive(c.args));
  }
}

TEST(CheckOptions, RejectsImpossibleCombinations) {
  // The message is a fragment to be found in the Failure's text, so wording around it may change
  // without breaking the row.
  struct Reject {
    std::vector<std::string> args;
    FailureKind kind;
    std::string message;
  };
  // Shared by rows that reach the same refusal by different routes. EPUB-200MB is among them
  // although plain EPUB is the default for KoC: the size-limited form counts as a Kindle format.
  const std::string non_kindle = "MOBI/Send to Kindle not supported for non-Kindle profiles";
  // An unknown profile is a General failure, with or without a custom size; the other rows expect
  // a UserWarning. Format names are case-sensitive, so epub is refused where EPUB is known.
  const Reject cases[] = {
      {{"-f", "MOBI", "-p", "KoC"}, FailureKind::UserWarning, non_kindle},
      {{"-f", "EPUB-200MB", "-p", "KoC"}, FailureKind::UserWarning, non_kindle},
      {{"-f", "KFX", "-p", "Rmk2"}, FailureKind::UserWarning, non_kindle},
      {{"-f", "MOBI+EPUB", "-p", "OTHER"}, FailureKind::UserWarning, non_kindle},
      {{"--epub-passthrough", "-p", "KoC"}, FailureKind::UserWarning, non_kindle},
      {{"--epub-passthrough", "--filefusion"},
       FailureKind::UserWarning,
       "EPUB book passthrough cannot be combined with File Fusion."},
      {{"-f", "MOBI-PASSTHROUGH", "--filefusion"},
       FailureKind::UserWarning,
       "EPUB book passthrough cannot be combined with File Fusion."},
      {{"-p", "Kindle9"}, FailureKind::General, "Kindle9"},
      {{"-p", "Kindle9", "--customwidth", "800"}, FailureKind::General, "Kindle9"},
      {{"-p", "OTHER"}, FailureKind::UserWarning, "Target resolution is not set!"},
      {{"-p", "OTHER", "--customwidth", "800"},
       FailureKind::UserWarning,
       "Target resolution is not set!"},
      {{"-p", "KV", "--customheight", "-5"}, FailureKind::UserWarning, "must be positive"},
      {{"-f", "DOCX"}, FailureKind::UserWarning, "Unknown output format 'DOCX'"},
      {{"-f", "epub"}, FailureKind::UserWarning, "Unknown output format 'epub'"},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    try {
      (void)derive(c.args);
      // Reached when nothing was thrown. Without it, an accepted combination would pass unnoticed.
      ADD_FAILURE() << "accepted";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.kind(), c.kind);
      EXPECT_NE(std::string(failure.what()).find(c.message), std::string::npos) << failure.what();
    }
  }
}

// Unlike EPUB-200MB, this limited format has no Kindle restriction, so it must work with each
// built-in profile.
TEST(CheckOptions, PdfWithSizeLimitIsAcceptedForEveryProfile) {
  for (const auto& key : builtin_profile_keys()) {
    SCOPED_TRACE(key);
    std::vector<std::string> args = {"-f", "PDF-200MB", "-p", key};
    // OTHER has no resolution of its own and would be refused before the format mattered, so it
    // gets both custom sides.
    if (key == "OTHER") args.insert(args.end(), {"--customwidth", "600", "--customheight", "800"});
    EXPECT_EQ(derive(args).format, "PDF");
  }
}

TEST(CheckOptions, EachSourceStartsFromTheSameRawSwitches) {
  ConversionOptions raw =
      makeParser().parse(std::vector<std::string>{"-f", "MOBI+EPUB-200MB", "a"}).options;
  // A copy taken beforehand, to compare with the record after two derivations.
  const ConversionOptions before = raw;
  // Both derivations start from the raw record and must agree. The format shows why that matters:
  // raw still says MOBI+EPUB-200MB, while the derived record says MOBI, from which a further
  // derivation can no longer tell that the EPUB was to be kept.
  const auto first = checkOptions(raw);
  const auto second = checkOptions(raw);
  EXPECT_EQ(raw.format, before.format);
  EXPECT_EQ(first.format, "MOBI");
  EXPECT_EQ(second.targetsize, first.targetsize);
  EXPECT_EQ(second.keep_epub, first.keep_epub);
  // Deriving twice is not the same as deriving once: the raw record is what must be reused.
  EXPECT_FALSE(checkOptions(first).keep_epub);
}

}  // namespace
}  // namespace pagelark
