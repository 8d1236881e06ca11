/*
 * Exercises the step that turns a source (folder, comic archive, EPUB or PDF) into a work folder
 * with its pages under OEBPS/Images, and the fusion of several sources into one tree. A typical
 * test writes small sources into a temporary folder, gets checked options from context_for, calls
 * getWorkFolder or makeFusion, and then compares the files left on disk. The context holds the
 * work folder, so it has to stay alive while the results are read. Failing sources are checked for
 * their message, and in several cases for leaving nothing behind.
 */
#include "convert/work_folder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "core/errors.hpp"
#include "core/text.hpp"
#include "options/check_options.hpp"
#include "options/option_table.hpp"
#include "support/archive_fixtures.hpp"
#include "support/pdf_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace pagelark {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::files_below;
using testing::Member;

// Options that keep every temporary folder beside the source, inside the test's folder.
ConversionContext context_for(const char* format = "EPUB") {
  ConversionOptions o = default_options();
  o.format = format;
  o.profile = "KV";
  o.tempdir = true;
  ConversionContext context;
  // The options pass through checkOptions as a whole, after the fields above are set, so the tests
  // run on its result and not on raw defaults.
  context.options = checkOptions(o);
  return context;
}

std::string read(const fs::path& path) {
  // A file that can't be opened gives an empty string, so a missing page shows up as a content
  // mismatch in the caller. Binary mode and stream buffer iterators keep every byte, white space
  // included.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(GetWorkFolder, FolderSourceIsCopiedAndCleaned) {
  testing::TempDir dir;
  dir.write("Book/01.jpg", "one");
  dir.write("Book/ch/02.png", "two");
  // A name starting with "._" must be dropped from the copy while the source keeps it; both sides
  // are checked below.
  dir.write("Book/._01.jpg", "fork");
  auto context = context_for();
  const fs::path work = getWorkFolder((dir.path() / "Book").string(), context);
  EXPECT_TRUE(work.filename().string().starts_with("TAV-"));
  EXPECT_EQ(work.parent_path(), dir.path());
  EXPECT_THAT(files_below(work / "OEBPS/Images"), ElementsAre("01.jpg", "ch/02.png"));
  // The copy's mode is compared exactly: read and write for the owner and no other bit, whatever
  // the source file had.
  EXPECT_EQ(fs::status(work / "OEBPS/Images/ch/02.png").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(fs::exists(dir.path() / "Book/._01.jpg"));  // the source is never touched
  ASSERT_EQ(context.held_folders.size(), 1U);
  EXPECT_EQ(context.held_folders[0].path(), work);
}

TEST(GetWorkFolder, FolderSourceLinksAreFollowedAndOddEntriesRefused) {
  testing::TempDir dir;
  // Thirty numbered pages, 100.jpg to 129.jpg, plus the linked file and the one file inside the
  // linked folder make the 32 expected below.
  for (int i = 0; i < 30; ++i) dir.write("Book/" + std::to_string(100 + i) + ".jpg", "page");
  dir.write("Elsewhere/art.jpg", "art");
  fs::create_symlink("../Elsewhere/art.jpg", dir.path() / "Book/linked.jpg");
  fs::create_directory_symlink("../Elsewhere", dir.path() / "Book/extras");
  auto context = context_for();
  const fs::path work = getWorkFolder((dir.path() / "Book").string(), context);
  const fs::path images = work / "OEBPS/Images";
  const auto files = files_below(images);
  EXPECT_EQ(files.size(), 32U);
  EXPECT_EQ(read(images / "linked.jpg"), "art");
  EXPECT_EQ(read(images / "extras/art.jpg"), "art");
  // The link must arrive as a real file. Reading "art" through it would also succeed if the link
  // itself had been copied, so the content check alone is not enough.
  EXPECT_FALSE(fs::is_symlink(images / "linked.jpg"));
  EXPECT_EQ(read(images / "129.jpg"), "page");

  // A pipe is no page: nothing is half-prepared.
  dir.write("Piped/01.jpg", "one");
  // Without the pipe the folder would be an ordinary source and the refusal below would test
  // nothing, so a failed mkfifo ends the test.
  ASSERT_EQ(mkfifo((dir.path() / "Piped/pipe").c_str(), 0600), 0);
  auto again = context_for();
  try {
    (void)getWorkFolder((dir.path() / "Piped").string(), again);
    ADD_FAILURE() << "a pipe was copied";
  } catch (const Failure& failure) {
    EXPECT_EQ(std::string(failure.what()), "Failed to prepare a workspace.");
  }
  // The first call's folder is still held by context and is allowed to be here; any other folder
  // with the prefix would be a leftover of the refused source.
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("TAV-") && entry.path() != work)
        << entry.path();
  }
}

