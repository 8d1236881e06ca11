/*
 * Tests two ways of handling comic metadata: a parser that loads ComicInfo data from an XML file
 * or an archive and saves it back, and getMetadata, which merges that data with PDF or EPUB
 * details into the conversion options. Parser tests construct it on a path, edit its data member,
 * call saveXML and read the result again. getMetadata tests pass a page folder, a source path and
 * an options object that is both input and output, so the values set beforehand decide which
 * titles and authors win. Tests needing the shared corpus or the 7z program skip themselves when
 * it is absent.
 */
#include "sources/metadata.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "core/errors.hpp"
#include "core/subprocess.hpp"
#include "options/option_table.hpp"
#include "sources/comic_archive.hpp"
#include "support/archive_fixtures.hpp"
#include "support/pdf_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace pagelark {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::Member;
using testing::TempDir;

using Names = std::vector<std::string>;
using Bookmarks = std::vector<std::pair<int, std::string>>;

// Binary mode keeps line endings as they are, so comparisons against the result are exact to the
// byte. A file that cannot be opened gives an empty string, not an error.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Root tag expected when the parser starts without a document. A loaded document keeps its own
// root tag, as the test with the plain <ComicInfo> root shows.
constexpr const char* NEW_ROOT = R"(<ComicInfo xmlns:xsd="http://www.w3.org/2001/XMLSchema" )"
                                 R"(xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">)";
// Expected at the start of each saved text compared here, even where the loaded document had a
// declaration without an encoding.
constexpr const char* DECLARATION = R"(<?xml version="1.0" encoding="utf-8"?>)";

