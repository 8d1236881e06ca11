/*
 * Runs scan_epub, check_documents_well_formed and _resolve_href on small inputs with known faults.
 * The table tests start from a valid book built in memory, change one part of it through edited()
 * and member(), write it to a temporary folder, and compare the issues found with a list of codes
 * and locations. Those lists are complete and ordered, so an extra, repeated or reordered issue
 * fails a case just as a lost one does. The corpus test does the same with real books from a
 * shared folder and is skipped where that folder is absent.
 */
#include "preflight/epub_scan.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "support/archive_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace pagelark {
namespace {

using ::testing::ElementsAre;
using ZipMember = testing::Member;

const char* const CONTAINER_XML =
    R"(<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>)";

// The rect matters: an svg root with nothing to draw is reported as BLANK_SVG, so without it the
// good book would not pass.
const char* const SVG_PAGE =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><rect width="10" height="10"/></svg>)";

// Both arguments go in as raw XML. Two empty strings are allowed and give a well-formed package
// whose manifest and spine hold nothing.
std::string opf(const std::string& manifest, const std::string& spine) {
  return R"(<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0"><metadata/><manifest>)" +
         manifest + "</manifest><spine>" + spine + "</spine></package>";
}

// The body is inserted unescaped, which lets a test put in unclosed tags or forbidden bytes on
// purpose. The title counts as visible text, so a page built here is not blank whatever its body
// holds; the blank page case has to write its own document.
std::string page(const std::string& body) {
  return R"(<?xml version="1.0"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>t</title></head><body>)" +
         body + "</body></html>";
}

