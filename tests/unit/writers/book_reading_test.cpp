// The outside-in book readers of the test support, checked on real books and on files written
// here, so that the end-to-end tests can trust what they report.
#include "support/book_reading.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/subprocess.hpp"
#include "support/archive_fixtures.hpp"
#include "support/pdf_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace pagelark::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::HasSubstr;

// An empty path means that there is no corpus. The file itself is not looked up, so one that is
// missing from an existing corpus makes the test fail rather than skip.
fs::path corpus_file(const std::string& relative) {
  const fs::path corpus = corpus_dir();
  return corpus.empty() ? fs::path{} : corpus / relative;
}

// This is a macro because GTEST_SKIP returns from the function it stands in; inside a helper it
// would leave the helper and let the test run on. Use it before the first access to the path.
#define REQUIRE_CORPUS(path) \
  if ((path).empty()) GTEST_SKIP() << "the shared corpus is not next to this checkout"

// The three members cover the two storage methods and a folder, whose name keeps its trailing
// slash. The mimetype text is 20 bytes long and stored, so both of its sizes are 20. The
// repetitive page is deflated, which is method 8 in the zip format, and 4000 equal letters must
// shrink below 100 bytes.
TEST(BookInspect, ListsZipEntriesInOrderWithMethodAndSizes) {
  TempDir temp;
  const auto zip = temp.path() / "book.zip";
  const std::string repetitive(4000, 'a');
  write_zip(zip, {{"mimetype", "application/epub+zip", Member::File, Member::Stored},
                  {"OEBPS/page.xhtml", repetitive, Member::File, Member::Deflated},
                  {"OEBPS/", "", Member::Folder}});
  const auto entries = zip_entries(zip);
  ASSERT_EQ(entries.size(), 3U);
  EXPECT_EQ(entries[0].name, "mimetype");
  EXPECT_TRUE(entries[0].stored());
  EXPECT_EQ(entries[0].size, 20U);
  EXPECT_EQ(entries[0].compressed_size, 20U);
  EXPECT_EQ(entries[1].name, "OEBPS/page.xhtml");
  EXPECT_EQ(entries[1].method, 8);
  EXPECT_EQ(entries[1].size, 4000U);
  EXPECT_LT(entries[1].compressed_size, 100U);
  EXPECT_EQ(entries[2].name, "OEBPS/");
  EXPECT_EQ(zip_read(zip, "OEBPS/page.xhtml"), repetitive);
  // The void cast drops the result on purpose, as the call is made just for its exception. An
  // absent member and a file that is no zip both raise runtime_error, so neither can pass for
  // empty content.
  EXPECT_THROW((void)zip_read(zip, "OEBPS/missing.xhtml"), std::runtime_error);
  EXPECT_THROW((void)zip_entries(temp.write("not.zip", "plain text")), std::runtime_error);
}

TEST(BookInspect, ReadsAComicArchiveAndItsPageSizes) {
  const auto cbz = corpus_file("archives/captain-science_comicbox/Captain Science #001.cbz");
  REQUIRE_CORPUS(cbz);
  const auto entries = zip_entries(cbz);
  ASSERT_EQ(entries.size(), 8U);
  EXPECT_EQ(entries[0].name, "Captain Science 001/CaptainScience#1_01.jpg");
  EXPECT_EQ(entries[0].method, 8);
  EXPECT_EQ(entries[0].size, 4542U);
  EXPECT_EQ(entries[0].compressed_size, 4403U);
  EXPECT_EQ(entries[7].name, "comicinfo.xml");
  // Joins the two readers: the page is unpacked in memory and measured from its bytes, without a
  // file on disk.
  EXPECT_EQ(pixel_size(zip_read(cbz, entries[0].name)), std::make_pair(114, 160));
}

TEST(BookInspect, MeasuresImageFiles) {
  // The sample comic that ./run converts: portrait pages and one double-page spread.
  const fs::path sample = fs::path(PAGELARK_SOURCE_DIR) / "samples" / "sample-comic";
  EXPECT_EQ(file_pixel_size(sample / "001.png"), std::make_pair(1200, 1800));
  EXPECT_EQ(file_pixel_size(sample / "004-005.png"), std::make_pair(2400, 1800));
  TempDir temp;
  // Accepts an exception of whatever type; what matters is that a file that is no image does not
  // yield a size.
  EXPECT_ANY_THROW((void)file_pixel_size(temp.write("page.png", "not an image")));
}