TEST(MetadataParserTest, ReadsTheElementTable) {
  struct Case {
    std::string label;
    std::string xml;
    ComicInfoData expected;
  };
  // Starts from default data and applies the change, so a case names just the fields its XML sets
  // and the comparison also proves that the others stayed at their defaults.
  const auto with = [](auto change) {
    ComicInfoData data;
    change(data);
    return data;
  };
  const std::vector<Case> cases = {
      {"people deduplicated and sorted",
       "<ComicInfo><Writer>B, A, B</Writer><Inker>Zed, Amy</Inker></ComicInfo>",
       with([](ComicInfoData& d) {
         // The text is split at comma plus blank into B, A, B, then sorted with duplicates
         // removed. The next case has no blank after its comma and therefore stays one name.
         d.Writers = {"A", "B"};
         d.Inkers = {"Amy", "Zed"};
       })},
      {"comma without blank is one name", "<ComicInfo><Penciller>A,B</Penciller></ComicInfo>",
       with([](ComicInfoData& d) { d.Pencillers = {"A,B"}; })},
      {"texts unescaped once more, volume and number unchanged",
       "<ComicInfo><Series>Tom &amp;amp; Jerry</Series><Volume>&amp;lt;1</Volume>"
       "<Number>&amp;gt;2</Number><Title>&amp;lt;T&amp;gt;</Title>"
       "<Summary>a &amp;amp;lt; b</Summary><Colorist>X &amp;amp; Y, Z</Colorist></ComicInfo>",
       with([](ComicInfoData& d) {
         // The XML reader turns &amp;amp; into &amp;, and a second unescape turns that into a
         // plain ampersand.
         d.Series = "Tom & Jerry";
         // Volume and Number get the XML reader's pass alone, so &amp;lt;1 stops at &lt;1.
         d.Volume = "&lt;1";
         d.Number = "&gt;2";
         d.Title = "<T>";
         // The extra unescape runs once and not until nothing changes: &amp;amp;lt; becomes
         // &amp;lt; in the XML reader and then &lt;, which stays.
         d.Summary = "a &lt; b";
         d.Colorists = {"X & Y", "Z"};
       })},
      {"first element anywhere counts",
       "<ComicInfo><Extra><Series>Inner</Series></Extra><Series>Outer</Series></ComicInfo>",
       with([](ComicInfoData& d) { d.Series = "Inner"; })},
      {"bookmarks only from pages with both attributes",
       "<ComicInfo><Pages><Page Image=\"0\" Type=\"FrontCover\"/>"
       "<Page Image=\" 3 \" Bookmark=\"Chapter 1\"/><Page Bookmark=\"No image\"/>"
       "<Page Image=\"12\" Bookmark=\"Chapter &amp;amp; 2\"/></Pages></ComicInfo>",
       with([](ComicInfoData& d) {
         // The first page lacks a Bookmark and the third lacks an Image, so both are passed over.
         // Blanks around the number are accepted, and bookmark text does not get the second
         // unescape that Title gets, so &amp; survives.
         d.Bookmarks = {{3, "Chapter 1"}, {12, "Chapter &amp; 2"}};
       })},
      {"empty elements read as empty", "<ComicInfo><Series/><Writer></Writer></ComicInfo>", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir temp;
    const MetadataParser parser(temp.write("ComicInfo.xml", c.xml).string());
    EXPECT_TRUE(parser.has_rawdata());
    // A plain XML file has no archive format; the archive tests expect a name such as ZIP here.
    EXPECT_EQ(parser.format, std::nullopt);
    EXPECT_EQ(parser.data, c.expected);
  }
}

TEST(MetadataParserTest, UnreadableFilesFailAndMissingOnesGiveDefaults) {
  TempDir temp;
  // Three ways to fail: a root that is never closed, an Image that is not a number, and an Image
  // that is empty. A page with a Bookmark must therefore carry a readable number if it has an
  // Image at all.
  for (const std::string xml : {"<ComicInfo><Series>S</Series>",
                                "<ComicInfo><Page Image=\"two\" Bookmark=\"B\"/></ComicInfo>",
                                "<ComicInfo><Page Image=\"\" Bookmark=\"B\"/></ComicInfo>"}) {
    SCOPED_TRACE(xml);
    // Parsing happens in the constructor, so the failure appears there and no parser object exists
    // afterwards.
    EXPECT_THROW(MetadataParser(temp.write("bad.xml", xml).string()), Failure);
  }
  // A missing XML file is a normal starting point for a new document, unlike a missing archive,
  // which fails.
  const MetadataParser missing((temp.path() / "none.xml").string());
  EXPECT_FALSE(missing.has_rawdata());
  EXPECT_EQ(missing.data, ComicInfoData{});
}

TEST(MetadataParserTest, SavesANewDocumentInTheExactForm) {
  TempDir temp;
  const fs::path xml = temp.path() / "ComicInfo.xml";
  MetadataParser parser(xml.string());
  parser.data.Title = R"(T & <x> "q")";
  parser.data.Writers = {"A", "B"};
  parser.data.Series = "S";
  parser.data.Number = "7";
  // Bookmarks are read from a document but not written back, so the expected text below has no
  // Pages element.
  parser.data.Bookmarks = {{1, "never written"}};
  parser.saveXML();
  // Elements come out in the writer's own order and not in the order of assignment above: Title
  // was set first but is written last. Double quotes are escaped in element text too.
  EXPECT_EQ(read_text(xml), std::string(DECLARATION) + NEW_ROOT +
                                "<Series>S</Series><Number>7</Number><Writer>A, B</Writer>"
                                "<Title>T &amp; &lt;x&gt; &quot;q&quot;</Title></ComicInfo>");

  // With no field set the root has no children and is written as a self-closing tag.
  MetadataParser empty((temp.path() / "empty.xml").string());
  empty.saveXML();
  EXPECT_EQ(read_text(temp.path() / "empty.xml"),
            std::string(DECLARATION) +
                R"(<ComicInfo xmlns:xsd="http://www.w3.org/2001/XMLSchema" )"
                R"(xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"/>)");
}

TEST(MetadataParserTest, SavesALoadedDocumentChangingOnlyItsFields) {
  TempDir temp;
  // The layout matters here: indentation, an element the parser has no field for, an empty
  // element, and a Writer that exists only inside Extra.
  const fs::path xml = temp.write(
      "ComicInfo.xml",
      "<?xml version=\"1.0\"?>\n<ComicInfo>\n  <Title>Old</Title>\n  <Series>S</Series>\n"
      "  <Web>http://x?a=1&amp;b=2</Web>\n  <Notes></Notes>\n"
      "  <Pages><Page Image=\"1\" Bookmark=\"Ch\"/></Pages>\n"
      "  <Extra><Writer>Nested</Writer></Extra>\n</ComicInfo>\n");
  MetadataParser parser(xml.string());
  // Clearing a field removes its element but not the whitespace around it, which leaves the line
  // with two blanks in the expected text.
  parser.data.Series.clear();
  // The document has no Volume yet, so the element is appended as the last child of the root,
  // after the existing line break.
  parser.data.Volume = "2";
  parser.data.Title = "New";
  // Writers was filled from the Writer nested in Extra, because the first element at any depth
  // counts. Clearing it removes that nested element and leaves an empty Extra.
  parser.data.Writers.clear();
  parser.saveXML();
  // Line breaks outside the root are dropped, and an element with no content is written in its
  // short form. The Web address keeps its escaped ampersand, so content the parser does not manage
  // is neither lost nor escaped twice.
  EXPECT_EQ(read_text(xml), std::string(DECLARATION) +
                                "<ComicInfo>\n  <Title>New</Title>\n  \n"
                                "  <Web>http://x?a=1&amp;b=2</Web>\n  <Notes/>\n"
                                "  <Pages><Page Image=\"1\" Bookmark=\"Ch\"/></Pages>\n"
                                "  <Extra/>\n<Volume>2</Volume></ComicInfo>");

  // Text the editor escaped once more reads back as the editor had it before escaping.
  parser.data.Title = "A &amp; B";
  // A second save on the same parser works on the already changed document. The title is stored as
  // A &amp;amp; B, and the two unescapes on reading reduce it to a single ampersand.
  parser.saveXML();
  EXPECT_EQ(MetadataParser(xml.string()).data.Title, "A & B");

  // A document with another root loads without complaint, since the constructor below stands
  // outside the EXPECT_THROW. Saving is what fails, because there is no ComicInfo root to write
  // into.
  const fs::path rootless = temp.write("rootless.xml", "<Other><Series>S</Series></Other>");
  MetadataParser no_root(rootless.string());
  EXPECT_THROW(no_root.saveXML(), Failure);
}

TEST(MetadataParserTest, ReadsAndWritesInsideArchives) {
  TempDir temp;
  const fs::path cbz = temp.path() / "book.cbz";
  testing::write_zip(cbz, {{"p1.jpg", "one"}});
  {
    // An archive without a ComicInfo.xml is not an error: the format is known, the data keeps its
    // defaults and has_rawdata is false.
    MetadataParser parser(cbz.string());
    EXPECT_FALSE(parser.has_rawdata());
    EXPECT_EQ(parser.format, "ZIP");
    EXPECT_EQ(parser.data, ComicInfoData{});
  }
  // Written as try and catch because both the kind and the exact message are checked; ADD_FAILURE
  // covers the path where nothing is thrown.
  try {
    MetadataParser parser((temp.path() / "missing.cbz").string());
    ADD_FAILURE() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.kind(), FailureKind::UserWarning);
    EXPECT_STREQ(failure.what(), "File not found.");
  }

  // Placed after the read checks so that those still run on a machine without 7z; what follows
  // saves into archives or needs 7z formats.
  if (!find_program("7z")) GTEST_SKIP() << "7z (Debian package p7zip-full) is not installed";
  {
    // First save into this archive, which adds an entry that was not there before.
    MetadataParser parser(cbz.string());
    parser.data.Series = "Saved";
    parser.data.Writers = {"W"};
    parser.saveXML();
  }
  {
    MetadataParser parser(cbz.string());
    EXPECT_EQ(parser.data.Series, "Saved");
    EXPECT_THAT(parser.data.Writers, ElementsAre("W"));
    // Second save, now with an entry present. Reading Again afterwards shows that the old entry
    // was replaced and does not shadow the new one.
    parser.data.Series = "Again";
    parser.saveXML();
  }
  EXPECT_EQ(MetadataParser(cbz.string()).data.Series, "Again");

  const fs::path cb7 = temp.path() / "book.cb7";
  // Repeats the round trip for a 7z archive, where the format is reported as 7Z.
  testing::write_archive(cb7, testing::ArchiveFormat::SevenZip, {{"p1.jpg", "one"}});
  {
    MetadataParser parser(cb7.string());
    EXPECT_EQ(parser.format, "7Z");
    parser.data.Title = "Seven";
    parser.saveXML();
  }
  EXPECT_EQ(MetadataParser(cb7.string()).data.Title, "Seven");
}