TEST(GetWorkFolder, ArchiveLayoutsAreRehomedOrKept) {
  struct Case {
    const char* what;
    std::vector<Member> members;
    std::vector<std::string> expected;
  };
  // A single top folder is unwrapped by one level, and ComicInfo.xml beside it doesn't count as
  // content: "Vol 1/p1.jpg" becomes "p1.jpg". Two folders stay as they are, since unwrapping would
  // merge chapters. In the nested case only "outer" goes, which leaves "inner/p1.jpg".
  const Case cases[] = {
      {"one folder and ComicInfo at the top",
       {{"ComicInfo.xml", "<ComicInfo/>"}, {"Vol 1/p1.jpg", "1"}, {"Vol 1/p2.jpg", "2"}},
       {"ComicInfo.xml", "p1.jpg", "p2.jpg"}},
      {"two chapter folders keep ComicInfo at the top",
       {{"ComicInfo.xml", "<ComicInfo/>"}, {"a/p1.jpg", "1"}, {"b/p2.jpg", "2"}},
       {"ComicInfo.xml", "a/p1.jpg", "b/p2.jpg"}},
      {"one page and ComicInfo stay",
       {{"ComicInfo.xml", "<ComicInfo/>"}, {"p1.jpg", "1"}},
       {"ComicInfo.xml", "p1.jpg"}},
      {"nested single folders are re-homed once", {{"outer/inner/p1.jpg", "1"}}, {"inner/p1.jpg"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    const fs::path cbz = dir.path() / "book.cbz";
    testing::write_zip(cbz, c.members);
    auto context = context_for();
    const fs::path work = getWorkFolder(cbz.string(), context);
    EXPECT_THAT(files_below(work / "OEBPS/Images"), ElementsAreArray(c.expected));
    // Only the folder that holds the pages is left.
    int folders = 0;
    // The iterator looks at direct children only, so folders inside the work folder are not
    // counted and the archive itself is skipped as a file. A second folder would be an extraction
    // folder left behind.
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      if (entry.is_directory()) ++folders;
    }
    EXPECT_EQ(folders, 1);
  }
}

// Wraps a body in a minimal XHTML page. The text goes in unescaped, so callers pass ready markup.
std::string xhtml(const std::string& body) {
  return R"(<?xml version="1.0"?><html xmlns="http://www.w3.org/1999/xhtml"><body>)" + body +
         "</body></html>";
}

// Builds the members of a small EPUB from a list of spine ids. An id starting with "p" becomes a
// page at Text/<id>.xhtml, and any other id points at the one image Images/big.jpg. The manifest
// and the spine share the same order. The package document stays at index 2, ahead of the extra
// members, because a later test edits it by that index.
std::vector<Member> epub(const std::vector<std::string>& spine, const std::vector<Member>& extra) {
  std::string manifest;
  std::string itemrefs;
  for (const auto& id : spine) {
    const bool page = id.starts_with("p");
    manifest += "<item id=\"" + id + "\" href=\"" +
                (page ? "Text/" + id + ".xhtml" : "Images/big.jpg") + "\" media-type=\"" +
                (page ? "application/xhtml+xml" : "image/jpeg") + "\"/>";
    itemrefs += "<itemref idref=\"" + id + "\"/>";
  }
  std::vector<Member> members = {
      {"mimetype", "application/epub+zip"},
      {"META-INF/container.xml",
       R"(<container xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="OEBPS/content.opf"/></rootfiles></container>)"},
      {"OEBPS/content.opf", "<package xmlns=\"http://www.idpf.org/2007/opf\"><manifest>" +
                                manifest + "</manifest><spine>" + itemrefs + "</spine></package>"},
  };
  members.insert(members.end(), extra.begin(), extra.end());
  return members;
}

TEST(GetWorkFolder, EpubPagesComeOutInSpineOrderLargestImageFirst) {
  // The spine p3, p1, img, p2, p4, p5 starts with p3 so that spine order differs from name order.
  // Output numbers follow the pages that yield an image: p3 is 0, p1 is 1, the listed image is 2,
  // p2 is 3 and p4 is 4. The picture path in p5 climbs out of the book, so p5 yields no file.
  testing::TempDir dir;
  const fs::path book = dir.path() / "book.epub";
  testing::write_zip(
      book,
      epub(
          {"p3", "p1", "img", "p2", "p4", "p5"},
          {
              {"OEBPS/Text/p1.xhtml", xhtml(R"(<img src="../Images/one.png"/>)")},
              {"OEBPS/Text/p2.xhtml",
               xhtml(R"(<img src="../Images/deco.gif"/><img src="../Images/two.jpg"/>)")},
              {"OEBPS/Text/p3.xhtml",
               xhtml(
                   R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink"><image xlink:href="../Images/three.jpg"/></svg>)")},
              {"OEBPS/Text/p4.xhtml", xhtml(R"(<img src="../Images/one.png"/>)")},
              {"OEBPS/Text/p5.xhtml",
               xhtml(R"(<img src="../../../../../../etc/hostname"/><p>text</p>)")},
              {"OEBPS/Images/one.png", "png-1"},
              {"OEBPS/Images/deco.gif", "g"},
              {"OEBPS/Images/two.jpg", "jpeg-two"},
              {"OEBPS/Images/three.jpg", "jpeg-three"},
              {"OEBPS/Images/big.jpg", std::string(100, 'b')},
          }));
  auto context = context_for();
  const fs::path work = getWorkFolder(book.string(), context);
  const fs::path images = work / "OEBPS/Images";
  // The image the spine lists itself is a page in its place.
  EXPECT_THAT(files_below(images), ElementsAre("0.jpg", "1.png", "2.jpg", "3.jpg", "4.png"));
  EXPECT_EQ(read(images / "0.jpg"), "jpeg-three");
  EXPECT_EQ(read(images / "1.png"), "png-1");
  EXPECT_EQ(read(images / "2.jpg"), std::string(100, 'b'));
  // Page p2 shows a one-byte GIF first and an eight-byte JPEG second, so the larger file is taken,
  // not the first one named.
  EXPECT_EQ(read(images / "3.jpg"), "jpeg-two");
  // The same picture as 1.png: p4 reuses the image of p1 and still gets a page of its own, so
  // repeated images are not merged.
  EXPECT_EQ(read(images / "4.png"), "png-1");
}

// A picture book whose spine lists only images (each with a document fallback for older
// readers): every picture is a page, in spine order; the fallbacks are not pages twice, and
// spine items that are neither pages nor page images are skipped.
TEST(GetWorkFolder, EpubSpineImagesArePagesInSpineOrder) {
  testing::TempDir dir;
  const fs::path book = dir.path() / "pictures.epub";
  // Pictures are listed as c, a, b, so sorting by name would give a different result from spine
  // order. The style sheet and the image outside the book also stand in the spine, between real
  // pages, to show that skipped items leave no gap in the numbers.
  const std::string manifest =
      R"(<item id="c" href="img/c.png" media-type="image/png" fallback="fb"/>)"
      R"(<item id="a" href="img/a.jpg" media-type="image/jpeg" fallback="fb"/>)"
      R"(<item id="b" href="img/b.jpeg" media-type="image/jpeg" fallback="fb"/>)"
      R"(<item id="fb" href="fallback.xhtml" media-type="application/xhtml+xml"/>)"
      R"(<item id="css" href="style.css" media-type="text/css"/>)"
      R"(<item id="out" href="../../../../outside.jpg" media-type="image/jpeg"/>)";
  testing::write_zip(
      book,
      {{"mimetype", "application/epub+zip"},
       {"META-INF/container.xml",
        R"(<container xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="OEBPS/content.opf"/></rootfiles></container>)"},
       {"OEBPS/content.opf",
        R"(<package xmlns="http://www.idpf.org/2007/opf" version="3.0"><manifest>)" + manifest +
            R"(</manifest><spine><itemref idref="c"/><itemref idref="css"/><itemref idref="a"/><itemref idref="out"/><itemref idref="b"/></spine></package>)"},
       {"OEBPS/fallback.xhtml", xhtml("<p>Your reader shows no pictures.</p>")},
       {"OEBPS/style.css", "p {}"},
       {"OEBPS/img/a.jpg", "jpeg-a"},
       {"OEBPS/img/b.jpeg", "jpeg-b"},
       {"OEBPS/img/c.png", "png-c"}});
  // Puts a real file beside the book under the name that the "out" item points to. Its absence
  // from the result then means that the reference was refused, not just that no such file was
  // found.
  dir.write("outside.jpg", "not the book's");
  auto context = context_for();
  const fs::path images = getWorkFolder(book.string(), context) / "OEBPS/Images";
  EXPECT_THAT(files_below(images), ElementsAre("0.png", "1.jpg", "2.jpeg"));
  EXPECT_EQ(read(images / "0.png"), "png-c");
  EXPECT_EQ(read(images / "1.jpg"), "jpeg-a");
  // The extension is carried over as written, so a .jpeg source does not become .jpg.
  EXPECT_EQ(read(images / "2.jpeg"), "jpeg-b");
}

TEST(GetWorkFolder, TextEpubIsRefusedAndTextPagesOfAComicAreNamed) {
  // Each chapter carries more than 600 characters of text. The length matters: the EPUB further
  // down whose single page says only "Hello" is accepted.
  const std::string chapter = xhtml("<h1>Chapter</h1><p>" + std::string(600, 'w') + "</p>");
  const auto picture_page = [](const std::string& image) {
    return xhtml(R"(<img src="../Images/)" + image + R"("/>)");
  };
  // One picture page against two long text pages. The same members serve the next block too, where
  // only the layout declaration differs.
  const std::vector<Member> novel =
      epub({"p1", "p2", "p3"}, {{"OEBPS/Text/p1.xhtml", picture_page("cover.jpg")},
                                {"OEBPS/Text/p2.xhtml", chapter},
                                {"OEBPS/Text/p3.xhtml", chapter},
                                {"OEBPS/Images/cover.jpg", "jpeg"}});
  {
    SCOPED_TRACE("a novel: a cover page and two chapters of text");
    testing::TempDir dir;
    const fs::path book = dir.path() / "novel.epub";
    testing::write_zip(book, novel);
    auto context = context_for();
    try {
      (void)getWorkFolder(book.string(), context);
      ADD_FAILURE() << "no failure";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.kind(), FailureKind::UserWarning);
      EXPECT_THAT(failure.what(), ::testing::HasSubstr("This EPUB is a book of text"));
      EXPECT_THAT(failure.what(), ::testing::HasSubstr("--lightnovel"));
    }
    // The context is still alive here, so the failing call itself must have removed its work
    // folder; the context's end can't have done it.
    EXPECT_THAT(files_below(dir.path()), ElementsAre("novel.epub"));  // no work folder left
  }
  {
    SCOPED_TRACE("the same pages laid out fixed: their text is artwork");
    testing::TempDir dir;
    const fs::path book = dir.path() / "fixed.epub";
    std::vector<Member> fixed = novel;
    // Index 2 is the package document made by epub(). The pattern "<manifest>" doesn't match the
    // closing tag, so the metadata goes in once, just ahead of the manifest.
    fixed[2].content = replace_all(
        fixed[2].content, "<manifest>",
        R"(<metadata><meta property="rendition:layout">pre-paginated</meta></metadata><manifest>)");
    testing::write_zip(book, fixed);
    auto context = context_for();
    // Only the cover has a picture. The two text pages add no file, but with a fixed layout they
    // no longer cause a refusal.
    EXPECT_THAT(files_below(getWorkFolder(book.string(), context) / "OEBPS/Images"),
                ElementsAre("0.jpg"));
  }
  {
    // Text and pictures are mixed here: two of the three pages have pictures, so the book passes
    // as a comic. What is lost has to be reported by page name, both for the text page and for the
    // picture not chosen on p2.
    SCOPED_TRACE("a comic with an afterword of text, and a page of two pictures");
    testing::TempDir dir;
    const fs::path book = dir.path() / "comic.epub";
    testing::write_zip(book,
                       epub({"p1", "p2", "p3"},
                            {{"OEBPS/Text/p1.xhtml", picture_page("a.jpg")},
                             {"OEBPS/Text/p2.xhtml",
                              xhtml(R"(<img src="../Images/b.jpg"/><img src="../Images/c.jpg"/>)")},
                             {"OEBPS/Text/p3.xhtml", chapter},
                             {"OEBPS/Images/a.jpg", "jpeg-a"},
                             {"OEBPS/Images/b.jpg", "jpeg-bb"},
                             {"OEBPS/Images/c.jpg", "jpeg-ccc"}}));
    auto context = context_for();
    ::testing::internal::CaptureStdout();
    const fs::path work = getWorkFolder(book.string(), context);
    // Capture ends before the first check, so gtest's own messages are not swallowed with the
    // converter's notices.
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_THAT(files_below(work / "OEBPS/Images"), ElementsAre("0.jpg", "1.jpg"));
    EXPECT_THAT(printed, ::testing::HasSubstr("The text of OEBPS/Text/p3.xhtml is left out"));
    EXPECT_THAT(printed, ::testing::HasSubstr(
                             "OEBPS/Text/p2.xhtml shows several pictures; only the largest"));
  }
}

