/*
 * Follows a volume from single page to packed book: page documents with their panel markup, the
 * stylesheet, the walk over a whole volume folder, and the ZIP archive. Each test lays out a
 * temporary folder, runs one stage and reads the written files back, mostly as lines or through
 * small regular expressions. Page tests get by with bare PNG headers because the image's size is
 * what shapes the markup; tests that open images use real JPEGs. The stages must run in that
 * order, since packing takes the folder that building has filled, and the last test sends the
 * result through epubcheck.
 */
#include "writers/epub_writer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/subprocess.hpp"
#include "core/zip_reader.hpp"
#include "image/codecs.hpp"
#include "image/cover.hpp"
#include "sources/comic_archive.hpp"
#include "support/archive_fixtures.hpp"
#include "support/book_options.hpp"
#include "support/book_reading.hpp"
#include "support/temp_dir.hpp"

namespace pagelark {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::lines_of;
using ::testing::Not;
using testing::read_file;

// Both carry a title: the navigation documents show it for pages at the top.
ConversionOptions plain_options() {
  ConversionOptions options = testing::kobo_book_options();
  options.title = "Test Book";
  return options;
}

ConversionOptions kindle_options() {
  ConversionOptions options = testing::kindle_book_options();
  options.title = "Test Book";
  return options;
}

// Selects one of two ways to size a magnified page. With autoscale the page is scaled to the
// device width, which can give two panels; without it hq is on and the image's own size is used.
ConversionOptions panel_options(bool autoscale) {
  ConversionOptions options = kindle_options();
  options.panelview = true;
  options.autoscale = autoscale;
  options.hq = !autoscale;
  return options;
}

// Page-size tests only need what the size reader looks at: a PNG signature and its IHDR chunk.
void write_png_header(const fs::path& path, int width, int height) {
  fs::create_directories(path.parent_path());
  std::string bytes = "\x89PNG\r\n\x1a\n";
  // The length is given explicitly because the literal begins with zero bytes, and a plain C
  // string would end at the first one. 0x0d is 13, the size of the IHDR data.
  bytes += std::string("\0\0\0\x0d", 4) + "IHDR";
  for (const int value : {width, height}) {
    // Writes each dimension as four bytes, highest first, as PNG requires. A width of 600 is 0x258
    // and becomes 00 00 02 58.
    for (int shift = 24; shift >= 0; shift -= 8)
      bytes += static_cast<char>((value >> shift) & 0xff);
  }
  // Five more bytes complete the 13 of IHDR data after width and height (4 + 4 + 5). Four zeros
  // take the checksum's place, so such a file serves for reading the size and not for decoding the
  // picture.
  bytes += std::string("\x08\0\0\0\0", 5) + std::string(4, '\0');
  std::ofstream(path, std::ios::binary) << bytes;
}

// A real JPEG page, for books that an outside checker opens.
void write_jpeg(const fs::path& path, int width, int height, std::uint8_t gray = 200) {
  fs::create_directories(path.parent_path());
  // A single flat gray is enough: the tests depend on the dimensions and on the file being a
  // decodable image.
  const auto bytes = image::encode_jpeg(image::Image(width, height, image::Mode::L, gray), 80);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// Lines of the document, from the first one containing `from` up to (not including) the first
// later one containing `to`.
std::vector<std::string> lines_between(const std::vector<std::string>& lines,
                                       const std::string& from, const std::string& to) {
  // When no line contains the first text, both iterators end up at the end and the result is
  // empty, so a failed lookup shows as a failed comparison.
  auto begin = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
    return l.find(from) != std::string::npos;
  });
  // The search begins at the first match itself, so a line holding both texts gives an empty
  // range. If the second text never comes, the range runs to the end of the document.
  auto end = std::find_if(begin, lines.end(),
                          [&](const std::string& l) { return l.find(to) != std::string::npos; });
  return {begin, end};
}

// ---- page documents ----

TEST(EpubWriterPage, DocumentLinesFollowTheImageLocation) {
  // Page documents mirror the image folders under Text, so relative links lengthen with depth. The
  // stylesheet lies in Text and needs one ../ per subfolder; the image needs one more to leave
  // Text. Two folders down that makes ../../style.css and ../../../Images/.
  struct Case {
    const char* name;
    std::string subfolder;  // below OEBPS/Images
    bool kindle;
    std::string stylesheet_link;
    std::string image;
  };
  const std::vector<Case> cases = {
      {"page directly in Images", "", false,
       R"(<link href="style.css" type="text/css" rel="stylesheet"/>)",
       R"(<img width="600" height="800" src="../Images/tav-0001-tav-x.png"/>)"},
      {"page one chapter down, Kindle", "ch-1", true,
       R"(<link href="../style.css" type="text/css" rel="stylesheet"/>)",
       R"(<img width="600" height="800" src="../../Images/ch-1/tav-0001-tav-x.png"/>)"},
      {"page two folders down", "ch-1/part 2", false,
       R"(<link href="../../style.css" type="text/css" rel="stylesheet"/>)",
       R"(<img width="600" height="800" src="../../../Images/ch-1/part 2/tav-0001-tav-x.png"/>)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    // The empty subfolder of the first case leaves a trailing separator, and std::filesystem
    // treats such a path as different from one without it. The folder check below therefore
    // expects the path back just as it was passed.
    const fs::path folder = dir.path() / "OEBPS" / "Images" / c.subfolder;
    write_png_header(folder / "tav-0001-tav-x.png", 600, 800);
    const ConversionOptions options = c.kindle ? kindle_options() : plain_options();

    // The image has to be on disk before this call, which reads its size. The Text folder was not
    // created here, so the call makes it, and the empty fourth argument means there is no below
    // half.
    const PageEntry entry =
        buildHTML(folder, "tav-0001-tav-x.png", folder / "tav-0001-tav-x.png", {}, options);

    EXPECT_EQ(entry.folder, folder);
    EXPECT_EQ(entry.file, "tav-0001-tav-x.png");
    const fs::path document = dir.path() / "OEBPS" / "Text" / c.subfolder / "tav-0001-tav-x.xhtml";
    ASSERT_TRUE(fs::exists(document));
    const std::string text = read_file(document);
    std::vector<std::string> expected = {
        R"(<?xml version="1.0" encoding="UTF-8"?>)",
        "<!DOCTYPE html>",
        R"(<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops">)",
        "<head>",
        "<title>tav-0001-tav-x</title>",
        c.stylesheet_link,
        R"(<meta name="viewport" content="width=600, height=800"/>)",
        "</head>",
        R"(<body style="">)",
        R"(<div style="text-align:center;">)"};
    // Kindle pages carry one hidden division between the wrapper and the image, so it has to be
    // added before the image line.
    if (c.kindle) expected.emplace_back(R"(<div style="display:none;">.</div>)");
    expected.insert(expected.end(), {c.image, "</div>", "</body>", "</html>"});
    EXPECT_THAT(lines_of(text), ElementsAreArray(expected));
    // Checked on the raw text, as a final newline is easily lost when the document is split into
    // lines.
    EXPECT_EQ(text.back(), '\n');
  }
}