// Follows one real book from its package document through manifest, spine and both tables of
// contents. The counts and strings belong to that file, so replacing the book means replacing them
// too.
TEST(BookInspect, ReadsTheSpineAndTablesOfContentsOfAFixedLayoutComic) {
  const auto book = corpus_file("epub/fixed-layout-comics/haruko-html-jpeg.epub");
  REQUIRE_CORPUS(book);
  const Epub epub = read_epub(book);
  EXPECT_EQ(epub.opf_path, "OPS/package.opf");
  EXPECT_EQ(epub.version, "3.0");
  EXPECT_EQ(epub.title, "ハルコさんの彼氏");
  EXPECT_EQ(epub.language, "ja-jp");
  EXPECT_EQ(epub.meta_value("rendition:layout"), "pre-paginated");
  EXPECT_EQ(epub.meta_value("rendition:spread"), "landscape");
  // An absent property reads as an empty string, so a caller cannot tell it from one that is
  // present but empty.
  EXPECT_EQ(epub.meta_value("no such property"), "");

  ASSERT_EQ(epub.manifest.size(), 30U);
  const ManifestItem* image = epub.item("j01");
  // Stops the test here, because the next lines go through the pointer and item() returns null for
  // an unknown id.
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->href, "images/01.jpg");
  EXPECT_EQ(image->media_type, "image/jpeg");
  // The href is relative to the folder of the package document: OPS/ plus images/01.jpg gives the
  // name under which the zip holds the picture.
  EXPECT_EQ(image->path, "OPS/images/01.jpg");
  EXPECT_EQ(pixel_size(zip_read(book, image->path)), std::make_pair(600, 837));
  EXPECT_EQ(epub.item("nothing"), nullptr);

  EXPECT_EQ(epub.page_progression_direction, "rtl");
  ASSERT_EQ(epub.spine.size(), 13U);
  EXPECT_EQ(epub.spine[0].idref, "p01");
  EXPECT_EQ(epub.spine[0].properties, "page-spread-left");
  EXPECT_EQ(epub.spine[1].properties, "page-spread-right");
  // The properties stay one raw string, so an item with two of them shows both, separated by a
  // space.
  EXPECT_EQ(epub.spine[12].properties, "page-spread-left rendition:layout-reflowable");
  EXPECT_TRUE(epub.spine[12].linear);
  const auto pages = epub.spine_items();
  EXPECT_EQ(pages.front()->path, "OPS/xhtml/p01.xhtml");
  EXPECT_EQ(pages.back()->path, "OPS/xhtml/AboutThisDocument.xhtml");

  // The NCX uses a namespace prefix on every element; its links are relative to its folder.
  EXPECT_EQ(epub.spine_toc, "ncxtoc");
  EXPECT_EQ(epub.ncx_path, "OPS/xhtml/toc.ncx");
  EXPECT_THAT(
      epub.ncx,
      ElementsAre(AllOf(Field(&TocEntry::label, "ハルコさんの彼氏/Haruko San No Kareshi"),
                        Field(&TocEntry::path, "OPS/xhtml/p01.xhtml"), Field(&TocEntry::depth, 1)),
                  Field(&TocEntry::path, "OPS/xhtml/AboutThisDocument.xhtml")));
  // Only the toc nav counts, not the page list beside it.
  EXPECT_EQ(epub.nav_path, "OPS/xhtml/toc.xhtml");
  EXPECT_THAT(epub.nav,
              ElementsAre(Field(&TocEntry::src, "p01.xhtml"),
                          Field(&TocEntry::label, "この文書について/About this document")));
}