TEST(GetWorkFolder, EpubWithoutImagesKeepsItsTree) {
  testing::TempDir dir;
  const fs::path book = dir.path() / "text.epub";
  // With no image to extract, the unpacked archive itself becomes the page tree, including
  // mimetype and the package files.
  testing::write_zip(book, epub({"p1"}, {{"OEBPS/Text/p1.xhtml", xhtml("<p>Hello</p>")}}));
  auto context = context_for();
  const fs::path work = getWorkFolder(book.string(), context);
  // Expected names are in byte order, where capitals come before small letters: "OEBPS/Text"
  // precedes "OEBPS/content.opf", and "mimetype" comes last.
  EXPECT_THAT(files_below(work / "OEBPS/Images"),
              ElementsAre("META-INF/container.xml", "OEBPS/Text/p1.xhtml", "OEBPS/content.opf",
                          "mimetype"));
}

TEST(GetWorkFolder, PdfPagesAreRenderedIntoTheTree) {
  testing::TempDir dir;
  const fs::path pdf = dir.path() / "scan.pdf";
  testing::write_pdf(
      pdf,
      {{600, 800, {{40, 50, "DeviceGray", "DCTDecode", testing::make_jpeg(40, 50)}}, "", false},
       {600, 800, {{40, 50, "DeviceGray", "DCTDecode", testing::make_jpeg(40, 50)}}, "", false}});
  auto context = context_for();
  const fs::path work = getWorkFolder(pdf.string(), context);
  // Two PDF pages must give two files. Names and image format are left open on purpose by checking
  // the count alone.
  EXPECT_EQ(files_below(work / "OEBPS/Images").size(), 2U);
}