// In hq mode the viewport is two thirds of the image: 1608 x 2172 gives 1072 x 1448, and 1609 x
// 2173 gives 1072.67 x 1448.67, which is cut to the same numbers. Of the image flags,
// BlackBackground changes the body style and Rotated does not, and without processing neither is
// consulted.
TEST(EpubWriterPage, SizesBackgroundAndTitle) {
  struct Case {
    const char* name;
    std::pair<int, int> size;
    bool hq;
    bool noprocessing;
    std::vector<std::string> flags;
    std::string viewport;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"hq viewport is two thirds, rounded down",
       {1608, 2172},
       true,
       false,
       {},
       R"(<meta name="viewport" content="width=1072, height=1448"/>)",
       R"(<body style="">)"},
      {"hq rounds each dimension down",
       {1609, 2173},
       true,
       false,
       {},
       R"(<meta name="viewport" content="width=1072, height=1448"/>)",
       R"(<body style="">)"},
      {"black background",
       {600, 800},
       false,
       false,
       {"Rotated", "BlackBackground"},
       R"(<meta name="viewport" content="width=600, height=800"/>)",
       R"(<body style="background-color:#000000;">)"},
      {"flags are ignored without processing",
       {600, 800},
       false,
       true,
       {"BlackBackground"},
       R"(<meta name="viewport" content="width=600, height=800"/>)",
       R"(<body style="">)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const fs::path folder = dir.path() / "OEBPS" / "Images";
    const std::string file = "A&B <1>.png";
    write_png_header(folder / file, c.size.first, c.size.second);
    ConversionOptions options = plain_options();
    options.hq = c.hq;
    options.noprocessing = c.noprocessing;
    // Flags are looked up by the image's file name, without a folder.
    options.imgMetadata[file] = c.flags;

    (void)buildHTML(folder, file, folder / file, {}, options);

    const auto lines = lines_of(read_file(dir.path() / "OEBPS" / "Text" / "A&B <1>.xhtml"));
    // Fixed line numbers are used below, so the length is asserted first. A page without the
    // Kindle division has 14 lines: title at 4, viewport at 6, body at 8 and image at 10.
    ASSERT_EQ(lines.size(), 14U);
    EXPECT_EQ(lines[4], "<title>A&amp;B &lt;1&gt;</title>");
    EXPECT_EQ(lines[6], c.viewport);
    EXPECT_EQ(lines[8], c.body);
    // The image keeps its own size whatever the viewport; its name is a path, not text.
    EXPECT_EQ(lines[10], "<img width=\"" + std::to_string(c.size.first) + "\" height=\"" +
                             std::to_string(c.size.second) + "\" src=\"../Images/A&B <1>.png\"/>");
  }
}

// A page cut in two is still one page to the reader. The viewport takes the summed height, 1920 +
// 560 = 2480, and the lower image is moved down by the upper one's height with top: 1920px.
TEST(EpubWriterPage, AboveAndBelowShareOneDocument) {
  testing::TempDir dir;
  const fs::path folder = dir.path() / "OEBPS" / "Images" / "ch-1";
  write_png_header(folder / "tav-0001-tav-x-above.png", 1860, 1920);
  write_png_header(folder / "tav-0001-tav-x-below.png", 1860, 560);
  ConversionOptions options = kindle_options();
  options.kindle_scribe_azw3 = true;

  const PageEntry entry =
      buildHTML(folder, "tav-0001-tav-x-above.png", folder / "tav-0001-tav-x-above.png",
                std::string("tav-0001-tav-x-below.png"), options);

  EXPECT_EQ(entry.file, "tav-0001-tav-x-above.png");
  const auto lines =
      lines_of(read_file(dir.path() / "OEBPS" / "Text" / "ch-1" / "tav-0001-tav-x-above.xhtml"));
  EXPECT_THAT(lines,
              ::testing::Contains(R"(<meta name="viewport" content="width=1860, height=2480"/>)"));
  EXPECT_THAT(
      lines_between(lines, "<img", "</div>"),
      ElementsAre(
          R"(<img width="1860" height="1920" src="../../Images/ch-1/tav-0001-tav-x-above.png"/>)",
          R"(<img style="top: 1920px" width="1860" height="560" src="../../Images/ch-1/tav-0001-tav-x-below.png"/>)"));
  // A document of its own for the lower half would show that part of the page a second time.
  EXPECT_FALSE(fs::exists(dir.path() / "OEBPS" / "Text" / "ch-1" / "tav-0001-tav-x-below.xhtml"));
}

// The folder exists and the file does not, so the failure comes from reading the image's size and
// not from a path that cannot be entered.
TEST(EpubWriterPage, MissingImageFails) {
  testing::TempDir dir;
  const fs::path folder = dir.path() / "OEBPS" / "Images";
  fs::create_directories(folder);
  EXPECT_THROW((void)buildHTML(folder, "gone.png", folder / "gone.png", {}, plain_options()),
               Failure);
}

// ---- panel view ----

TEST(EpubWriterPanelView, MagnifiedSizeAndOffsets) {
  // The magnified page takes the device's width, and the height follows in proportion: 1236 / 1000
  // * 2000 = 2472. A wide page may end up lower than the screen, as 1236 x 618 shows.
  struct Case {
    std::pair<int, int> image, device, resolution;
  };
  for (const auto& c : std::vector<Case>{
           {{1000, 2000}, {1236, 1648}, {1236, 2472}},
           {{3, 7}, {10, 1}, {10, 23}},  // 10 / 3 * 7 = 23.3, truncated
           {{2000, 1000}, {1236, 1648}, {1236, 618}},
       }) {
    EXPECT_EQ(getPanelViewResolution(c.image, c.device), c.resolution);
  }
  // Offsets centre the magnified page, in whole percent of the device size. For 600 on 1236 that
  // is 618 - 300 = 318, or 25.7 percent, cut to 25. A page larger than the screen gives a negative
  // offset, and cutting goes towards zero both times.
  struct Offsets {
    std::pair<int, int> device, size;
    std::string x, y;
  };
  for (const auto& c : std::vector<Offsets>{
           {{1236, 1648}, {1236, 2472}, "0", "-25"},
           {{1237, 1648}, {1300, 1648}, "-2", "0"},  // trunc(618.5 - 650) = -31; -2.5 -> -2
           {{1236, 1648}, {600, 800}, "25", "25"},
           {{1236, 1648}, {1854, 2472}, "-25", "-25"},
       }) {
    EXPECT_EQ(getPanelViewSize(c.device, c.size), std::make_pair(c.x, c.y));
  }
}

// (box, ordinal) pairs of the tap regions, and the ids of the magnified divisions.
struct PanelMarkup {
  // Kept in document order, so a comparison covers the order of the boxes as well as the ordinals
  // inside them.
  std::vector<std::pair<std::string, int>> taps;
  std::vector<std::string> magnified;
  bool has_pv = false;
};

PanelMarkup panel_markup(const std::vector<std::string>& lines) {
  PanelMarkup out;
  // The pattern spans the entire line, so any change in the attributes makes the region vanish
  // from the result and the comparison fail. The regular expressions are static to be compiled
  // once, as this runs for each case.
  static const std::regex tap(
      R"re(^<a style="display:inline-block;width:100%;height:100%;" class="app-amzn-magnify" data-app-amzn-magnify='\{"targetId":"(PV-[A-Z]+)-P", "ordinal":(\d)\}'></a>$)re");
  static const std::regex magnified(R"re(^<div class="PV-P" id="(PV-[A-Z]+)-P" style="[^"]*">$)re");
  std::smatch match;
  for (const auto& line : lines) {
    if (line == R"(<div id="PV">)") out.has_pv = true;
    // The first group is the box id without its -P suffix, the second a single digit, which
    // suffices for at most four panels.
    if (std::regex_match(line, match, tap)) out.taps.emplace_back(match[1], std::stoi(match[2]));
    if (std::regex_match(line, match, magnified)) out.magnified.push_back(match[1]);
  }
  return out;
}

TEST(EpubWriterPanelView, BoxesAndReadingOrderByCase) {
  using Taps = std::vector<std::pair<std::string, int>>;
  // A side gets split once the magnified size exceeds the device by more than one percent. For
  // width the limit is 1236 * 1.01 = 1248.36, so 1249 needs panels and 1248 does not; for height
  // it is 1664.48, so 1664 still fits. Both sides over gives quarters, one side over gives halves,
  // none gives no boxes.
  struct Case {
    const char* name;
    bool autoscale;
    std::pair<int, int> image;
    // These change the ordinals, not the boxes, which stay in the order TL, TR, BL, BR. A turned
    // spread is read along its columns: left to right it goes BL, TL, BR, TR, and right to left it
    // goes TL, BL, TR, BR.
    bool righttoleft, rotated;
    Taps taps;
  };
  // The device is 1236 x 1648. With hq the magnified size is the image's own.
  const std::vector<Case> cases = {
      {"quarters, left to right",
       false,
       {1800, 2400},
       false,
       false,
       {{"PV-TL", 1}, {"PV-TR", 2}, {"PV-BL", 3}, {"PV-BR", 4}}},
      {"quarters, right to left",
       false,
       {1800, 2400},
       true,
       false,
       {{"PV-TL", 2}, {"PV-TR", 1}, {"PV-BL", 4}, {"PV-BR", 3}}},
      {"quarters, turned spread, left to right",
       false,
       {1800, 2400},
       false,
       true,
       {{"PV-TL", 2}, {"PV-TR", 4}, {"PV-BL", 1}, {"PV-BR", 3}}},
      {"quarters, turned spread, right to left",
       false,
       {1800, 2400},
       true,
       true,
       {{"PV-TL", 1}, {"PV-TR", 3}, {"PV-BL", 2}, {"PV-BR", 4}}},
      {"halves top and bottom", false, {1236, 2400}, false, false, {{"PV-T", 1}, {"PV-B", 2}}},
      {"halves top and bottom, right to left",
       false,
       {1236, 2400},
       true,
       false,
       {{"PV-T", 1}, {"PV-B", 2}}},
      {"halves top and bottom, turned, left to right",
       false,
       {1236, 2400},
       false,
       true,
       {{"PV-T", 2}, {"PV-B", 1}}},
      {"halves top and bottom, turned, right to left",
       false,
       {1236, 2400},
       true,
       true,
       {{"PV-T", 1}, {"PV-B", 2}}},
      {"halves left and right", false, {1800, 1648}, false, false, {{"PV-L", 1}, {"PV-R", 2}}},
      {"halves left and right, right to left",
       false,
       {1800, 1648},
       true,
       false,
       {{"PV-L", 2}, {"PV-R", 1}}},
      {"halves left and right, turned, right to left",
       false,
       {1800, 1648},
       true,
       true,
       {{"PV-L", 1}, {"PV-R", 2}}},
      {"1% over the width already needs panels",
       false,
       {1249, 1648},
       false,
       false,
       {{"PV-L", 1}, {"PV-R", 2}}},
      {"under 1% over in both: no boxes", false, {1248, 1664}, false, false, {}},
      {"smaller than the screen: no boxes", false, {600, 800}, false, false, {}},
      {"two-panel: full width, height split",
       true,
       {1000, 2000},
       false,
       false,
       {{"PV-T", 1}, {"PV-B", 2}}},
      {"two-panel: wide page fits in height", true, {2000, 1000}, true, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const fs::path folder = dir.path() / "OEBPS" / "Images";
    write_png_header(folder / "tav-0001-tav-x.png", c.image.first, c.image.second);
    // With autoscale the image is first scaled to the device width: 1000 x 2000 becomes 1236 x
    // 2472 and is split in height, while 2000 x 1000 becomes 1236 x 618 and fits.
    ConversionOptions options = panel_options(c.autoscale);
    options.righttoleft = c.righttoleft;
    if (c.rotated) options.imgMetadata["tav-0001-tav-x.png"] = {"Rotated"};

    (void)buildHTML(folder, "tav-0001-tav-x.png", folder / "tav-0001-tav-x.png", {}, options);

    const auto markup =
        panel_markup(lines_of(read_file(dir.path() / "OEBPS" / "Text" / "tav-0001-tav-x.xhtml")));
    EXPECT_TRUE(markup.has_pv);  // written even when empty
    EXPECT_EQ(markup.taps, c.taps);
    // Each tap region names a magnified division by id, so the expected divisions are derived from
    // the taps. A region without its division, or the reverse, fails here.
    std::vector<std::string> boxes;
    for (const auto& tap : c.taps) boxes.push_back(tap.first);
    EXPECT_EQ(markup.magnified, boxes);
  }
}

// The tap regions sit inside the PV container, while the magnified divisions follow it as
// siblings. Both halves show the same image at full magnified size and differ in the edge they are
// fixed to, top or bottom.
TEST(EpubWriterPanelView, BlockLinesForTwoPanelPage) {
  testing::TempDir dir;
  const fs::path folder = dir.path() / "OEBPS" / "Images" / "ch-1";
  write_png_header(folder / "tav-0001-tav-x.png", 1000, 2000);
  ConversionOptions options = panel_options(true);
  // On a page with this flag every magnified division gets the black background as well.
  options.imgMetadata["tav-0001-tav-x.png"] = {"BlackBackground"};

  (void)buildHTML(folder, "tav-0001-tav-x.png", folder / "tav-0001-tav-x.png", {}, options);

  const auto lines =
      lines_of(read_file(dir.path() / "OEBPS" / "Text" / "ch-1" / "tav-0001-tav-x.xhtml"));
  // Ends in the middle of the target id, so each expected line just adds its box letter and
  // ordinal.
  const std::string tap =
      R"(<a style="display:inline-block;width:100%;height:100%;" class="app-amzn-magnify" )"
      R"(data-app-amzn-magnify='{"targetId":"PV-)";
  // 1236 x 2472 magnified: x = 0, y = trunc(trunc(824 - 1236) / 1648 * 100) = -25.
  EXPECT_THAT(
      lines_between(lines, R"(<div id="PV">)", "</body>"),
      ElementsAre(
          R"(<div id="PV">)", R"(<div id="PV-T">)", tap + R"(T-P", "ordinal":1}'></a>)", "</div>",
          R"(<div id="PV-B">)", tap + R"(B-P", "ordinal":2}'></a>)", "</div>", "</div>",
          R"(<div class="PV-P" id="PV-T-P" style="background-color:#000000;">)",
          R"(<img style="position:absolute;top:0;left:0%;" src="../../Images/ch-1/tav-0001-tav-x.png" width="1236" height="2472"/>)",
          "</div>", R"(<div class="PV-P" id="PV-B-P" style="background-color:#000000;">)",
          R"(<img style="position:absolute;bottom:0;left:0%;" src="../../Images/ch-1/tav-0001-tav-x.png" width="1236" height="2472"/>)",
          "</div>"));
}