// Covers what a tidy book would not show. Line breaks in the title collapse to single spaces, and
// %20 in a link becomes a space in the path. From book/nav/, the link ../Text/p1.xhtml resolves to
// book/Text/p1.xhtml. A fragment such as #c1 stays in src but is cut from path. Nested points come
// out as one flat list in document order, with the nesting kept in depth.
TEST(BookInspect, ResolvesLinksUpwardsAndNestedNavigationPoints) {
  TempDir temp;
  const auto book = temp.path() / "nested.epub";
  // Neither the page nor the cover picture is in the archive, so this test also requires that the
  // reader builds their paths from the package document without opening them.
  write_zip(
      book,
      {{"mimetype", "application/epub+zip"},
       {"META-INF/container.xml",
        R"(<?xml version="1.0"?><container xmlns="urn:oasis:names:tc:opendocument:xmlns:container"
           version="1.0"><rootfiles><rootfile full-path="book/content.opf"
           media-type="application/oebps-package+xml"/></rootfiles></container>)"},
       {"book/content.opf",
        R"(<package xmlns="http://www.idpf.org/2007/opf" version="2.0"><metadata
           xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:title> Two
           words </dc:title><meta name="cover" content="cover-image"/></metadata><manifest>
           <item id="ncx" href="nav/toc.ncx" media-type="application/x-dtbncx+xml"/>
           <item id="cover-image" href="Images/My%20Cover.jpg" media-type="image/jpeg"/>
           <item id="p1" href="Text/p1.xhtml" media-type="application/xhtml+xml"/></manifest>
           <spine toc="ncx"><itemref idref="p1" linear="no"/></spine></package>)"},
       {"book/nav/toc.ncx",
        R"(<ncx xmlns="http://www.daisy.org/z3986/2005/ncx/"><navMap>
           <navPoint><navLabel><text>Part</text></navLabel><content src="../Text/p1.xhtml"/>
             <navPoint><navLabel><text>Chapter</text></navLabel>
               <content src="../Text/p1.xhtml#c1"/></navPoint></navPoint>
           </navMap></ncx>)"}});
  const Epub epub = read_epub(book);
  EXPECT_EQ(epub.title, "Two words");
  // The older form of meta, with name and content attributes, is found by the same lookup as the
  // property form in the fixed-layout book.
  EXPECT_EQ(epub.meta_value("cover"), "cover-image");
  EXPECT_EQ(epub.item("cover-image")->path, "book/Images/My Cover.jpg");
  EXPECT_FALSE(epub.spine[0].linear);
  // A version 2 book without a navigation document leaves nav_path empty instead of failing.
  EXPECT_TRUE(epub.nav_path.empty());
  EXPECT_THAT(
      epub.ncx,
      ElementsAre(AllOf(Field(&TocEntry::label, "Part"),
                        Field(&TocEntry::path, "book/Text/p1.xhtml"), Field(&TocEntry::depth, 1)),
                  AllOf(Field(&TocEntry::src, "../Text/p1.xhtml#c1"),
                        Field(&TocEntry::path, "book/Text/p1.xhtml"), Field(&TocEntry::depth, 2))));
}

// Warnings alone do not fail a book: the third case has one and still passes, with exit status 0.
// A fatal or an error gives a non-zero status. The empty message of the first case matches
// whatever output there is.
TEST(BookInspect, EpubcheckVerdicts) {
  if (!epubcheck_available()) GTEST_SKIP() << "epubcheck (and java) are not installed";
  REQUIRE_CORPUS(corpus_dir());
  struct Case {
    std::string book;
    bool passed;
    int fatals, errors, warnings;
    std::string message;
  };
  const Case cases[] = {
      {"epub/fixed-layout-comics/page-blanche.epub", true, 0, 0, 0, ""},
      {"epub/broken-odd_epubcheck/ocf-zip-unreadable-empty-fatal.epub", false, 1, 1, 0,
       "FATAL(PKG-008)"},
      {"epub/broken-odd_epubcheck/ocf-directory-empty-warning.epub", true, 0, 0, 1,
       "WARNING(PKG-014)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.book);
    const auto result = epubcheck(corpus_dir() / c.book);
    // Streams the tool's own output into the failure text, since a bare true or false would not
    // tell what it objected to.
    EXPECT_EQ(result.passed(), c.passed) << result.output;
    EXPECT_EQ(result.status == 0, c.passed);
    EXPECT_EQ(result.fatals, c.fatals);
    EXPECT_EQ(result.errors, c.errors);
    EXPECT_EQ(result.warnings, c.warnings);
    EXPECT_THAT(result.output, HasSubstr(c.message));
  }
}

// The pages are written here first, so this part needs mutool but no corpus. The width of 595.5 is
// there to show that sizes are not rounded to whole units.
TEST(BookInspect, MeasuresPdfPages) {
  if (!find_program("mutool")) GTEST_SKIP() << "mutool (mupdf-tools) is not installed";
  TempDir temp;
  const auto pdf = temp.path() / "pages.pdf";
  PdfPage portrait, landscape;
  portrait.width = 595.5;
  portrait.height = 842;
  landscape.width = 1684;
  landscape.height = 1191;
  write_pdf(pdf, {portrait, landscape});
  const auto sizes = pdf_page_sizes(pdf);
  ASSERT_EQ(sizes.size(), 2U);
  EXPECT_NEAR(sizes[0].width, 595.5, 0.01);
  EXPECT_NEAR(sizes[0].height, 842, 0.01);
  EXPECT_NEAR(sizes[1].width, 1684, 0.01);
  EXPECT_NEAR(sizes[1].height, 1191, 0.01);
  EXPECT_THROW((void)pdf_page_sizes(temp.write("broken.pdf", "%PDF-1.4 nothing")),
               std::runtime_error);

  const auto scans = corpus_file("pdf/scan-and-image-edge-cases_ocrmypdf/multipage.pdf");
  // Placed in mid-test on purpose: without the corpus the checks above have already run, and a
  // failure among them still fails the test.
  REQUIRE_CORPUS(scans);
  const auto scan_sizes = pdf_page_sizes(scans);
  ASSERT_EQ(scan_sizes.size(), 6U);
  EXPECT_NEAR(scan_sizes[0].height, 470.88, 0.01);
  EXPECT_NEAR(scan_sizes[5].width, 792, 0.01);
  EXPECT_NEAR(scan_sizes[5].height, 612, 0.01);
  // An encrypted document must raise an error like a broken one, not return an empty list of
  // sizes.
  EXPECT_THROW((void)pdf_page_sizes(corpus_dir() / "pdf/pdf-variants_picopt/encrypted.pdf"),
               std::runtime_error);
}

}  // namespace
}  // namespace pagelark::testing