TEST(GetWorkFolder, UnusableSourcesFailClearly) {
  testing::TempDir dir;
  // One context serves all three failing sources, so an earlier failure must not spoil the next
  // call.
  auto context = context_for();
  try {
    (void)getWorkFolder((dir.path() / "missing.cbz").string(), context);
    ADD_FAILURE() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.kind(), FailureKind::UserWarning);
    EXPECT_EQ(std::string(failure.what()), "Failed to open source file/directory.");
  }
  // The file starts with a PDF header but has no objects, so it is taken for a PDF by name and
  // start, and fails only when its pages are read.
  const auto broken = dir.write("broken.pdf", "%PDF-1.4 nothing else");
  try {
    (void)getWorkFolder(broken.string(), context);
    ADD_FAILURE() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.kind(), FailureKind::UserWarning);
    // Only the start is compared, because further detail follows the full stop and space. The
    // backup reader's message below has no such detail and is compared whole.
    EXPECT_TRUE(
        std::string(failure.what()).starts_with("Failed to extract images from PDF file. "));
  }
  // The failed PDF's work folder is gone; only the source files remain.
  EXPECT_THAT(files_below(dir.path()), ElementsAre("broken.pdf"));

  // The backup reader finds no JPEG stream in a PDF without pictures.
  context.options.legacyextract = true;
  testing::write_pdf(dir.path() / "text.pdf", {{600, 800, {}, "Only words", false}});
  try {
    (void)getWorkFolder((dir.path() / "text.pdf").string(), context);
    ADD_FAILURE() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(std::string(failure.what()), "Failed to extract images from PDF file.");
  }
}