TEST(MetadataParserTest, RarArchivesAreNeverWritten) {
  const fs::path corpus = testing::corpus_dir();
  if (corpus.empty()) GTEST_SKIP() << "the shared corpus (../shared/corpus) is absent";
  TempDir temp;
  const fs::path rar = temp.path() / "book.cbr";
  fs::copy_file(corpus / "archives/format-variants_komga/rar5.rar", rar);
  // copy_file can carry over a read-only mode from the corpus. With the copy made writable, a
  // refused save comes from the parser's rule for RAR and not from file permissions.
  fs::permissions(rar, fs::perms::owner_read | fs::perms::owner_write);
  const std::string before = read_text(rar);
  MetadataParser parser(rar.string());
  EXPECT_EQ(parser.format, "RAR5");
  parser.data.Series = "S";
  try {
    parser.saveXML();
    ADD_FAILURE() << "a RAR archive was written";
  } catch (const Failure& failure) {
    // The kind is General here, whereas a missing or broken archive gives UserWarning.
    EXPECT_EQ(failure.kind(), FailureKind::General);
  }
  // Throwing is not enough: the archive must also be byte for byte what it was before the attempt.
  EXPECT_EQ(read_text(rar), before);
}

TEST(ZeroPadTest, PadsAfterTheSignAndLeavesLongTextsAlone) {
  struct Case {
    std::string text;
    std::size_t width;
    std::string expected;
  };
  // The width counts the sign, so -1 at width 3 gets one zero, after the sign, and becomes -01. An
  // empty text is filled completely, and a text already at or beyond the width is returned
  // unchanged, as 1.5 and 1234 show.
  for (const auto& c : std::vector<Case>{{"3", 2, "03"},
                                         {"41", 2, "41"},
                                         {"7", 3, "007"},
                                         {"-1", 3, "-01"},
                                         {"+5", 3, "+05"},
                                         {"1234", 3, "1234"},
                                         {"", 2, "00"},
                                         {"1.5", 3, "1.5"}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(zero_pad(c.text, c.width), c.expected);
  }
}

TEST(GetMetadataTest, DerivesTitleAuthorsAndSeriesData) {
  // W1 appears as writer and as inker, and the writers are out of order, so the expected author
  // list proves merging, sorting and removal of duplicates across roles.
  const std::string full =
      "<ComicInfo><Series>S</Series><Volume>3</Volume><Number>7</Number><Title>T</Title>"
      "<Writer>W2, W1</Writer><Penciller>P</Penciller><Inker>W1</Inker><Colorist>C</Colorist>"
      "<Summary>Sum</Summary><Pages><Page Image=\"2\" Bookmark=\"Ch 1\"/></Pages></ComicInfo>";
  struct Case {
    std::string label;
    std::string xml;  // empty: no ComicInfo.xml in the page tree
    // The values defaulttitle and defaultauthor count as not given by the user, so getMetadata may
    // replace them. Another non-empty text counts as the user's choice.
    std::string title = "defaulttitle";
    std::string author = "defaultauthor";
    // With 0 the title is built from series, volume and number; 1 appends the ComicInfo title to
    // that after a colon; 2 uses the ComicInfo title alone if there is one, even over a given
    // title.
    int metadatatitle = 0;
    std::string expected_title;
    Names expected_authors;
    // Volume and number are filled when the title is left at its default and stay empty when the
    // user gave one. Series and summary are filled in both situations.
    std::string volume, number, series, summary;
    Bookmarks chapters;
  };
  const Bookmarks ch = {{2, "Ch 1"}};
  const Names people = {"C", "P", "W1", "W2"};
  // Volume is padded to two places and number to three inside the title, so 3 and 7 give S Vol. 03
  // #007, while the options keep the unpadded 3 and 7. Without a series the file name takes its
  // place, as in Book One #-01. Where neither the user nor ComicInfo names a person, the author
  // becomes Pagelark.
  const std::vector<Case> cases = {
      {"default title from series, volume and number", full, "defaulttitle", "defaultauthor", 0,
       "S Vol. 03 #007", people, "3", "7", "S", "Sum", ch},
      {"metadatatitle 1 appends the title",
       "<ComicInfo><Series>S</Series><Volume>41</Volume><Title>T</Title></ComicInfo>",
       "defaulttitle",
       "defaultauthor",
       1,
       "S Vol. 41: T",
       {"Pagelark"},
       "41",
       "",
       "S",
       "",
       {}},
      {"given title kept, no volume or number",
       full,
       "Given",
       "Me",
       0,
       "Given",
       {"Me"},
       "",
       "",
       "S",
       "Sum",
       ch},
      {"metadatatitle 2 beats a given title", full, "Given", "defaultauthor", 2, "T", people, "",
       "", "S", "Sum", ch},
      // Without a ComicInfo title the next title stands: the given one, or the series data's.
      {"metadatatitle 2 with an empty ComicInfo title keeps the given title",
       "<ComicInfo><Series>S</Series></ComicInfo>",
       "Given",
       "defaultauthor",
       2,
       "Given",
       {"Pagelark"},
       "",
       "",
       "S",
       "",
       {}},
      {"metadatatitle 2 without a ComicInfo title falls back to series and number",
       "<ComicInfo><Series>S</Series><Number>7</Number><Title></Title></ComicInfo>",
       "defaulttitle",
       "defaultauthor",
       2,
       "S #007",
       {"Pagelark"},
       "",
       "7",
       "S",
       "",
       {}},
      {"metadatatitle 2 with nothing at all keeps the file name",
       "<ComicInfo><Summary>Sum</Summary></ComicInfo>",
       "defaulttitle",
       "defaultauthor",
       2,
       "Book One",
       {"Pagelark"},
       "",
       "",
       "",
       "Sum",
       {}},
      {"an empty given title becomes the file name",
       "",
       "",
       "A",
       0,
       "Book One",
       {"A"},
       "",
       "",
       "",
       "",
       {}},
      {"no series keeps the file name",
       "<ComicInfo><Number>-1</Number></ComicInfo>",
       "defaulttitle",
       "defaultauthor",
       0,
       "Book One #-01",
       {"Pagelark"},
       "",
       "-1",
       "",
       "",
       {}},
      {"unreadable ComicInfo is dropped",
       "<ComicInfo><Series>S",
       "defaulttitle",
       "defaultauthor",
       1,
       "Book One",
       {"Pagelark"},
       "",
       "",
       "",
       "",
       {}},
      {"no ComicInfo at all", "", "defaulttitle", "A", 0, "Book One", {"A"}, "", "", "", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir temp;
    const fs::path tree = temp.path() / "OEBPS/Images";
    fs::create_directories(tree);
    if (!c.xml.empty()) temp.write("OEBPS/Images/ComicInfo.xml", c.xml);
    // The content is not a real archive, which is enough because ComicInfo.xml is read from the
    // page tree; the source supplies the file name Book One.
    const fs::path source = temp.write("Book One.cbz", "zip");
    ConversionOptions options = default_options();
    options.title = c.title;
    options.author = c.author;
    options.metadatatitle = c.metadatatitle;
    // Leftovers from an earlier run must not survive. Cases without a volume or bookmarks expect
    // both fields to be empty, so getMetadata has to reset them and not merely fill them.
    options.volume = "stale";
    options.comicinfo_chapters = {{9, "stale"}};
    getMetadata(tree.string(), source.string(), options);
    EXPECT_EQ(options.title, c.expected_title);
    EXPECT_EQ(options.authors, c.expected_authors);
    EXPECT_EQ(options.volume, c.volume);
    EXPECT_EQ(options.number, c.number);
    EXPECT_EQ(options.series, c.series);
    EXPECT_EQ(options.summary, c.summary);
    EXPECT_EQ(options.comicinfo_chapters, c.chapters);
    EXPECT_EQ(options.comicinfo_xml, std::nullopt);
    EXPECT_FALSE(fs::exists(tree / "ComicInfo.xml")) << "never left to become a page";
  }
}

TEST(GetMetadataTest, KeepsComicInfoBytesOnlyForCbzWithKeepcomicinfo) {
  // The carriage return would be lost if the text were parsed and written again, so it proves that
  // the original bytes are kept.
  const std::string xml = "<ComicInfo>\r\n<Series>S</Series></ComicInfo>";
  for (const std::string format : {"CBZ", "EPUB"}) {
    SCOPED_TRACE(format);
    TempDir temp;
    temp.write("ComicInfo.xml", xml);
    ConversionOptions options = default_options();
    options.keepcomicinfo = 1;
    options.format = format;
    // The source path is never created, so this also shows that reading ComicInfo from the page
    // folder does not need the source to exist.
    getMetadata(temp.path().string(), (temp.path() / "Folder Source").string(), options);
    if (format == "CBZ") {
      EXPECT_EQ(options.comicinfo_xml, xml);
    } else {
      EXPECT_EQ(options.comicinfo_xml, std::nullopt);
    }
  }
}

TEST(GetMetadataTest, FolderSourcesAndPdfDocumentInformation) {
  TempDir temp;
  // The dot makes the name look as if it had an extension; stripping it would leave just My.
  const fs::path folder = temp.path() / "My.Comic";
  fs::create_directories(folder);
  ConversionOptions options = default_options();
  // With the trailing slash, the last component of the path is empty, so the name has to be taken
  // from the component before it.
  getMetadata(folder.string(), folder.string() + "/", options);
  EXPECT_EQ(options.title, "My.Comic") << "a folder keeps its whole name";

  // The upper-case extension must be recognised as PDF too, or the document's title and author
  // would not be read.
  const fs::path pdf = temp.path() / "Scan.PDF";
  testing::write_pdf(pdf, {{600, 800, {}, "x", false}}, {"Pdf Title", "Pdf Author"});
  struct Case {
    int metadatatitle;
    std::string author;
    std::string expected_title;
    Names expected_authors;
  };
  // The document's title replaces the file name; a title given by the user stays unless
  // metadatatitle asks for the document's.
  for (const auto& c : std::vector<Case>{{0, "defaultauthor", "Pdf Title", {"Pdf Author"}},
                                         {1, "defaultauthor", "Pdf Title", {"Pdf Author"}},
                                         {2, "Given", "Pdf Title", {"Given"}}}) {
    SCOPED_TRACE(c.metadatatitle);
    // Fresh options for each case, because getMetadata writes the resulting title into them and a
    // second call would take it for one given by the user.
    ConversionOptions pdf_options = default_options();
    pdf_options.metadatatitle = c.metadatatitle;
    pdf_options.author = c.author;
    getMetadata(folder.string(), pdf.string(), pdf_options);
    EXPECT_EQ(pdf_options.title, c.expected_title);
    EXPECT_EQ(pdf_options.authors, c.expected_authors);
  }
  ConversionOptions given = default_options();
  given.title = "Mine";
  getMetadata(folder.string(), pdf.string(), given);
  EXPECT_EQ(given.title, "Mine");
}

TEST(GetMetadataTest, PdfOutlineBecomesTheChapters) {
  TempDir temp;
  const fs::path pdf = temp.path() / "Book.pdf";
  // Five pages, so that the outline's zero-based targets 0, 1 and 3 all exist.
  std::vector<testing::PdfPage> pages(5);
  // Out of page order, an empty title and two items on one page, as real outlines have them.
  testing::write_pdf(pdf, pages,
                     {"", "", {{3, "Part Two"}, {0, "Part One"}, {1, ""}, {3, "Also two"}}});
  ConversionOptions options = default_options();
  getMetadata(temp.path().string(), pdf.string(), options);
  EXPECT_EQ(options.title, "Book");  // no document title: the file name
  // Chapters are sorted by page, the item with the empty title is dropped, and of the two items on
  // page 3 the first in the outline is kept.
  EXPECT_EQ(options.comicinfo_chapters, (Bookmarks{{0, "Part One"}, {3, "Part Two"}}));

  // ComicInfo bookmarks win over the outline.
  temp.write("ComicInfo.xml",
             "<ComicInfo><Pages><Page Image=\"2\" Bookmark=\"Mine\"/></Pages></ComicInfo>");
  // The options still hold the outline chapters from the first call, so the single expected entry
  // also shows that the list is replaced and not extended.
  getMetadata(temp.path().string(), pdf.string(), options);
  EXPECT_EQ(options.comicinfo_chapters, (Bookmarks{{2, "Mine"}}));
}

TEST(GetMetadataTest, EpubTitleAndAuthorsUnlessComicInfoSaysOtherwise) {
  TempDir temp;
  const fs::path epub = temp.path() / "haruko.epub";
  // The container file leads to OPS/book.opf, where title and creators are read. The title has
  // blanks around it and a capital H, so the expected Haruko can be neither the raw text nor the
  // file name haruko.
  testing::write_zip(
      epub,
      {{"mimetype", "application/epub+zip"},
       {"META-INF/container.xml",
        R"(<container xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="OPS/book.opf"/></rootfiles></container>)"},
       {"OPS/book.opf",
        R"(<package xmlns="http://www.idpf.org/2007/opf" xmlns:dc="http://purl.org/dc/elements/1.1/"><metadata>)"
        R"(<dc:title> Haruko </dc:title><dc:creator>Ann</dc:creator><dc:creator>Bo</dc:creator>)"
        R"(</metadata></package>)"}});
  const fs::path tree = temp.path() / "OEBPS/Images";
  fs::create_directories(tree);
  ConversionOptions options = default_options();
  getMetadata(tree.string(), epub.string(), options);
  EXPECT_EQ(options.title, "Haruko");
  EXPECT_EQ(options.authors, (Names{"Ann", "Bo"}));

  temp.write("OEBPS/Images/ComicInfo.xml",
             "<ComicInfo><Series>S</Series><Writer>W</Writer></ComicInfo>");
  ConversionOptions with_comicinfo = default_options();
  getMetadata(tree.string(), epub.string(), with_comicinfo);
  // ComicInfo outranks the EPUB's own data for both fields: the series becomes the title and the
  // writer replaces the two creators.
  EXPECT_EQ(with_comicinfo.title, "S");
  EXPECT_EQ(with_comicinfo.authors, (Names{"W"}));

  ConversionOptions given = default_options();
  given.title = "Mine";
  given.author = "Me";
  // The previous call removed ComicInfo.xml from the tree, so here the user's title and author
  // compete with the EPUB's data alone.
  getMetadata(tree.string(), epub.string(), given);
  EXPECT_EQ(given.title, "Mine");
  EXPECT_EQ(given.authors, (Names{"Me"}));
}

TEST(MetadataCorpusTest, RealComicInfoFilesReadAndSurviveASaveUnchanged) {
  const fs::path corpus = testing::corpus_dir();
  if (corpus.empty()) GTEST_SKIP() << "the shared corpus (../shared/corpus) is absent";
  int read = 0;
  for (const auto& entry : fs::recursive_directory_iterator(corpus / "comicinfo")) {
    if (!entry.is_regular_file() || entry.path().extension() != ".xml") continue;
    SCOPED_TRACE(entry.path().string());
    TempDir temp;
    const fs::path copy = temp.path() / "ComicInfo.xml";
    fs::copy_file(entry.path(), copy);
    // Held by pointer because the constructor may throw inside the try block while the parser is
    // still needed after it.
    std::unique_ptr<MetadataParser> parser;
    try {
      parser = std::make_unique<MetadataParser>(copy.string());
    } catch (const Failure&) {
      continue;  // the deliberately invalid file
    }
    ++read;
    // Copied before saving, so the comparison does not depend on what saveXML leaves in the
    // parser. It compares the parsed fields and not the bytes, which may change in layout.
    const ComicInfoData before = parser->data;
    parser->saveXML();
    EXPECT_EQ(MetadataParser(copy.string()).data, before);
  }
  // Files that fail to load are skipped above, so without this minimum the test would pass even if
  // none of them could be read.
  EXPECT_GE(read, 10);

  const fs::path captain = corpus / "comicinfo/comicbox/comicinfo.xml";
  const MetadataParser parser(captain.string());
  EXPECT_EQ(parser.data.Series, "Captain Science");
  EXPECT_EQ(parser.data.Volume, "1950");
  EXPECT_THAT(parser.data.Writers, ElementsAre("Joe Orlando"));
}

TEST(MetadataCorpusTest, ArchivesThatHoldOnlyComicInfo) {
  const fs::path corpus = testing::corpus_dir();
  if (corpus.empty()) GTEST_SKIP() << "the shared corpus (../shared/corpus) is absent";
  const fs::path kavita = corpus / "archives/comicinfo-only_kavita";
  const MetadataParser zip((kavita / "ComicInfo.zip").string());
  EXPECT_EQ(zip.format, "ZIP");
  EXPECT_EQ(zip.data.Series, "BTOOOM!");
  const MetadataParser outside((kavita / "ComicInfo_outside_root.zip").string());
  EXPECT_FALSE(outside.has_rawdata()) << "only a top-level ComicInfo.xml counts";
  const MetadataParser rar((kavita / "ComicInfo_duplicateInfos.rar").string());
  // Either RAR generation is accepted, since the point is that an archive with duplicate ComicInfo
  // entries still yields data.
  EXPECT_TRUE(rar.format == "RAR" || rar.format == "RAR5");
  EXPECT_TRUE(rar.has_rawdata());
  try {
    // The archive is opened in the constructor, so a damaged one fails there with the shared
    // extraction message.
    const MetadataParser broken((corpus / "archives/invalid_picopt/test_invalid_cbz.cbz").string());
    ADD_FAILURE() << "a broken archive was read";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.kind(), FailureKind::UserWarning);
    EXPECT_STREQ(failure.what(), EXTRACTION_ERROR);
  }
}

}  // namespace
}  // namespace pagelark