// A small valid book: two pages showing the same image, one page showing another.
std::vector<ZipMember> good_book() {
  // The order of members is part of the contract: cases below reach the mimetype as m[0], the
  // container as m[1] and p1.xhtml as m.begin() + 3. The references vary on purpose. One image is
  // reached plainly, with a #frag suffix and from the stylesheet, the other through xlink:href
  // with %20 standing for the space in its member name. The data: URL in the stylesheet names no
  // member and must not be reported as missing.
  return {
      {"mimetype", "application/epub+zip", ZipMember::File, ZipMember::Stored},
      {"META-INF/container.xml", CONTAINER_XML},
      {"OEBPS/content.opf",
       opf(R"(<item id="p1" href="Text/p1.xhtml" media-type="application/xhtml+xml"/>)"
           R"(<item id="p2" href="Text/p2.xhtml" media-type="application/xhtml+xml"/>)"
           R"(<item id="p3" href="Text/p3.xhtml" media-type="application/xhtml+xml"/>)"
           R"(<item id="i1" href="Images/a.svg" media-type="image/svg+xml"/>)"
           R"(<item id="i2" href="Images/b%20c.svg" media-type="image/svg+xml"/>)"
           R"(<item id="css" href="Styles/s.css" media-type="text/css"/>)",
           R"(<itemref idref="p1"/><itemref idref="p2"/><itemref idref="p3"/>)")},
      {"OEBPS/Text/p1.xhtml", page(R"(<img src="../Images/a.svg" alt=""/>)")},
      {"OEBPS/Text/p2.xhtml", page(R"(<div><img src="../Images/a.svg#frag"/></div>)")},
      {"OEBPS/Text/p3.xhtml",
       page(
           R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink"><image xlink:href="../Images/b%20c.svg"/></svg>)")},
      {"OEBPS/Images/a.svg", SVG_PAGE},
      {"OEBPS/Images/b c.svg", SVG_PAGE},
      {"OEBPS/Styles/s.css", "body { background: url( '../Images/a.svg' ) } i { x: url(data:x) }"},
  };
}

// Joins code and location, as in "MISSING_PAGE OEBPS/Text/p1.xhtml", so one comparison checks
// both. Order and repeats are kept.
std::vector<std::string> codes(const PreflightReport& report) {
  std::vector<std::string> out;
  for (const auto& issue : report.issues) out.push_back(issue.code + " " + issue.location);
  return out;
}

// The file is named book.epub, which is why issues about the archive as a whole are expected at
// that location. The temporary folder goes away when this returns, so the report is all that a
// test can look at afterwards.
PreflightReport scan(const std::vector<ZipMember>& members, const std::string& profile = "KV",
                     const std::string& format = "EPUB") {
  testing::TempDir dir;
  const auto path = dir.path() / "book.epub";
  // Deflate is the choice for members that do not set their own compression. The mimetype asks for
  // Stored in good_book(), as the EPUB container format requires, and the deflated mimetype case
  // overrides just that.
  testing::write_zip(path, members, /*deflate=*/true);
  return scan_epub(path, profile, format);
}

// Builds a fresh good book for each call, so an edit in one case cannot leak into the next.
std::vector<ZipMember> edited(std::function<void(std::vector<ZipMember>&)> edit) {
  auto members = good_book();
  edit(members);
  return members;
}

// The name must be present, since the result of the search is dereferenced directly. The reference
// points into the vector and is no longer valid after a push_back or erase, so a case that does
// both finishes its assignment first.
ZipMember& member(std::vector<ZipMember>& members, const std::string& name) {
  return *std::find_if(members.begin(), members.end(),
                       [&](const ZipMember& m) { return m.name == name; });
}

TEST(ScanEpub, AGoodBookPassesAndCountsEachImageOnce) {
  const auto report = scan(good_book());
  EXPECT_TRUE(report.issues.empty()) << report.formatted();
  // The three spine pages hold three image references, but two of them lead to a.svg once the
  // fragment is dropped, so two images are counted.
  EXPECT_EQ(report.pages_checked, 3);
  EXPECT_EQ(report.images_checked, 2);
}

TEST(ScanEpub, FindsWhatIsWrong) {
  struct Case {
    const char* what;
    std::vector<ZipMember> members;
    std::vector<std::string> expected;
  };
  // A row makes one change and lists the full result. Faults reached by several routes are
  // expected once: a.svg is in the manifest, on two pages and in the stylesheet, yet a corrupt
  // a.svg gives a single CORRUPT_IMAGE, and a page that both manifest and spine name gives a
  // single MISSING_PAGE.
  const Case cases[] = {
      {"no mimetype", edited([](auto& m) { m.erase(m.begin()); }), {"MISSING_MIMETYPE mimetype"}},
      {"mimetype with a line break is fine",
       edited([](auto& m) { m[0].content = "application/epub+zip\n"; }),
       {}},
      {"wrong mimetype",
       edited([](auto& m) { m[0].content = "application/zip"; }),
       {"BAD_MIMETYPE mimetype"}},
      {"deflated mimetype",
       edited([](auto& m) { m[0].compression = ZipMember::Deflated; }),
       {"MIMETYPE_PACKAGING mimetype"}},
      {"mimetype not first",
       edited([](auto& m) { std::swap(m[0], m[1]); }),
       {"MIMETYPE_PACKAGING mimetype"}},
      {"container names a wrongly cased OPF",
       edited([](auto& m) {
         // The offset is found in a second copy of the same text, so it fits the first. Both names
         // have 11 characters. A wrongly cased package path counts as missing, unlike a wrongly
         // cased image, which gets CASE_MISMATCH.
         member(m, "META-INF/container.xml").content =
             std::string(CONTAINER_XML)
                 .replace(std::string(CONTAINER_XML).find("content.opf"), 11, "Content.opf");
       }),
       {"MISSING_OPF OEBPS/Content.opf"}},
      {"reference differs in case",
       edited([](auto& m) {
         // The path resolves to OEBPS/images/A.SVG, which differs from the member
         // OEBPS/Images/a.svg in case alone. That must give CASE_MISMATCH without a MISSING_IMAGE
         // beside it, and the location is the path as the page spells it.
         member(m, "OEBPS/Text/p1.xhtml").content = page(R"(<img src="../images/A.SVG"/>)");
       }),
       {"CASE_MISMATCH OEBPS/images/A.SVG"}},
      {"missing image",
       edited([](auto& m) {
         member(m, "OEBPS/Text/p1.xhtml").content = page(R"(<img src="../Images/zz.svg"/>)");
       }),
       {"MISSING_IMAGE OEBPS/Images/zz.svg"}},
      {"blank page",
       edited([](auto& m) {
         // A paragraph holding just a space is not visible content, and the empty head leaves no
         // title to count instead.
         member(m, "OEBPS/Text/p1.xhtml").content =
             R"(<html xmlns="http://www.w3.org/1999/xhtml"><head/><body><p> </p></body></html>)";
       }),
       {"BLANK_SPINE_PAGE OEBPS/Text/p1.xhtml"}},
      {"title alone counts as visible",
       edited([](auto& m) {
         member(m, "OEBPS/Text/p1.xhtml").content =
             R"(<html xmlns="http://www.w3.org/1999/xhtml"><head><title>Chapter</title></head><body/></html>)";
       }),
       {}},
      {"malformed page still yields its image",
       edited([](auto& m) {
         // The page cannot be parsed as XML, so the image has to be found some other way, in spite
         // of the upper-case tag and attribute names and the single quotes. The parse fault comes
         // first, then the image.
         member(m, "OEBPS/Text/p1.xhtml").content =
             "<html><body><p>unclosed<IMG alt='x' SRC='../Images/zz.svg'></body>";
       }),
       {"MALFORMED_PAGE OEBPS/Text/p1.xhtml", "MISSING_IMAGE OEBPS/Images/zz.svg"}},
      {"spine item not in manifest",
       edited([](auto& m) {
         auto& o = member(m, "OEBPS/content.opf").content;
         // The search text includes idref, so it matches the spine entry and not the manifest's
         // id="p3". It is 10 characters long. With no manifest item there is no href to report, so
         // the location is the idref itself.
         o.replace(o.find("idref=\"p3\""), 10, "idref=\"zz\"");
       }),
       {"MISSING_SPINE_ITEM zz"}},
      {"manifest image missing",
       edited([](auto& m) {
         auto& o = member(m, "OEBPS/content.opf").content;
         // Replaces the 16 characters of the manifest's href. The member b c.svg stays in the
         // archive and p3.xhtml still finds it, so the manifest entry is the one fault.
         o.replace(o.find("Images/b%20c.svg"), 16, "Images/gone.svg");
       }),
       {"MISSING_MANIFEST_ASSET OEBPS/Images/gone.svg"}},
      {"missing page",
       edited([](auto& m) { m.erase(m.begin() + 3); }),
       {"MISSING_PAGE OEBPS/Text/p1.xhtml"}},
      {"missing stylesheet resource",
       edited([](auto& m) {
         // The path is resolved from the stylesheet's own folder: OEBPS/Styles plus ../Fonts/f.ttf
         // gives OEBPS/Fonts/f.ttf.
         member(m, "OEBPS/Styles/s.css").content = "a{b:url(\"../Fonts/f.ttf\")}";
       }),
       {"MISSING_CSS_RESOURCE OEBPS/Fonts/f.ttf"}},
      {"invalid SVG image",
       edited([](auto& m) { member(m, "OEBPS/Images/a.svg").content = "<html/>"; }),
       {"CORRUPT_IMAGE OEBPS/Images/a.svg"}},
      {"SVG without drawing",
       edited([](auto& m) {
         member(m, "OEBPS/Images/a.svg").content = R"(<svg xmlns="http://www.w3.org/2000/svg"/>)";
       }),
       {"BLANK_SVG OEBPS/Images/a.svg"}},
      {"broken container",
       edited([](auto& m) { member(m, "META-INF/container.xml").content = "<container>"; }),
       {"BAD_CONTAINER META-INF/container.xml"}},
      {"container without rootfile",
       edited([](auto& m) { member(m, "META-INF/container.xml").content = "<container/>"; }),
       {"NO_ROOTFILE META-INF/container.xml"}},
      {"no container, one OPF",
       edited([](auto& m) { m.erase(m.begin() + 1); }),
       {"MISSING_CONTAINER META-INF/container.xml"}},
      {"no container, two OPFs",
       edited([](auto& m) {
         // With the container gone, a single OPF in the archive is still used, as the case before
         // shows by having no further issue. A second OPF makes that choice ambiguous, so
         // MISSING_OPF follows, placed on the archive because no one path can be named.
         m.erase(m.begin() + 1);
         m.push_back({"other.opf", "<package/>"});
       }),
       {"MISSING_CONTAINER META-INF/container.xml", "MISSING_OPF book.epub"}},
      {"broken OPF",
       edited([](auto& m) { member(m, "OEBPS/content.opf").content = "<package><manifest>"; }),
       {"BAD_OPF OEBPS/content.opf"}},
      {"empty manifest and spine",
       edited([](auto& m) { member(m, "OEBPS/content.opf").content = opf("", ""); }),
       {"EMPTY_MANIFEST OEBPS/content.opf", "EMPTY_SPINE OEBPS/content.opf"}},
      {"font obfuscation only",
       edited([](auto& m) {
         m.push_back(
             {"META-INF/encryption.xml",
              R"(<encryption xmlns="urn:oasis:names:tc:opendocument:xmlns:container" xmlns:enc="http://www.w3.org/2001/04/xmlenc#"><enc:EncryptedData><enc:EncryptionMethod Algorithm="http://www.idpf.org/2008/embedding"/></enc:EncryptedData><enc:EncryptedData><enc:EncryptionMethod Algorithm="http://ns.adobe.com/pdf/enc#RC"/></enc:EncryptedData></encryption>)"});
       }),
       {"OBFUSCATED_FONTS META-INF/encryption.xml"}},
      {"real encryption",
       edited([](auto& m) {
         m.push_back(
             {"META-INF/encryption.xml",
              R"(<encryption><EncryptedData><EncryptionMethod Algorithm="http://www.w3.org/2001/04/xmlenc#aes128-cbc"/></EncryptedData></encryption>)"});
       }),
       {"ENCRYPTED_EPUB META-INF/encryption.xml"}},
      {"encryption file without methods",
       edited([](auto& m) {
         // An encryption file that names no algorithm cannot be shown to concern fonts alone, so
         // it is reported as encrypted.
         m.push_back({"META-INF/encryption.xml", "<encryption/>"});
       }),
       {"ENCRYPTED_EPUB META-INF/encryption.xml"}},
      {"text only",
       edited([](auto& m) {
         // The new manifest lists a single page without images. The old pages and images remain in
         // the archive, but nothing in the package leads to them, so the book still counts as
         // text.
         member(m, "OEBPS/content.opf").content =
             opf(R"(<item id="p1" href="Text/t.xhtml" media-type="application/xhtml+xml"/>)",
                 R"(<itemref idref="p1"/>)");
         m.push_back({"OEBPS/Text/t.xhtml", page("<p>Once upon a time</p>")});
       }),
       {"TEXT_EPUB book.epub"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(codes(scan(c.members)), c.expected);
  }
}

TEST(CheckDocumentsWellFormed, CatchesWhatAStrictReaderRejects) {
  struct Case {
    std::string label;
    std::string page;
    bool malformed;
  };
  // The document has no encoding declaration, so XML reads it as UTF-8. In the good row C3 A9 is a
  // complete two-byte character; in the next, E9 opens a longer sequence that the following tag
  // cuts off. U+FFFF is correctly encoded but is not a character XML allows.
  const Case cases[] = {
      {"good", page("<p>Caf\xC3\xA9</p>"), false},
      {"invalid UTF-8", page("<p>Caf\xE9</p>"), true},
      {"forbidden control", page("<p>a\x01b</p>"), true},
      {"U+FFFF", page("<p>\xEF\xBF\xBF</p>"), true},
      {"syntax", page("<p>open"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    testing::TempDir dir;
    const auto path = dir.path() / "book.epub";
    testing::write_zip(path,
                       edited([&](auto& m) { member(m, "OEBPS/Text/p1.xhtml").content = c.page; }));
    // This check adds to a report the caller makes, so an empty one is built here first. Calling
    // it directly keeps the other findings of scan_epub out of the comparison.
    PreflightReport report(path.string());
    check_documents_well_formed(path, report);
    if (c.malformed) {
      EXPECT_THAT(codes(report), ElementsAre("MALFORMED_XML OEBPS/Text/p1.xhtml"));
    } else {
      EXPECT_TRUE(report.issues.empty()) << report.formatted();
    }
  }
}

TEST(ScanEpub, NonZipFilesEmptyArchivesAndDeviceWarnings) {
  testing::TempDir dir;
  // An archive with nothing in it is just the end-of-directory record.
  const auto empty = dir.write("empty.epub", std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  // The record is a 4-byte signature and 18 zero bytes, 22 in all, and is a valid archive. It must
  // therefore give EMPTY_EPUB and not the BAD_EPUB that the file below gets.
  EXPECT_EQ(codes(scan_epub(empty, "KV", "EPUB")),
            std::vector<std::string>{"EMPTY_EPUB empty.epub"});

  const auto fake = dir.write("fake.epub", "\x89PNG not a zip at all");
  const auto report = scan_epub(fake, "KV", "EPUB");
  ASSERT_EQ(report.issues.size(), 1U);
  EXPECT_EQ(report.issues[0].code, "BAD_EPUB");
  EXPECT_EQ(report.issues[0].location, "fake.epub");

  // The book itself is fine, so the warning comes from the profile and format alone and its
  // location is the profile. The same profile with CBZ gives nothing.
  EXPECT_EQ(codes(scan(good_book(), "KCS", "KFX")),
            std::vector<std::string>{"COLORSOFT_FIRMWARE_RISK KCS"});
  EXPECT_TRUE(scan(good_book(), "KCS", "CBZ").issues.empty());
}

TEST(ResolveHref, FollowsUrlAndPathRules) {
  struct Case {
    const char* base;
    const char* href;
    const char* expected;
  };
  // The last part of the base is dropped before the href is joined to it. Query and fragment go,
  // %20 becomes a space, backslashes act as slashes, and empty and "." parts vanish. A leading
  // slash means the archive root, and a full URL keeps just its path. A ".." beyond the root is
  // kept: from a/p.xhtml, ../../up.jpg uses up a and leaves ../up.jpg, which cannot be confused
  // with a member at the root.
  const Case cases[] = {
      {"OEBPS/Text/p1.xhtml", "../Images/a.jpg", "OEBPS/Images/a.jpg"},
      {"OEBPS/Text/p1.xhtml", "../Images/a%20b.jpg?x=1#top", "OEBPS/Images/a b.jpg"},
      {"OEBPS/Text/p1.xhtml", "..\\Images\\a.jpg", "OEBPS/Images/a.jpg"},
      {"OEBPS/Text/p1.xhtml", "/root.jpg", "root.jpg"},
      {"OEBPS/Text/p1.xhtml", "./x//y/../z.jpg", "OEBPS/Text/x/z.jpg"},
      {"content.opf", "a.xhtml", "a.xhtml"},
      {"OEBPS/Text/p1.xhtml", "http://example.com/img/a.jpg", "img/a.jpg"},
      {"a/p.xhtml", "../../up.jpg", "../up.jpg"},
  };
  for (const auto& c : cases) EXPECT_EQ(_resolve_href(c.base, c.href), c.expected) << c.href;
}

TEST(ScanEpub, CorpusBooksGiveReportsThatMatchTheirFaults) {
  const auto corpus = testing::corpus_dir();
  if (corpus.empty()) GTEST_SKIP() << "the shared corpus is not next to this checkout";
  // Distinct issue codes (info left out) in the order first found. Faults that only matter to
  // an EPUB validator (file-name characters, viewports) do not stop a comic converter.
  const std::vector<std::string> text_only = {};
  const std::vector<std::string> no_package = {"MISSING_MIMETYPE", "MISSING_CONTAINER",
                                               "MISSING_OPF"};
  // The count and value constructor: a list with one element.
  const std::vector<std::string> spine_images(1, "MALFORMED_PAGE");
  const std::map<std::string, std::vector<std::string>> expected = {
      {"broken-odd_epubcheck/content-fxl-svg-no-viewbox-error.epub", {}},
      {"broken-odd_epubcheck/content-fxl-svg-valid.epub", {}},
      {"broken-odd_epubcheck/content-fxl-xhtml-viewport-missing-error.epub", text_only},
      {"broken-odd_epubcheck/ocf-container-not-ocf-error.epub", no_package},
      {"broken-odd_epubcheck/ocf-filename-duplicate-zip-entry-error.epub", text_only},
      {"broken-odd_epubcheck/ocf-filename-not-utf8-error.epub", text_only},
      {"broken-odd_epubcheck/ocf-mimetype-file-missing-error.epub", {"MISSING_MIMETYPE"}},
      {"broken-odd_epubcheck/ocf-minimal-valid.epub", text_only},
      {"broken-odd_epubcheck/ocf-zip-unreadable-empty-fatal.epub", {"BAD_EPUB"}},
      {"broken-odd_epubcheck/ocf-zip-unreadable-image-with-epub-extension-fatal.epub",
       {"BAD_EPUB"}},
      {"broken-odd_epubcheck/ocf-zip-unreadable-no-end-header-fatal.epub", {"BAD_EPUB"}},
      {"broken-odd_misc/komga_zip-as-epub.epub", no_package},
      {"broken-odd_misc/komga_epub3-minimal-with-image.epub", {}},
      {"fixed-layout-comics/cole-voyage-of-life.epub", {}},
      {"fixed-layout-comics/haruko-html-jpeg.epub", {}},
      {"fixed-layout-comics/haruko-jpeg.epub", spine_images},
      {"fixed-layout-comics/page-blanche.epub", {"BLANK_IMAGE"}},
      {"fixed-layout-comics/page-blanche-bitmaps-in-spine.epub", {"MALFORMED_PAGE", "BLANK_IMAGE"}},
      {"fixed-layout-comics/sous-le-vent.epub", {}},
      {"fixed-layout-comics/sous-le-vent_svg-in-spine.epub", {"BLANK_SVG"}},
      {"scrolled-manga/horizontally-scrollable-emakimono.epub", {}},
      {"scrolled-manga/vertically-scrollable-manga.epub", {}},
  };
  for (const auto& [name, codes_expected] : expected) {
    SCOPED_TRACE(name);
    const auto report = scan_epub(corpus / "epub" / name, "KV", "EPUB");
    std::vector<std::string> found;
    for (const auto& issue : report.issues) {
      // A book may repeat a code for many pages, so a code is taken the first time it appears.
      // Dropping info keeps remarks that are not faults out of the lists, and an empty list means
      // nothing worse than info was found.
      if (issue.severity != "info" &&
          std::find(found.begin(), found.end(), issue.code) == found.end()) {
        found.push_back(issue.code);
      }
    }
    EXPECT_EQ(found, codes_expected) << report.formatted(40);
  }
  // The real blank page is the one named.
  const auto blanche =
      scan_epub(corpus / "epub/fixed-layout-comics/page-blanche.epub", "KV", "EPUB");
  // Checks the location too, since the table above compares codes alone and would accept a warning
  // on the wrong page.
  ASSERT_EQ(blanche.warnings().size(), 1U);
  EXPECT_EQ(blanche.warnings()[0].location, "EPUB/Image/PageBlanche_Page_004.jpg");
  EXPECT_EQ(blanche.images_checked, 9);

  // Every corpus book, listed here or not, is scanned without a crash and gets a summary.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(corpus / "epub")) {
    if (entry.path().extension() == ".epub") {
      EXPECT_FALSE(scan_epub(entry.path(), "KS", "MOBI").summary().empty());
    }
  }
}

}  // namespace
}  // namespace pagelark