TEST(WorkFolderRules, SpaceAndRenderSize) {
  constexpr std::uintmax_t GB = 1000ULL * 1000 * 1000;
  // The first argument is the free space, the second the size of the source. Twice the size is too
  // little, while two and a half times is enough. Zero against zero passes, so the comparison
  // accepts equality.
  EXPECT_FALSE(has_room_for(2 * GB, 1 * GB));
  EXPECT_TRUE(has_room_for(5 * GB / 2, 1 * GB));
  EXPECT_TRUE(has_room_for(0, 0));

  ConversionOptions o = default_options();
  o.profileData = *lookup_profile("KV");
  struct Case {
    int cropping;
    double width;
    double height;
  };
  // Cropping enlarges the render so that enough pixels remain afterwards. Mode 1 scales the 1072 x
  // 1448 screen by 1.2 (1072 * 1.2 = 1286.4), and mode 2 by 1.25 (1448 * 1.25 = 1810). Mode 0
  // keeps the screen size.
  for (const Case& c : {Case{0, 1072, 1448}, Case{1, 1286.4, 1737.6}, Case{2, 1340, 1810}}) {
    o.cropping = c.cropping;
    const auto [w, h] = pdf_render_size(o);
    EXPECT_DOUBLE_EQ(w, c.width);
    EXPECT_DOUBLE_EQ(h, c.height);
  }
}