// A halved page is fixed to two opposite edges and centred the other way by the percentage: height
// 800 on 1648 gives 824 - 400 = 424, or 25 percent after cutting. Quarters touch two edges each
// and need no percentage.
TEST(EpubWriterPanelView, PlacementUsesOffsets) {
  struct Case {
    std::pair<int, int> image;
    std::vector<std::string> placements;
  };
  // hq on a 1236 x 1648 screen: the image's own size is magnified.
  const std::vector<Case> cases = {
      {{1236, 2472}, {"position:absolute;top:0;left:0%;", "position:absolute;bottom:0;left:0%;"}},
      {{1854, 1648}, {"position:absolute;left:0;top:0%;", "position:absolute;right:0;top:0%;"}},
      {{1854, 800}, {"position:absolute;left:0;top:25%;", "position:absolute;right:0;top:25%;"}},
      {{600, 2472}, {"position:absolute;top:0;left:25%;", "position:absolute;bottom:0;left:25%;"}},
      {{1854, 2472},
       {"position:absolute;left:0;top:0;", "position:absolute;right:0;top:0;",
        "position:absolute;left:0;bottom:0;", "position:absolute;right:0;bottom:0;"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.image.first);
    testing::TempDir dir;
    const fs::path folder = dir.path() / "OEBPS" / "Images";
    write_png_header(folder / "p.png", c.image.first, c.image.second);
    (void)buildHTML(folder, "p.png", folder / "p.png", {}, panel_options(false));
    std::vector<std::string> placements;
    // The page's own image line starts with its width, so it does not match, and what is collected
    // are the magnified copies alone. The raw string has a named delimiter because the pattern
    // itself contains a closing parenthesis followed by a quote.
    static const std::regex image(R"re(^<img style="([^"]*)" src="\.\./Images/p\.png".*$)re");
    std::smatch match;
    for (const auto& line : lines_of(read_file(dir.path() / "OEBPS" / "Text" / "p.xhtml"))) {
      if (std::regex_match(line, match, image)) placements.push_back(match[1]);
    }
    EXPECT_EQ(placements, c.placements);
  }
}

// Panel markup needs both a Kindle profile and the panel view flag; either one alone leaves it
// out.
TEST(EpubWriterPanelView, OnlyOnKindleWithPanelView) {
  struct Case {
    const char* name;
    ConversionOptions options;
    bool expected;
  };
  ConversionOptions kobo_with_flag = plain_options();
  kobo_with_flag.panelview = true;
  const std::vector<Case> cases = {
      {"Kindle with panel view", panel_options(false), true},
      {"Kindle without", kindle_options(), false},
      {"not a Kindle", kobo_with_flag, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const fs::path folder = dir.path() / "OEBPS" / "Images";
    // Large enough in both directions to need quarters, so when the block is absent the options
    // are the cause and not the page size.
    write_png_header(folder / "p.png", 1800, 2400);
    (void)buildHTML(folder, "p.png", folder / "p.png", {}, c.options);
    const std::string text = read_file(dir.path() / "OEBPS" / "Text" / "p.xhtml");
    EXPECT_EQ(text.find(R"(<div id="PV">)") != std::string::npos, c.expected);
  }
}

// ---- stylesheet ----

std::vector<std::string> selectors_of(const std::string& css) {
  std::vector<std::string> selectors;
  for (const auto& line : lines_of(css)) {
    // Relies on the stylesheet opening each rule on its own line with " {" at the end. The length
    // test keeps the position from wrapping below zero on short lines such as a lone closing
    // brace.
    if (line.size() > 2 && line.compare(line.size() - 2, 2, " {") == 0) {
      selectors.push_back(line.substr(0, line.size() - 2));
    }
  }
  return selectors;
}

// The Scribe flag adds an img rule between body and the panel rules, with or without panel view.
// The panel rules follow in a fixed order and stay away when the profile is not a Kindle, even
// with the flag set.
TEST(EpubWriterStylesheet, RulesFollowProfileAndPanelView) {
  const std::vector<std::string> panel_selectors = {
      "#PV", "#PV-T", "#PV-B", "#PV-L", "#PV-R", "#PV-TL", "#PV-TR", "#PV-BL", "#PV-BR", ".PV-P"};
  // Takes the first list by value, so it can be extended and returned without changing the shared
  // panel selectors.
  const auto with = [](std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  ConversionOptions scribe = kindle_options();
  scribe.kindle_scribe_azw3 = true;
  ConversionOptions scribe_panels = panel_options(false);
  scribe_panels.kindle_scribe_azw3 = true;
  ConversionOptions kobo_panels = plain_options();
  kobo_panels.panelview = true;
  struct Case {
    const char* name;
    ConversionOptions options;
    std::vector<std::string> selectors;
  };
  const std::vector<Case> cases = {
      {"plain", plain_options(), {"@page", "body"}},
      {"Kindle without panel view", kindle_options(), {"@page", "body"}},
      {"Scribe", scribe, {"@page", "body", "img"}},
      {"Kindle with panel view", panel_options(true), with({"@page", "body"}, panel_selectors)},
      {"Scribe with panel view", scribe_panels, with({"@page", "body", "img"}, panel_selectors)},
      {"panel view off the Kindle", kobo_panels, {"@page", "body"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(selectors_of(stylesheet(c.options)), c.selectors);
  }
}

// The short stylesheet is compared as a whole, which proves it holds nothing else. The long one is
// sampled, one rule for each kind of panel.
TEST(EpubWriterStylesheet, PanelRulesText) {
  EXPECT_EQ(stylesheet(plain_options()),
            "@page {\nmargin: 0;\n}\nbody {\ndisplay: block;\nmargin: 0;\npadding: 0;\n}\n");
  const std::string css = stylesheet(panel_options(false));
  EXPECT_THAT(css, HasSubstr("#PV {\nposition: absolute;\nwidth: 100%;\nheight: 100%;\ntop: "
                             "0;\nleft: 0;\n}\n"));
  EXPECT_THAT(css, HasSubstr("#PV-T {\ntop: 0;\nwidth: 100%;\nheight: 50%;\n}\n"));
  EXPECT_THAT(css,
              HasSubstr("#PV-R {\nright: 0;\nwidth: 49.5%;\nheight: 100%;\nfloat: right;\n}\n"));
  EXPECT_THAT(css, HasSubstr("#PV-BL {\nbottom: 0;\nleft: 0;\nwidth: 49.5%;\nheight: 50%;\nfloat: "
                             "left;\n}\n"));
  EXPECT_THAT(css, HasSubstr(".PV-P {\nwidth: 100%;\nheight: 100%;\ntop: 0;\nposition: "
                             "absolute;\ndisplay: none;\n}\n"));
  // Panels side by side are 49.5% wide. The search text names the width, so the 50% heights of the
  // halves and quarters do not trip it.
  EXPECT_THAT(css, Not(HasSubstr("width: 50%")));
}

// ---- whole volume ----

// The ids of the spine in order, from the package document.
std::vector<std::string> spine_of(const fs::path& volume) {
  std::vector<std::string> ids;
  // Captures the id after its page_ prefix, so the tests can list plain page keys.
  static const std::regex itemref(R"re(<itemref idref="page_([^"]+)")re");
  const std::string opf = read_file(volume / "OEBPS" / "content.opf");
  // The iterator refers into the string it walks, so the document has to live in a named variable
  // for the whole loop. The default-built iterator marks the end.
  for (std::sregex_iterator it(opf.begin(), opf.end(), itemref), end; it != end; ++it) {
    ids.push_back((*it)[1]);
  }
  return ids;
}

// (target, label) of every table-of-contents entry of the navigation document.
std::vector<std::pair<std::string, std::string>> toc_of(const fs::path& volume) {
  std::vector<std::pair<std::string, std::string>> entries;
  const std::string nav = read_file(volume / "OEBPS" / "nav.xhtml");
  // Cuts the text after the first nav element. The page-list that follows repeats the same links,
  // and each entry would otherwise be collected twice.
  const std::string toc = nav.substr(0, nav.find("</nav>"));
  static const std::regex item(R"re(<li><a href="([^"]+)">([^<]*)</a></li>)re");
  for (std::sregex_iterator it(toc.begin(), toc.end(), item), end; it != end; ++it) {
    entries.emplace_back((*it)[1], (*it)[2]);
  }
  return entries;
}

// Pages of a folder come before those of its subfolders, and folders are ordered by the value of
// their numbers, so ch-9 precedes ch-10 although plain text order would reverse them. A below half
// is left to the document of its above half.
TEST(EpubWriterVolume, WalksPagesInOrderAndSkipsCoverAndBelowHalves) {
  testing::TempDir dir;
  const fs::path& volume = dir.path();
  const fs::path images = volume / "OEBPS" / "Images";
  // The names are created out of order, so a walk that used the order of creation or of the
  // directory listing would show up in the spine.
  for (const char* name :
       {"tav-0002-tav-d.png", "tav-0002-tav-c.png", "tav-0002-tav-b.png", "tav-0001-tav-x.png",
        "tav-0003-tav-c.png", "tav-0003-tav-a.png", "tav-0003-tav-b.png", "cover.jpg",
        "ch-10/tav-0005-tav-x.png", "ch-9/tav-0004-tav-x-below.png",
        "ch-9/tav-0004-tav-x-above.png", "ch-9/nested/tav-0006-tav-x.png",
        "only-below/tav-0007-tav-x-below.png"}) {
    write_png_header(images / name, 600, 800);
  }
  // Such files have a page's name and extension but hold no image. The build is expected to delete
  // this one, as checked below, and not to list it as a page.
  std::ofstream(images / "._tav-0001-tav-x.png") << "macOS litter";
  // Labels are found by the folder's own name, so nested is a key by itself and not ch-9/nested.
  // only-below has a label but no page, and must not become a chapter.
  ChapterNames names = {{"ch-9", "Chapter 9"},
                        {"ch-10", "Chapter 10"},
                        {"nested", "Nested"},
                        {"only-below", "Only Below"}};
  ConversionContext context;
  context.options = plain_options();
  // The prefix is printed as it stands in front of the timing line.
  context.job_progress = "[1/1] ";

  ::testing::internal::CaptureStdout();
  buildEPUB(volume, names, 0, false, nullptr, "/books/Test Book", context, 1);
  const std::string printed = ::testing::internal::GetCapturedStdout();

  // The allowed characters include e and the minus sign, since a very short time may be printed
  // with an exponent.
  EXPECT_TRUE(std::regex_match(printed, std::regex(R"(\[1/1\] buildHTML: [0-9.e-]+ seconds\n)")))
      << printed;
  EXPECT_THAT(spine_of(volume),
              ElementsAre("Images_tav-0001-tav-x", "Images_tav-0002-tav-b", "Images_tav-0002-tav-c",
                          "Images_tav-0002-tav-d", "Images_tav-0003-tav-a", "Images_tav-0003-tav-b",
                          "Images_tav-0003-tav-c", "Images_ch-9_tav-0004-tav-x-above",
                          "Images_ch-9_nested_tav-0006-tav-x", "Images_ch-10_tav-0005-tav-x"));
  // One entry per folder that has pages, each pointing at its first page. Pages directly in Images
  // are listed under the book title.
  const std::vector<std::pair<std::string, std::string>> toc = {
      {"Text/tav-0001-tav-x.xhtml", "Test Book"},
      {"Text/ch-9/tav-0004-tav-x-above.xhtml", "Chapter 9"},
      {"Text/ch-9/nested/tav-0006-tav-x.xhtml", "Nested"},
      {"Text/ch-10/tav-0005-tav-x.xhtml", "Chapter 10"}};
  EXPECT_EQ(toc_of(volume), toc);
  EXPECT_TRUE(fs::exists(volume / "OEBPS" / "Text" / "style.css"));
  EXPECT_FALSE(fs::exists(volume / "OEBPS" / "Text" / "cover.xhtml"));
  EXPECT_FALSE(fs::exists(volume / "OEBPS" / "Text" / "ch-9" / "tav-0004-tav-x-below.xhtml"));
  EXPECT_FALSE(fs::exists(volume / "OEBPS" / "Text" / "only-below"));
  EXPECT_FALSE(fs::exists(images / "._tav-0001-tav-x.png"));
  EXPECT_TRUE(fs::exists(volume / "META-INF" / "container.xml"));
  // The volume is recorded even without a cover, as a null pointer together with the book's uuid.
  ASSERT_EQ(context.options.covers.size(), 1U);
  EXPECT_EQ(context.options.covers[0].cover, nullptr);
  EXPECT_EQ(context.options.covers[0].uuid, context.options.uuid);
}

// Bookmarks count pages of the whole book, so they cannot be applied to one volume of several. In
// that case the chapters come from the folders, and the bookmarks are removed from the options.
TEST(EpubWriterVolume, BookmarkChaptersOnlyForASingleVolume) {
  struct Case {
    const char* name;
    bool ischunked;
    std::vector<std::pair<std::string, std::string>> toc;
    bool bookmarks_kept;
  };
  const std::vector<Case> cases = {
      {"single volume uses bookmarks",
       false,
       {{"Text/ch-1/tav-0001-tav-x.xhtml", "Opening"}, {"Text/ch-2/tav-0003-tav-x.xhtml", "Later"}},
       true},
      {"volume of several uses folders",
       true,
       {{"Text/ch-1/tav-0001-tav-x.xhtml", "One"}, {"Text/ch-2/tav-0003-tav-x.xhtml", "Two"}},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const fs::path images = dir.path() / "OEBPS" / "Images";
    for (const char* name :
         {"ch-1/tav-0001-tav-x.png", "ch-1/tav-0002-tav-x.png", "ch-2/tav-0003-tav-x.png"}) {
      write_png_header(images / name, 600, 800);
    }
    ChapterNames names = {{"ch-1", "One"}, {"ch-2", "Two"}};
    ConversionContext context;
    context.options = plain_options();
    // Bookmark 2 counts from zero through all folders and so reaches the third page, the first of
    // ch-2. No spread is split here, so nothing shifts.
    context.options.comicinfo_chapters = {{0, "Opening"}, {2, "Later"}};

    ::testing::internal::CaptureStdout();
    buildEPUB(dir.path(), names, c.ischunked ? 1 : 0, c.ischunked, nullptr, "/books/b.cbz", context,
              c.ischunked ? 2 : 1);
    (void)::testing::internal::GetCapturedStdout();

    EXPECT_EQ(toc_of(dir.path()), c.toc);
    // The context is changed by the call, so the cleared list remains visible to the caller
    // afterwards.
    EXPECT_EQ(!context.options.comicinfo_chapters.empty(), c.bookmarks_kept);
  }
}

// The saved cover.jpg lands beside the pages in Images, yet it must not enter the spine; it
// appears in the manifest as the cover item.
TEST(EpubWriterVolume, SavesCoverAndRecordsIt) {
  testing::TempDir dir;
  const fs::path images = dir.path() / "OEBPS" / "Images";
  // A real JPEG is needed here, because the cover is made from this image and not just from its
  // size.
  write_jpeg(images / "tav-0001-tav-x.jpg", 300, 400);
  ConversionContext context;
  context.options = kindle_options();
  auto cover = std::make_shared<const image::Cover>(images / "tav-0001-tav-x.jpg", context.options);
  ChapterNames names;

  ::testing::internal::CaptureStdout();
  buildEPUB(dir.path(), names, 2, true, cover, "/books/b", context, 3);
  (void)::testing::internal::GetCapturedStdout();

  EXPECT_TRUE(fs::exists(images / "cover.jpg"));
  EXPECT_THAT(spine_of(dir.path()), ElementsAre("Images_tav-0001-tav-x"));
  EXPECT_THAT(read_file(dir.path() / "OEBPS" / "content.opf"),
              HasSubstr(R"(<item id="cover" href="Images/cover.jpg")"));
  ASSERT_EQ(context.options.covers.size(), 1U);
  // Compares pointers: the recorded cover has to be the very object that was passed in, not a
  // copy.
  EXPECT_EQ(context.options.covers[0].cover, cover);
}

// A Text folder that is already there means the volume was built before, or was not built by this
// writer. The build stops with an I/O failure instead of mixing old and new page documents.
TEST(EpubWriterVolume, ExistingTextFolderFails) {
  testing::TempDir dir;
  write_png_header(dir.path() / "OEBPS" / "Images" / "tav-0001-tav-x.png", 600, 800);
  fs::create_directories(dir.path() / "OEBPS" / "Text");
  ChapterNames names;
  ConversionContext context;
  context.options = plain_options();
  try {
    buildEPUB(dir.path(), names, 0, false, nullptr, "/books/b", context, 1);
    FAIL() << "expected an I/O failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.kind(), FailureKind::Io);
  }
  // The volume is recorded only when the build succeeds, so a failed one leaves the list as it
  // was.
  EXPECT_THAT(context.options.covers, IsEmpty());
}

// ---- packing ----

struct Packed {
  // Archive order is kept because an EPUB has to begin with its mimetype entry.
  std::vector<std::string> names;  // files only, in archive order
  bool all_stored = true;
  std::string mimetype;
  std::string first;
};

Packed read_packed(const fs::path& archive) {
  Packed out;
  const ZipReader reader(archive);
  for (std::size_t i = 0; i < reader.entries().size(); ++i) {
    const auto& entry = reader.entries()[i];
    // Taken before directories are skipped, so a folder entry placed ahead of the mimetype would
    // be noticed.
    if (i == 0) out.first = entry.name;
    // Directory entries count here too; one compressed entry is enough to turn the result false
    // for good.
    out.all_stored = out.all_stored && entry.stored;
    if (entry.is_dir) continue;
    out.names.push_back(entry.name);
    // A failed read gives empty text, which then fails the comparison in the test and needs no
    // handling here.
    if (entry.name == "mimetype") out.mimetype = reader.read(i).data.value_or("");
  }
  return out;
}

// A volume folder as makeZIP finds it: a temporary folder (with its lock) holding a book.
fs::path make_book_folder(const testing::TempDir& dir) {
  fs::path book = dir.path() / "book";
  // The lock belongs to the temporary folder and not to the book. The expected name lists below do
  // not include it, which shows that packing leaves it out.
  dir.write("book/" + std::string(TEMP_FOLDER_LOCK), "");
  dir.write("book/META-INF/container.xml", "<container/>");
  dir.write("book/OEBPS/content.opf", "<package/>");
  // Three thousand equal bytes would shrink greatly under compression, so a packer that compresses
  // would have every reason to mark these entries as not stored.
  dir.write("book/OEBPS/Images/tav-0001-tav-x.jpg", std::string(3000, 'j'));
  dir.write("book/OEBPS/Text/tav-0001-tav-x.xhtml", std::string(3000, 'x'));
  return book;
}

bool sevenzip_available() {
  const auto& tools = available_archive_tools();
  return std::find(tools.begin(), tools.end(), SEVENZIP) != tools.end();
}

// Names of everything left in the output folder.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  // A directory listing has no defined order, hence the sort. The listing is complete, so a
  // temporary file left behind by the packer shows up as well.
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The EPUB container format wants the mimetype entry first and uncompressed, so a reader can
// recognise the file from its opening bytes. When the folder brings its own mimetype file, the
// archive must still contain that name once.
TEST(EpubWriterZip, EpubStartsWithStoredMimetypeWithEitherPacker) {
  // `repacked`: the folder is an extracted EPUB with its own "mimetype" file (light novels).
  for (const bool repacked : {false, true})
    for (const ZipPacker packer : {ZipPacker::BuiltIn, ZipPacker::SevenZip}) {
      const bool builtin = packer == ZipPacker::BuiltIn;
      SCOPED_TRACE(std::string(builtin ? "built-in" : "7-Zip") + (repacked ? ", repacked" : ""));
      if (!builtin && !sevenzip_available()) {
        std::cout << "7-Zip is not installed; its packing is not checked\n";
        // Moves on to the next packer and does not skip the test, so the built-in writer is
        // checked on machines without 7-Zip too.
        continue;
      }
      testing::TempDir dir;
      const fs::path book = make_book_folder(dir);
      if (repacked) dir.write("book/mimetype", "application/epub+zip");
      fs::create_directories(dir.path() / "out");
      const fs::path output = dir.path() / "out" / "Book.epub";

      pack_zip(output, book, true, packer);

      const Packed packed = read_packed(output);
      EXPECT_EQ(packed.first, "mimetype");
      EXPECT_EQ(packed.mimetype, "application/epub+zip");
      EXPECT_TRUE(packed.all_stored);
      std::vector<std::string> files = packed.names;
      // The first name stays in place because its position matters; the order of the others may
      // depend on the packer. In the sorted list OEBPS/content.opf comes last, since capitals sort
      // before small letters.
      std::sort(files.begin() + 1, files.end());
      EXPECT_THAT(files, ElementsAre("mimetype", "META-INF/container.xml",
                                     "OEBPS/Images/tav-0001-tav-x.jpg",
                                     "OEBPS/Text/tav-0001-tav-x.xhtml", "OEBPS/content.opf"));
      // The finished book must be alone in the output folder, with no working file beside it.
      EXPECT_THAT(names_in(dir.path() / "out"), ElementsAre("Book.epub"));
    }
}

// The false argument asks for a plain archive, so the tree's files go in as they are. Paths are
// relative to the tree, and the names are sorted since their order is not part of the check.
TEST(EpubWriterZip, ComicArchiveHasNoMimetype) {
  for (const ZipPacker packer : {ZipPacker::BuiltIn, ZipPacker::SevenZip}) {
    const bool builtin = packer == ZipPacker::BuiltIn;
    SCOPED_TRACE(builtin ? "built-in" : "7-Zip");
    if (!builtin && !sevenzip_available()) continue;
    testing::TempDir dir;
    dir.write("tree/tav-0001.jpg", "one");
    dir.write("tree/ch-1/tav-0002.jpg", "two");
    const fs::path output = dir.path() / "Book.cbz";

    pack_zip(output, dir.path() / "tree", false, packer);

    const Packed packed = read_packed(output);
    EXPECT_TRUE(packed.all_stored);
    std::vector<std::string> files = packed.names;
    std::sort(files.begin(), files.end());
    EXPECT_THAT(files, ElementsAre("ch-1/tav-0002.jpg", "tav-0001.jpg"));
  }
}

// Either the whole book appears at the output path or nothing does. Both packers are made to fail
// in their own way, and both must report an I/O failure.
TEST(EpubWriterZip, FailureLeavesNothingAtTheOutput) {
  struct Case {
    const char* name;
    ZipPacker packer;
  };
  for (const auto& c : std::vector<Case>{{"7-Zip exits non-zero", ZipPacker::SevenZip},
                                         {"unreadable page", ZipPacker::BuiltIn}}) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const fs::path book = make_book_folder(dir);
    // A link to a file that does not exist: the folder listing shows the page, but opening it
    // fails, which makes the built-in writer stop partway.
    fs::create_symlink(dir.path() / "nowhere.jpg",
                       book / "OEBPS" / "Images" / "tav-0002-tav-x.jpg");
    fs::create_directories(dir.path() / "out");
    const fs::path output = dir.path() / "out" / "Book.epub";
    // A failing stand-in for 7-Zip, first on the search path.
    testing::write_fake_tools(dir.path() / "bin", {SEVENZIP}, dir.path() / "tools.log", 2);
    const testing::ScopedPath path((dir.path() / "bin").string() + ":" + std::getenv("PATH"));

    try {
      pack_zip(output, book, true, c.packer);
      FAIL() << "expected a failure";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.kind(), FailureKind::Io);
    }
    // Covers a half-written book as well as any working file under another name.
    EXPECT_THAT(names_in(dir.path() / "out"), IsEmpty());
  }
}

// The output path comes back unchanged, double extension included, and the progress prefix goes in
// front of the time.
TEST(EpubWriterZip, MakeZipPrintsTimeAndReturnsThePath) {
  testing::TempDir dir;
  const fs::path book = make_book_folder(dir);
  ConversionContext context;
  context.job_progress = "[2/3] ";
  const fs::path output = dir.path() / "Book.kepub.epub";

  ::testing::internal::CaptureStdout();
  const fs::path returned = makeZIP(output, book, context, true);
  const std::string printed = ::testing::internal::GetCapturedStdout();

  EXPECT_EQ(returned, output);
  EXPECT_TRUE(std::regex_match(printed, std::regex(R"(\[2/3\] makeZIP time: [0-9.e-]+ seconds\n)")))
      << printed;
  EXPECT_EQ(read_packed(output).first, "mimetype");
}

// Covers the choice made by makeZIP, which picks the packer itself, unlike pack_zip, which is
// told. The blocks limit how long each changed search path lasts.
TEST(EpubWriterZip, MakeZipStartsSevenZipOnlyToPackOrPacksItselfWithoutIt) {
  ConversionContext context;
  {
    SCOPED_TRACE("no 7-Zip on the search path: the built-in writer packs the book");
    testing::TempDir dir;
    const fs::path book = make_book_folder(dir);
    fs::create_directories(dir.path() / "empty");
    // Points the search path at an empty folder, so no program can be found, not even an installed
    // 7-Zip.
    const testing::ScopedPath path((dir.path() / "empty").string());
    ::testing::internal::CaptureStdout();
    const fs::path output = makeZIP(dir.path() / "Book.epub", book, context, true);
    (void)::testing::internal::GetCapturedStdout();
    const Packed packed = read_packed(output);
    EXPECT_EQ(packed.first, "mimetype");
    EXPECT_EQ(packed.mimetype, "application/epub+zip");
    EXPECT_THAT(packed.names, Not(Contains("!mimetype")));
    // The failed search is remembered as a definite no, which differs from an empty optional,
    // where nothing is known yet.
    EXPECT_EQ(archive_tool_known(SEVENZIP), std::optional<bool>(false));
  }
  {
    SCOPED_TRACE("7-Zip present: started once, to pack, with no probe before");
    testing::TempDir dir;
    const fs::path book = make_book_folder(dir);
    testing::write_fake_tools(dir.path() / "bin", {SEVENZIP}, dir.path() / "tools.log", 2);
    const testing::ScopedPath path((dir.path() / "bin").string());
    // The block above ends with 7-Zip remembered as absent, so it has to be set to present here;
    // knowing that in advance also makes a probe unnecessary.
    remember_archive_tool(SEVENZIP, true);
    ::testing::internal::CaptureStdout();
    // The fake tool fails, and makeZIP passes that on as a Failure and does not turn to the
    // built-in writer. The fallback is for an absent 7-Zip, not for one that went wrong.
    EXPECT_THROW((void)makeZIP(dir.path() / "Book.cbz", book, context, false), Failure);
    (void)::testing::internal::GetCapturedStdout();
    const std::vector<std::string> log = lines_of(read_file(dir.path() / "tools.log"));
    // The next check copies the first four entries, so the log must hold at least that many.
    ASSERT_GE(log.size(), 4U);
    // The log holds the program name and its arguments one per line. A probe would have come first
    // and put other arguments here. -mx0 stores without compressing and -tzip selects the ZIP
    // format.
    EXPECT_THAT(std::vector<std::string>(log.begin(), log.begin() + 4),
                ElementsAre(SEVENZIP, "a", "-mx0", "-tzip"));
    // Each packing run passes -- once, ahead of the file names, so counting it counts the runs.
    EXPECT_EQ(std::count(log.begin(), log.end(), "--"), 1) << "7-Zip ran more than once";
  }
}

// ---- a whole book against an outside checker ----

TEST(EpubWriterBook, PassesEpubcheck) {
  // epubcheck is an outside program, so the test is skipped without it.
  if (!testing::epubcheck_available()) GTEST_SKIP() << "epubcheck is not installed";
  struct Case {
    const char* name;
    ConversionOptions options;
  };
  // Combines hq, panel view and the Scribe flag, so one book exercises the reduced viewport, the
  // panel blocks and the additional img rule.
  ConversionOptions scribe = panel_options(false);
  scribe.kindle_scribe_azw3 = true;
  const std::vector<Case> cases = {{"Kobo book", plain_options()},
                                   {"Kindle book with panel view", scribe}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const fs::path volume = dir.path() / "volume";
    const fs::path images = volume / "OEBPS" / "Images";
    // On the Kindle screen (1236 x 1648) the first page gets quarters, the spread halves.
    write_jpeg(images / "tav-0001-tav-x.jpg", 1300, 1800);
    // The chapter starts with a whole spread followed by its two halves, then a page cut into
    // above and below, so centred, paired and stacked pages all reach the checker. At 1400 x 1000
    // the spread exceeds the screen in width alone.
    write_jpeg(images / "ch-1/tav-0002-tav-a.jpg", 1400, 1000);
    write_jpeg(images / "ch-1/tav-0002-tav-b.jpg", 700, 1000);
    write_jpeg(images / "ch-1/tav-0002-tav-c.jpg", 700, 1000);
    write_jpeg(images / "ch-1/tav-0003-tav-x-above.jpg", 300, 1920);
    write_jpeg(images / "ch-1/tav-0003-tav-x-below.jpg", 300, 200);
    ConversionContext context;
    context.options = c.options;
    // The flags bring in the turned reading order and the black background. The pages are written
    // directly, so nothing else would set them.
    context.options.imgMetadata["tav-0002-tav-a.jpg"] = {"Rotated", "BlackBackground"};
    auto cover =
        std::make_shared<const image::Cover>(images / "tav-0001-tav-x.jpg", context.options);
    // The ampersand checks that a label is escaped in the finished book.
    ChapterNames names = {{"ch-1", "First & Last"}};

    ::testing::internal::CaptureStdout();
    // Building comes first, because it writes the documents into the volume folder that makeZIP
    // then packs.
    buildEPUB(volume, names, 0, false, cover, "/books/Test.cbz", context, 1);
    const fs::path book = makeZIP(dir.path() / "Test.epub", volume, context, true);
    (void)::testing::internal::GetCapturedStdout();

    const testing::EpubcheckResult result = testing::epubcheck(book);
    // The message, the overall result and the warning count are checked separately, and each
    // prints the checker's output on failure, so the cause can be read from the test log.
    EXPECT_THAT(result.output, HasSubstr("No errors or warnings detected.")) << result.output;
    EXPECT_TRUE(result.passed()) << result.output;
    EXPECT_EQ(result.warnings, 0) << result.output;
  }
}

}  // namespace
}  // namespace pagelark
