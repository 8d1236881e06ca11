/*
 * Compares the text of an EPUB's package document, NCX and navigation document with expected
 * lines, first as returned strings and then as files on disk. Page entries and option flags go in,
 * the spread side worked out for each page comes back as a spine attribute, and chapter entries
 * become table-of-contents links. A small volume folder supplies page names with no image behind
 * them, so the documents have to be derivable from names and options. The closing test writes the
 * files, runs an XML parser over them, and shows that a second package document cannot replace the
 * first.
 */
#include "writers/epub_documents.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/errors.hpp"
#include "core/subprocess.hpp"
#include "support/book_options.hpp"
#include "support/temp_dir.hpp"

namespace pagelark {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::kindle_book_options;
using testing::kobo_book_options;
using testing::lines_of;
using ::testing::Not;
using testing::read_file;

// Turns the enum values into words so that a failed vector comparison prints readable sides. Any
// value other than Left or Right is shown as "center".
std::vector<std::string> spread_names(const std::vector<SpreadSide>& sides) {
  std::vector<std::string> names;
  for (const auto side : sides) {
    names.emplace_back(side == SpreadSide::Left    ? "left"
                       : side == SpreadSide::Right ? "right"
                                                   : "center");
  }
  return names;
}

// Sides alternate from a starting side, but a centred spread needs a complete pair before it. In
// the first case the plain run would be left, right, left; the page before the spread must be a
// right one, so the run becomes right, left, right, then center, and counting restarts at left.
TEST(PageSpreads, SidesFollowReadingDirectionSourceAndSpreads) {
  struct Case {
    const char* name;
    // The ending decides the treatment: -a and -d come out centred, -b and -c take the two sides
    // of one spread in reading order, and -x pages fill the places between. With one page in
    // landscape even the halves are centred.
    std::vector<std::string> keys;
    bool righttoleft, invertdirection, spreadshift, onepagelandscape;
    // The extension of this path picks the starting side: .pdf, in either letter case, and .epub
    // begin opposite to a folder. Spread shift flips the start once more, so a PDF with the shift
    // begins on the left again.
    std::string source;
    std::vector<std::string> expected;
  };
  // Four pages with no spread among them, so nothing is re-paired and the expected sides show the
  // starting side and the alternation alone.
  const std::vector<std::string> ordinary4 = {"Images_tav-0001-tav-x", "Images_tav-0002-tav-x",
                                              "Images_tav-0003-tav-x", "Images_tav-0004-tav-x"};
  const std::vector<Case> cases = {
      {"whole spread re-pairs the pages before it",
       {"Images_tav-0001-tav-x", "Images_tav-0002-tav-x", "Images_tav-0003-tav-x",
        "Images_tav-0004-tav-a", "Images_tav-0005-tav-x"},
       false,
       false,
       false,
       false,
       "/books/folder",
       {"right", "left", "right", "center", "left"}},
      {"split halves in a right-to-left book",
       {"Images_tav-0001-tav-x", "Images_tav-0002-tav-x", "Images_tav-0003-tav-b",
        "Images_tav-0003-tav-c", "Images_tav-0004-tav-x"},
       true,
       false,
       false,
       false,
       "/books/folder",
       {"right", "left", "right", "left", "right"}},
      {"folder source alternates from the left",
       ordinary4,
       false,
       false,
       false,
       false,
       "/books/folder",
       {"left", "right", "left", "right"}},
      {"a PDF source starts on the other side",
       ordinary4,
       false,
       false,
       false,
       false,
       "/books/a.PDF",
       {"right", "left", "right", "left"}},
      {"an EPUB source starts on the other side",
       ordinary4,
       false,
       false,
       false,
       false,
       "/books/a.epub",
       {"right", "left", "right", "left"}},
      {"spread shift starts on the other side",
       ordinary4,
       false,
       false,
       true,
       false,
       "/books/folder",
       {"right", "left", "right", "left"}},
      {"PDF source and spread shift cancel out",
       ordinary4,
       false,
       false,
       true,
       false,
       "/books/a.pdf",
       {"left", "right", "left", "right"}},
      {"inverted direction starts on the right",
       ordinary4,
       false,
       true,
       false,
       false,
       "/books/folder",
       {"right", "left", "right", "left"}},
      {"one page in landscape centres everything",
       {"Images_tav-0001-tav-x", "Images_tav-0002-tav-b", "Images_tav-0002-tav-c"},
       false,
       false,
       false,
       true,
       "/books/folder",
       {"center", "center", "center"}},
      {"pages without markers keep their first-pass sides",
       {"Images_tav-0001", "Images_tav-0002", "Images_tav-0003"},
       false,
       false,
       false,
       false,
       "/books/folder",
       {"left", "right", "left"}},
      {"a spread kept whole after its halves",
       {"Images_tav-0001-tav-x", "Images_tav-0002-tav-b", "Images_tav-0002-tav-c",
        "Images_tav-0002-tav-d", "Images_tav-0003-tav-x"},
       false,
       false,
       false,
       false,
       "/books/folder",
       {"right", "left", "right", "center", "left"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Options are built afresh for each case, so a flag set by one case cannot reach the next.
    ConversionOptions options = kindle_book_options();
    options.righttoleft = c.righttoleft;
    options.invertdirection = c.invertdirection;
    options.spreadshift = c.spreadshift;
    options.onepagelandscape = c.onepagelandscape;
    EXPECT_EQ(spread_names(page_spread_sides(c.keys, options, c.source)), c.expected);
  }
}

// Left and right are written without a prefix, while the centre takes the rendition: prefix.
// Kindle books put linear="yes" in front of the properties; Kobo books carry the properties alone.
TEST(PageSpreads, SpineAttributesUseTheNamesEveryEpub3VersionDefines) {
  struct Case {
    SpreadSide side;
    bool kindle;
    std::string expected;
  };
  const Case cases[] = {
      {SpreadSide::Left, true, R"(linear="yes" properties="page-spread-left")"},
      {SpreadSide::Right, true, R"(linear="yes" properties="page-spread-right")"},
      {SpreadSide::Center, true, R"(linear="yes" properties="rendition:page-spread-center")"},
      {SpreadSide::Left, false, R"(properties="page-spread-left")"},
      {SpreadSide::Right, false, R"(properties="page-spread-right")"},
      {SpreadSide::Center, false, R"(properties="rendition:page-spread-center")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    // The result starts directly with the attribute and has no leading space, so whoever builds
    // the itemref has to add the separator after idref.
    EXPECT_EQ(pageSpreadProperty(c.side, c.kindle ? kindle_book_options() : kobo_book_options()),
              c.expected);
  }
}

// A volume folder with pages in OEBPS/Images and one chapter folder.
struct Volume {
  // Must stay declared before images: members are initialised in declaration order, and images is
  // built from this folder's path.
  testing::TempDir dir;
  fs::path images = dir.path() / "OEBPS" / "Images";
  std::vector<PageEntry> pages;

  // Creates folders but no page files, so a document made from this volume has just the names to
  // work with. META-INF is left out on purpose of the file test below, where writing the package
  // document has to find no such folder the first time.
  Volume() {
    fs::create_directories(images / "chapter-1");
    fs::create_directories(dir.path() / "OEBPS" / "Text");
    // The order here is the reading order that manifest and spine must keep. The four extensions
    // each need their own media type, and the last page names an above half whose below half has
    // no entry of its own.
    pages = {{images, "tav-0001-tav-x.jpg"},
             {images, "tav-0002-tav-x.png"},
             {images / "chapter-1", "tav-0003-tav-b.gif"},
             {images / "chapter-1", "tav-0003-tav-c.webp"},
             {images / "chapter-1", "tav-0004-tav-x-above.jpg"}};
  }
};

// Ids join the folders from Images downwards and the file stem with underscores, so pages of
// different chapters stay apart. The above page gives one document and one itemref but two image
// items, because the manifest must also list the below half that the same document shows.
TEST(PackageDocument, ManifestAndSpineListEveryPageInOrder) {
  Volume volume;
  const ConversionOptions options = kindle_book_options();
  // The false argument means there is no cover item, and the final 0 is the modification time in
  // seconds since the epoch; neither touches the lines compared here other than by the cover's
  // absence.
  const auto lines = lines_of(
      opf_document(volume.dir.path(), "Book", volume.pages, "/src/book", false, options, 0));
  const std::vector<std::string> manifest_and_spine = {
      R"(<manifest>)",
      R"(<item id="ncx" href="toc.ncx" media-type="application/x-dtbncx+xml"/>)",
      R"(<item id="nav" href="nav.xhtml" properties="nav" media-type="application/xhtml+xml"/>)",
      R"(<item id="page_Images_tav-0001-tav-x" href="Text/tav-0001-tav-x.xhtml" media-type="application/xhtml+xml"/>)",
      R"(<item id="img_Images_tav-0001-tav-x" href="Images/tav-0001-tav-x.jpg" media-type="image/jpeg"/>)",
      R"(<item id="page_Images_tav-0002-tav-x" href="Text/tav-0002-tav-x.xhtml" media-type="application/xhtml+xml"/>)",
      R"(<item id="img_Images_tav-0002-tav-x" href="Images/tav-0002-tav-x.png" media-type="image/png"/>)",
      R"(<item id="page_Images_chapter-1_tav-0003-tav-b" href="Text/chapter-1/tav-0003-tav-b.xhtml" media-type="application/xhtml+xml"/>)",
      R"(<item id="img_Images_chapter-1_tav-0003-tav-b" href="Images/chapter-1/tav-0003-tav-b.gif" media-type="image/gif"/>)",
      R"(<item id="page_Images_chapter-1_tav-0003-tav-c" href="Text/chapter-1/tav-0003-tav-c.xhtml" media-type="application/xhtml+xml"/>)",
      R"(<item id="img_Images_chapter-1_tav-0003-tav-c" href="Images/chapter-1/tav-0003-tav-c.webp" media-type="image/webp"/>)",
      R"(<item id="page_Images_chapter-1_tav-0004-tav-x-above" href="Text/chapter-1/tav-0004-tav-x-above.xhtml" media-type="application/xhtml+xml"/>)",
      R"(<item id="img_Images_chapter-1_tav-0004-tav-x-above" href="Images/chapter-1/tav-0004-tav-x-above.jpg" media-type="image/jpeg"/>)",
      R"(<item id="img_Images_chapter-1_tav-0004-tav-x-below" href="Images/chapter-1/tav-0004-tav-x-below.jpg" media-type="image/jpeg"/>)",
      R"(<item id="css" href="Text/style.css" media-type="text/css"/>)",
      R"(</manifest>)",
      R"(<spine page-progression-direction="ltr" toc="ncx">)",
      R"(<itemref idref="page_Images_tav-0001-tav-x" linear="yes" properties="page-spread-left"/>)",
      R"(<itemref idref="page_Images_tav-0002-tav-x" linear="yes" properties="page-spread-right"/>)",
      R"(<itemref idref="page_Images_chapter-1_tav-0003-tav-b" linear="yes" properties="page-spread-left"/>)",
      R"(<itemref idref="page_Images_chapter-1_tav-0003-tav-c" linear="yes" properties="page-spread-right"/>)",
      R"(<itemref idref="page_Images_chapter-1_tav-0004-tav-x-above" linear="yes" properties="page-spread-left"/>)",
      R"(</spine>)",
      R"(</package>)",
  };
  // Guards the iterator arithmetic that follows: with fewer lines than expected, stepping back
  // from the end would pass the beginning. ASSERT stops the test, where EXPECT would go on.
  ASSERT_GE(lines.size(), manifest_and_spine.size());
  // Compares the tail of the document, counted back from its last line, so changes to the metadata
  // block do not disturb this test. It also proves that nothing follows the closing package tag.
  EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<long>(manifest_and_spine.size()),
                                     lines.end()),
            manifest_and_spine);
}

// The block is compared line by line, so order counts as well as content. Authors give one
// dc:creator each in the order given, and title, summary and authors are escaped, with the
// apostrophe written as &#x27;.
TEST(PackageDocument, KindleMetadataBlock) {
  Volume volume;
  ConversionOptions options = kindle_book_options();
  options.authors = {"Ann <A>", "Bo"};
  options.summary = "Tom & Jerry's \"day\"";
  // Set so that its absence means something: the exact list below has no collection line, although
  // a series is present.
  options.series = "Never on Kindle";
  // Reading direction shows up in this block as the writing mode horizontal-rl.
  options.righttoleft = true;
  const auto lines =
      lines_of(opf_document(volume.dir.path(), "T&T", volume.pages, "/src/book", true, options,
                            1714555800));  // 2024-05-01 09:30:00 UTC
  const std::vector<std::string> metadata = {
      R"(<?xml version="1.0" encoding="UTF-8"?>)",
      R"(<package version="3.0" unique-identifier="BookID" xmlns="http://www.idpf.org/2007/opf">)",
      R"(<metadata xmlns:opf="http://www.idpf.org/2007/opf" xmlns:dc="http://purl.org/dc/elements/1.1/">)",
      R"(<dc:title>T&amp;T</dc:title>)",
      R"(<dc:language>en-US</dc:language>)",
      R"(<dc:identifier id="BookID">urn:uuid:0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0</dc:identifier>)",
      R"(<dc:contributor id="contributor">Tavlo-11.0.1</dc:contributor>)",
      R"(<dc:description>Tom &amp; Jerry&#x27;s &quot;day&quot;</dc:description>)",
      R"(<dc:creator>Ann &lt;A&gt;</dc:creator>)",
      R"(<dc:creator>Bo</dc:creator>)",
      R"(<meta property="dcterms:modified">2024-05-01T09:30:00Z</meta>)",
      R"(<meta name="cover" content="cover"/>)",
      R"(<meta name="fixed-layout" content="true"/>)",
      R"(<meta name="original-resolution" content="1236x1648"/>)",
      R"(<meta name="book-type" content="comic"/>)",
      R"(<meta name="primary-writing-mode" content="horizontal-rl"/>)",
      R"(<meta name="zero-gutter" content="true"/>)",
      R"(<meta name="zero-margin" content="true"/>)",
      R"(<meta name="ke-border-color" content="#FFFFFF"/>)",
      R"(<meta name="ke-border-width" content="0"/>)",
      R"(<meta name="orientation-lock" content="none"/>)",
      R"(<meta name="region-mag" content="true"/>)",
      R"(<meta property="rendition:spread">landscape</meta>)",
      R"(<meta property="rendition:layout">pre-paginated</meta>)",
      R"(</metadata>)",
      R"(<manifest>)",
      R"(<item id="ncx" href="toc.ncx" media-type="application/x-dtbncx+xml"/>)",
      R"(<item id="nav" href="nav.xhtml" properties="nav" media-type="application/xhtml+xml"/>)",
      R"(<item id="cover" href="Images/cover.jpg" media-type="image/jpeg" properties="cover-image"/>)",
  };
  ASSERT_GE(lines.size(), metadata.size());
  // Compares the head of the document up to the third manifest item, which shows that the cover
  // item follows the NCX and navigation items when a cover is requested.
  EXPECT_EQ(
      std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(metadata.size())),
      metadata);
}

// Right-to-left and inverted direction cancel each other: both set gives ltr, and inversion alone
// gives rtl. The writing mode combines that result with vertical or horizontal, so the second case
// ends as vertical-lr and the third as horizontal-rl.
TEST(PackageDocument, KindleVariants) {
  struct Case {
    const char* name;
    std::string profile;
    bool kfx, vertical4panel, righttoleft, invertdirection;
    // With a value set, as in the KFX case, original-resolution reports this pair, here 1072x1448
    // in place of the 1236x1648 seen in the metadata test.
    std::optional<std::pair<int, int>> kfx_resolution;
    // Fragments to look for, not whole documents. The custom-screen fragment stops before the
    // side's name, so it matches a left or a right page.
    std::vector<std::string> present, absent;
  };
  const std::vector<Case> cases = {
      {"KFX output uses its own resolution and no region magnification",
       "KPW5",
       true,
       false,
       false,
       false,
       std::pair{1072, 1448},
       {R"(<meta name="original-resolution" content="1072x1448"/>)",
        R"(<meta name="region-mag" content="false"/>)",
        R"(<meta name="primary-writing-mode" content="horizontal-lr"/>)"},
       {}},
      {"vertical, inverted right-to-left",
       "KPW5",
       false,
       true,
       true,
       true,
       std::nullopt,
       {R"(<meta name="primary-writing-mode" content="vertical-lr"/>)",
        R"(<spine page-progression-direction="ltr" toc="ncx">)"},
       {}},
      {"inverted left-to-right",
       "KPW5",
       false,
       false,
       false,
       true,
       std::nullopt,
       {R"(<meta name="primary-writing-mode" content="horizontal-rl"/>)",
        R"(<spine page-progression-direction="rtl" toc="ncx">)"},
       {}},
      {"a custom screen gets no Kindle block but Kindle itemrefs",
       "Custom",
       false,
       false,
       false,
       false,
       std::nullopt,
       {R"(linear="yes" properties="page-spread-)"},
       {"fixed-layout", "original-resolution", "region-mag", "primary-writing-mode"}},
  };
  // One folder serves all cases, since they differ in their options alone and the document is
  // returned as a string.
  Volume volume;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConversionOptions options = kindle_book_options();
    options.profile = c.profile;
    options.kfx = c.kfx;
    options.vertical4panel = c.vertical4panel;
    options.righttoleft = c.righttoleft;
    options.invertdirection = c.invertdirection;
    options.kfx_resolution = c.kfx_resolution;
    const std::string opf =
        opf_document(volume.dir.path(), "Book", volume.pages, "/src/book", false, options, 0);
    // EXPECT keeps both loops going, so one run reports every fragment that is wrong. An empty
    // list checks nothing.
    for (const auto& text : c.present) EXPECT_THAT(opf, HasSubstr(text));
    for (const auto& text : c.absent) EXPECT_THAT(opf, Not(HasSubstr(text)));
  }
}