// Each source is numbered on its own; the conversion numbers the fused tree as a whole later.
TEST(MakeFusion, EachSourceBecomesOneChapterInTheGivenOrder) {
  struct Case {
    std::vector<std::string> order;
    std::vector<std::string> expected;
  };
  // Given as b, a.cbz, the chapters would sort the wrong way round, so numbered prefixes force the
  // order. Given as a.cbz, b, the names already sort correctly and stay plain. Inside a chapter,
  // subfolders are flattened and pages renumbered: b/1.jpg and b/x/2.jpg become 0001 and 0002.
  const Case cases[] = {
      {{"b", "a.cbz"},
       {"fusion_0001_b/fusion-0001.jpg", "fusion_0001_b/fusion-0002.jpg",
        "fusion_0002_a/fusion-0001.jpg"}},
      {{"a.cbz", "b"}, {"a/fusion-0001.jpg", "b/fusion-0001.jpg", "b/fusion-0002.jpg"}},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    dir.write("b/x/2.jpg", "b2");
    dir.write("b/1.jpg", "b1");
    testing::write_zip(dir.path() / "a.cbz", {{"only/p.jpg", "a1"}});
    std::vector<std::string> sources;
    for (const auto& name : c.order) sources.push_back((dir.path() / name).string());
    auto context = context_for();
    const fs::path fused = makeFusion(sources, context);
    // The fused folder takes its name from the first source without its extension, so a.cbz gives
    // "a [fused]".
    EXPECT_EQ(fused.filename().string(), fs::path(c.order.front()).stem().string() + " [fused]");
    EXPECT_THAT(files_below(fused), ElementsAreArray(c.expected));
  }
  // Beside the sources, an existing folder of the fused name is never adopted (it is deleted
  // after the conversion).
  testing::TempDir dir;
  dir.write("a/1.jpg", "a");
  dir.write("b/1.jpg", "b");
  // This is the very name that fusing a and b would choose.
  dir.write("a [fused]/mine.txt", "the user's own file");
  auto context = context_for();
  EXPECT_THROW(
      (void)makeFusion({(dir.path() / "a").string(), (dir.path() / "b").string()}, context),
      Failure);
  EXPECT_THAT(files_below(dir.path() / "a [fused]"), ElementsAre("mine.txt"));

  // The path doesn't exist, yet the message speaks of the number of sources: the count is what
  // gets reported, not the missing file.
  try {
    (void)makeFusion({"only-one"}, context);
    ADD_FAILURE() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.kind(), FailureKind::UserWarning);
    EXPECT_EQ(std::string(failure.what()),
              "Fusion requires at least 2 sources. Did you forget to uncheck fusion?");
  }
}

}  // namespace
}  // namespace pagelark