// The position joins volume and number with a dot: "3" and "12" give 3.12, either one alone stands
// by itself, and with neither the line is left out. The collection itself is still written in that
// last case.
TEST(PackageDocument, SeriesCollectionOnlyOutsideKindle) {
  struct Case {
    const char* name;
    bool kindle;
    std::string volume, number;
    std::optional<std::string> position;  // absent: no group-position line
  };
  const std::vector<Case> cases = {
      {"volume and number", false, "3", "12", "3.12"}, {"volume only", false, "3", "", "3"},
      {"number only", false, "", "12", "12"},          {"neither", false, "", "", std::nullopt},
      {"Kindle never", true, "3", "12", std::nullopt},
  };
  Volume volume;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConversionOptions options = c.kindle ? kindle_book_options() : kobo_book_options();
    options.series = "Cats & Dogs";
    options.volume = c.volume;
    options.number = c.number;
    const std::string opf =
        opf_document(volume.dir.path(), "Book", volume.pages, "/src/book", false, options, 0);
    // The remaining checks describe the collection a Kindle book must not have, so the Kindle case
    // ends here.
    if (c.kindle) {
      EXPECT_THAT(opf, Not(HasSubstr("belongs-to-collection")));
      EXPECT_THAT(opf, Not(HasSubstr("group-position")));
      continue;
    }
    // Both lines are matched as one string because they belong together: the second refines the
    // first through the id c02, and the two must agree. The ampersand in the series name is
    // escaped.
    EXPECT_THAT(opf, HasSubstr("<meta property=\"belongs-to-collection\" id=\"c02\">Cats &amp; "
                               "Dogs</meta>\n<meta refines=\"#c02\" "
                               "property=\"collection-type\">series</meta>\n"));
    if (c.position) {
      // The closing tag is part of the search text, so an expected 3 cannot be satisfied by a
      // written 3.12.
      EXPECT_THAT(opf, HasSubstr("<meta refines=\"#c02\" property=\"group-position\">" +
                                 *c.position + "</meta>\n"));
    } else {
      EXPECT_THAT(opf, Not(HasSubstr("group-position")));
    }
    // Kobo books get the spread attributes without Kindle's linear flag.
    EXPECT_THAT(opf, HasSubstr(R"(<itemref idref="page_Images_)"));
    EXPECT_THAT(opf, Not(HasSubstr("linear=")));
    // No summary is set in this test and the cover argument is false, so neither word may occur
    // anywhere in the package document, in metadata or in manifest.
    EXPECT_THAT(opf, Not(HasSubstr("description")));
    EXPECT_THAT(opf, Not(HasSubstr("cover")));
  }
}

// An entry in the Text folder itself is labelled with the book title, while one in a chapter
// folder takes its label from the name map. The NCX and the navigation document are both compared
// in full, including the NCX ending without a newline.
TEST(NavigationDocuments, ChapterEntries) {
  Volume volume;
  const fs::path text = volume.dir.path() / "OEBPS" / "Text";
  ConversionOptions options = kobo_book_options();
  // Entries pair a folder under Text with the image's file name. The documents swap the image
  // extension for .xhtml, so tav-0003-tav-b.gif is linked as tav-0003-tav-b.xhtml.
  const std::vector<ChapterEntry> chapters = {{text, "tav-0001-tav-x.jpg"},
                                              {text / "chapter-1", "tav-0003-tav-b.gif"}};
  // The key is the folder's own name, not its path. The label holds raw text and is escaped when
  // it is written.
  const ChapterNames names = {{"chapter-1", "Chapter <1>"}};
  const auto ncx = ncx_document(volume.dir.path(), "A & B", chapters, names, options);
  EXPECT_EQ(ncx,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<ncx version=\"2005-1\" xml:lang=\"en-US\" "
            "xmlns=\"http://www.daisy.org/z3986/2005/ncx/\">\n"
            "<head>\n"
            "<meta name=\"dtb:uid\" content=\"urn:uuid:0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0\"/>\n"
            "<meta name=\"dtb:depth\" content=\"1\"/>\n"
            "<meta name=\"dtb:totalPageCount\" content=\"0\"/>\n"
            "<meta name=\"dtb:maxPageNumber\" content=\"0\"/>\n"
            "<meta name=\"generated\" content=\"true\"/>\n"
            "</head>\n"
            "<docTitle><text>A &amp; B</text></docTitle>\n"
            "<navMap>\n"
            "<navPoint id=\"Text\"><navLabel><text>A &amp; B</text></navLabel>"
            "<content src=\"Text/tav-0001-tav-x.xhtml\"/></navPoint>\n"
            "<navPoint id=\"Text_chapter-1\"><navLabel><text>Chapter &lt;1&gt;</text></navLabel>"
            "<content src=\"Text/chapter-1/tav-0003-tav-b.xhtml\"/></navPoint>\n"
            "</navMap>\n"
            "</ncx>");
  const auto nav = nav_document(volume.dir.path(), "A & B", chapters, names, options);
  // The same list has to appear twice, once in the toc and once in the page-list, so it is kept
  // here and inserted in both places.
  const std::string items =
      "<ol>\n"
      "<li><a href=\"Text/tav-0001-tav-x.xhtml\">A &amp; B</a></li>\n"
      "<li><a href=\"Text/chapter-1/tav-0003-tav-b.xhtml\">Chapter &lt;1&gt;</a></li>\n"
      "</ol>\n";
  EXPECT_EQ(nav,
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
            "<!DOCTYPE html>\n"
            "<html xmlns=\"http://www.w3.org/1999/xhtml\" "
            "xmlns:epub=\"http://www.idpf.org/2007/ops\">\n"
            "<head>\n"
            "<title>A &amp; B</title>\n"
            "<meta charset=\"utf-8\"/>\n"
            "</head>\n"
            "<body>\n"
            "<nav xmlns:epub=\"http://www.idpf.org/2007/ops\" epub:type=\"toc\" id=\"toc\">\n" +
                items +
                "</nav>\n"
                "<nav epub:type=\"page-list\">\n" +
                items +
                "</nav>\n"
                "</body>\n"
                "</html>");

  // A chapter folder the name map does not know is a failure, not a made-up label.
  EXPECT_THROW((void)ncx_document(volume.dir.path(), "A", chapters, {}, options), Failure);
}

// Bookmarks count source pages, but the page list holds one more entry for each split spread
// before them. Source page 2 here follows the split page 1, so it moves from index 2 to index 3,
// which is tav-0002-tav-x.jpg.
TEST(NavigationDocuments, BookmarkChaptersShiftPastSplitSpreads) {
  Volume volume;
  const fs::path& images = volume.images;
  // Source pages 0..4; source page 1 was split into two halves.
  const std::vector<PageEntry> pages = {
      {images, "tav-0000-tav-x.jpg"}, {images, "tav-0001-tav-b.jpg"},
      {images, "tav-0001-tav-c.jpg"}, {images, "tav-0002-tav-x.jpg"},
      {images, "tav-0003-tav-x.jpg"}, {images, "tav-0004-tav-x.jpg"}};
  struct Case {
    const char* name;
    // With 0 the halves count as extra pages and later bookmarks shift; with 1 there is no shift,
    // so bookmark 2 lands on index 2, the second half of source page 1.
    int splitter;
    std::vector<std::pair<int, std::string>> bookmarks;
    std::vector<std::string> starts;
    // Skipped bookmarks come back with their original numbers and labels. Page 5 is out of range
    // because one split moves it to index 6, and the six pages end at index 5.
    std::vector<std::pair<int, std::string>> skipped;
  };
  const std::vector<Case> cases = {
      {"split spreads add one page",
       0,
       {{0, "One"}, {2, "Two"}, {4, "Three"}},
       {"tav-0000-tav-x.jpg", "tav-0002-tav-x.jpg", "tav-0004-tav-x.jpg"},
       {}},
      {"no shift when spreads are not split",
       1,
       {{0, "One"}, {2, "Two"}},
       {"tav-0000-tav-x.jpg", "tav-0001-tav-c.jpg"},
       {}},
      {"bookmarks outside the book are skipped",
       0,
       {{-1, "Before"}, {3, "Three"}, {5, "Past the end"}},
       {"tav-0003-tav-x.jpg"},
       {{-1, "Before"}, {5, "Past the end"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChapterNames names;
    // The map is filled by the call and starts empty for each case, so its size can be checked
    // afterwards.
    const auto result = comicinfo_chapter_list(pages, c.bookmarks, c.splitter, names);
    std::vector<std::string> starts;
    for (const auto& chapter : result.chapters) {
      // The pages passed in lie under Images, yet the chapters must point to Text, where the page
      // documents are.
      EXPECT_EQ(chapter.folder, volume.dir.path() / "OEBPS" / "Text");
      starts.push_back(chapter.file);
    }
    EXPECT_EQ(starts, c.starts);
    EXPECT_EQ(result.skipped, c.skipped);
    // One label per accepted bookmark; a skipped one must not leave a label behind.
    EXPECT_EQ(names.size(), c.starts.size());
  }

  ChapterNames names;
  const auto result = comicinfo_chapter_list(pages, {{0, "One"}, {2, "Two & more"}}, 0, names);
  ConversionOptions options = kobo_book_options();
  // With bookmarks set, the navPoint id includes the file stem, Text_tav-0002-tav-x, where a
  // folder chapter uses just Text. Several bookmarks can fall in one folder, and ids made from the
  // folder alone would then repeat.
  options.comicinfo_chapters = {{0, "One"}, {2, "Two & more"}};
  EXPECT_THAT(ncx_document(volume.dir.path(), "Book", result.chapters, names, options),
              HasSubstr("<navPoint id=\"Text_tav-0002-tav-x\"><navLabel><text>Two &amp; more"
                        "</text></navLabel><content src=\"Text/tav-0002-tav-x.xhtml\"/>"
                        "</navPoint>\n"));
}

// The first path also has a folder called Images above the book. Replacing the first match, or
// each match, would point outside the volume, so the one below OEBPS is the one that changes.
TEST(NavigationDocuments, TextFolderReplacesOnlyTheBookPart) {
  EXPECT_EQ(text_folder_of("/home/Images/TAV-x/OEBPS/Images/chapter-1"),
            fs::path("/home/Images/TAV-x/OEBPS/Text/chapter-1"));
  EXPECT_EQ(text_folder_of("/tmp/TAV-x/OEBPS/Images"), fs::path("/tmp/TAV-x/OEBPS/Text"));
}

// Exact text comparison says nothing about hostile input, so real files go through an XML parser
// here. The test is skipped where xmllint is not installed.
TEST(EpubDocumentFiles, WrittenWellFormedAndNeverOverMetaInf) {
  if (!find_program("xmllint")) GTEST_SKIP() << "xmllint (libxml2-utils) is not installed";
  Volume volume;
  ConversionOptions options = kindle_book_options();
  options.language = "fr";
  options.authors = {"D'Artagnan & Co"};
  options.summary = "<b>not markup</b>";
  const fs::path text = volume.dir.path() / "OEBPS" / "Text";
  const std::vector<ChapterEntry> chapters = {{text, "tav-0001-tav-x.jpg"},
                                              {text / "chapter-1", "tav-0003-tav-b.gif"}};
  // Text from outside may hold anything: invalid UTF-8, controls XML forbids, U+FFFF.
  const ChapterNames names = {{"chapter-1", "Chapter \"1\" & <more> \xC3\x28\x1B[0m"}};
  // Traced through the check on the NCX below: \x01 is dropped, \xFF becomes U+FFFD, and the three
  // bytes of U+FFFF are dropped, which leaves one replacement character before " end".
  const std::string title = "Title's <&> \"quoted\" \x01\xFF\xEF\xBF\xBF end";
  options.series = "Series\x0C\xE2\x82";
  buildNCX(volume.dir.path(), title, chapters, names, options);
  buildNAV(volume.dir.path(), title, chapters, names, options);
  // This call also creates META-INF with container.xml, which is why it is the one that fails when
  // repeated at the end of the test.
  buildOPF(volume.dir.path(), title, volume.pages, "/src/a.cbz", true, options);
  for (const auto& file :
       {volume.dir.path() / "OEBPS" / "toc.ncx", volume.dir.path() / "OEBPS" / "nav.xhtml",
        volume.dir.path() / "OEBPS" / "content.opf",
        volume.dir.path() / "META-INF" / "container.xml"}) {
    SCOPED_TRACE(file.string());
    ASSERT_TRUE(fs::exists(file));
    // --noout keeps the parsed document out of the output, so what is shown on failure is the
    // parser's own messages, and --nonet stops it from fetching anything over the network.
    const auto result = subprocess_run({"xmllint", "--noout", "--nonet", file.string()});
    EXPECT_EQ(result.returncode, 0) << result.output;
  }
  EXPECT_EQ(read_file(volume.dir.path() / "META-INF" / "container.xml"), container_document());
  const std::string ncx = read_file(volume.dir.path() / "OEBPS" / "toc.ncx");
  // The file must not start with a UTF-8 byte order mark.
  EXPECT_NE(ncx.substr(0, 3), "\xEF\xBB\xBF");
  // Invalid bytes become U+FFFD; forbidden characters are dropped.
  EXPECT_NE(ncx.find("&quot;quoted&quot; \xEF\xBF\xBD end"), std::string::npos) << ncx;
  EXPECT_EQ(ncx.back(), '>');

  // FAIL returns from the test and throws nothing, so the handler sees just the Failure from
  // buildOPF. The existing META-INF has to be reported as an I/O failure, not overwritten.
  try {
    buildOPF(volume.dir.path(), title, volume.pages, "/src/a.cbz", true, options);
    FAIL() << "a second package document was written over META-INF";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.kind(), FailureKind::Io);
  }
}

}  // namespace
}  // namespace pagelark
