// Sources from outside, as people have them: phone photos with an EXIF orientation, JPEG XL
// pages, pictures no decoder reads, text EPUBs and long strips. No page may be lost, turned or
// mirrored without a word.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "image/codecs.hpp"
#include "support/archive_fixtures.hpp"
#include "support/book_reading.hpp"
#include "support/cli_runs.hpp"
#include "support/image_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace pagelark {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::run_c2e;

// The iterator pair copies the buffer by length, so zero bytes inside a PNG or JPEG stay in the
// string that the archive and file writers take.
std::string as_text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// A page with a dark frame, so that it is neither blank nor cropped away.
image::Image framed_page(int width, int height) {
  // One grey channel, white all over before the block is drawn.
  image::Image page(width, height, image::Mode::L, 255);
  // Fills one solid block and leaves a white margin of about an eighth on each side. For 300 by
  // 400 the block covers x 37 to 261 and y 50 to 349. Multiplying before dividing matters in these
  // integer bounds, since 7 / 8 alone would be 0.
  for (int y = height / 8; y < height * 7 / 8; ++y) {
    for (int x = width / 8; x < width * 7 / 8; ++x) page.row(y)[x] = 40;
  }
  return page;
}

// Counts as a page whatever entry ends in .jpg or .png, in the order the archive lists them. Other
// entries of the book are passed over, so they can't disturb the page counts in the tests.
std::vector<std::string> cbz_pages(const fs::path& book) {
  std::vector<std::string> pages;
  for (const auto& entry : testing::zip_entries(book)) {
    if (entry.name.ends_with(".jpg") || entry.name.ends_with(".png")) pages.push_back(entry.name);
  }
  return pages;
}

TEST(SourceFidelity, PhotoTurnedByExifIsOnePortraitPage) {
  testing::TempDir dir;
  // Stored landscape, shown portrait: a phone's portrait shot.
  dir.write("photos/IMG_0001.jpg", as_text(test::with_exif_orientation(
                                       image::encode_jpeg(framed_page(1200, 900), 90), 6)));
  const auto result =
      run_c2e({"-p", "KV", "-f", "CBZ", "--no-preflight", (dir.path() / "photos").string()});
  ASSERT_EQ(result.returncode, 0) << result.output;
  // Without -o the book lands beside the source folder and takes its name.
  const fs::path book = dir.path() / "photos.cbz";
  const auto pages = cbz_pages(book);
  // Stops the test here on an empty book, because pages.front() below needs at least one entry.
  // Two pages would mean that the stored landscape shape was taken for a double page and split.
  ASSERT_EQ(pages.size(), 1U) << "a turned photo is no spread";
  // Orientation 6 asks for a quarter turn, so 1200 by 900 stored pixels are shown as 900 by 1200.
  // A page still wider than high would mean the tag had been ignored.
  const auto [width, height] = testing::pixel_size(testing::zip_read(book, pages.front()));
  EXPECT_LT(width, height);
}

TEST(SourceFidelity, JpegXlPagesConvertAndUnreadablePicturesAreNamed) {
  testing::TempDir dir;
  const fs::path source = dir.path() / "Comic.cbz";
  // Two PNG pages and a JPEG XL page that can be decoded, a .bmp whose content is only text, and a
  // file that is no picture by its name.
  testing::write_zip(source, {{"page 01.png", as_text(image::encode_png(framed_page(300, 400)))},
                              {"page 02.jxl", as_text(test::encode_jxl(framed_page(300, 400)))},
                              {"page 03.bmp", "BM not read here"},
                              {"page 04.png", as_text(image::encode_png(framed_page(300, 400)))},
                              {"notes.txt", "scanned by someone"}});
  // Source and book are both called Comic.cbz, so the book needs a folder of its own.
  const fs::path out = dir.path() / "out";
  fs::create_directories(out);
  const auto result =
      run_c2e({"-p", "KV", "-f", "CBZ", "--no-preflight", "-o", out.string(), source.string()});
  ASSERT_EQ(result.returncode, 0) << result.output;
  // Pages 01, 02 and 04 remain. The unreadable page 03 costs only itself: the run still ends with
  // status 0.
  EXPECT_EQ(cbz_pages(out / "Comic.cbz").size(), 3U);
  EXPECT_THAT(result.output, HasSubstr("WARNING: page 03.bmp is left out"));
  // Only a file that looks like a page earns a warning; a text file is dropped without a mention.
  EXPECT_THAT(result.output, ::testing::Not(HasSubstr("notes.txt")));
}

// A valid EPUB 3 novel: a cover page and two chapters of text.
void write_novel(const fs::path& path) {
  // 801 characters of text and no image, used for both chapters, so the cover is the only spine
  // document that shows a picture.
  const std::string chapter =
      R"(<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>Chapter</title></head><body><p>)" +
      std::string(400, 'a') + " " + std::string(400, 'b') + "</p></body></html>";
  // The mimetype entry heads the list because the EPUB container format wants it first. The
  // manifest's paths are relative to OEBPS, where the package document lies, so a renamed entry
  // must be renamed there and in the navigation document too.
  testing::write_zip(
      path,
      {{"mimetype", "application/epub+zip"},
       {"META-INF/container.xml",
        R"(<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>)"},
       {"OEBPS/content.opf",
        R"(<?xml version="1.0" encoding="utf-8"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:identifier id="id">urn:uuid:0b0a2c6e-5b7e-4f59-9f4e-3c3a1d2b7e11</dc:identifier><dc:title>A Novel</dc:title><dc:language>en</dc:language><meta property="dcterms:modified">2024-01-01T00:00:00Z</meta></metadata><manifest><item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/><item id="cover" href="cover.xhtml" media-type="application/xhtml+xml"/><item id="img" href="cover.png" media-type="image/png" properties="cover-image"/><item id="c1" href="c1.xhtml" media-type="application/xhtml+xml"/><item id="c2" href="c2.xhtml" media-type="application/xhtml+xml"/></manifest><spine><itemref idref="cover"/><itemref idref="c1"/><itemref idref="c2"/></spine></package>)"},
       {"OEBPS/nav.xhtml",
        R"(<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"><head><title>Contents</title></head><body><nav epub:type="toc"><ol><li><a href="c1.xhtml">One</a></li><li><a href="c2.xhtml">Two</a></li></ol></nav></body></html>)"},
       {"OEBPS/cover.xhtml",
        R"(<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>Cover</title></head><body><img src="cover.png" alt="cover"/></body></html>)"},
       {"OEBPS/cover.png", as_text(image::encode_png(framed_page(300, 400)))},
       {"OEBPS/c1.xhtml", chapter},
       {"OEBPS/c2.xhtml", chapter}});
}

TEST(SourceFidelity, LightNovelEpubStaysAValidContainer) {
  testing::TempDir dir;
  const fs::path novel = dir.path() / "novel.epub";
  write_novel(novel);
  fs::create_directories(dir.path() / "out");
  const auto repacked = run_c2e({"-p", "KV", "-f", "EPUB", "--lightnovel", "--no-preflight", "-o",
                                 (dir.path() / "out").string(), novel.string()});
  ASSERT_EQ(repacked.returncode, 0) << repacked.output;
  // The name of the repacked book is read from the folder instead of being assumed; the test only
  // asks for exactly one file that ends in .epub.
  const auto written = testing::files_below(dir.path() / "out");
  ASSERT_EQ(written.size(), 1U);
  const fs::path book = dir.path() / "out" / written.front();
  EXPECT_TRUE(book.string().ends_with(".epub")) << book;
  const auto entries = testing::zip_entries(book);
  ASSERT_FALSE(entries.empty());
  // An EPUB container must start with its mimetype entry, stored without compression (method 0),
  // so that the type can be recognised from the first bytes of the file.
  EXPECT_EQ(entries.front().name, "mimetype");
  EXPECT_EQ(entries.front().method, 0);
  // A repack that wrote its own mimetype and also copied the one from the source would give 2
  // here.
  EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                          [](const auto& entry) { return entry.name == "mimetype"; }),
            1);
  // Where epubcheck is not installed, the checks above stand alone. Warnings are not counted, only
  // errors and fatal errors.
  if (testing::epubcheck_available()) {
    const auto check = testing::epubcheck(book);
    EXPECT_EQ(check.errors + check.fatals, 0) << check.output;
  }
}

TEST(SourceFidelity, TextEpubIsRefusedPointingAtLightNovelMode) {
  testing::TempDir dir;
  const fs::path novel = dir.path() / "novel.epub";
  write_novel(novel);
  // The same novel as in the test before, but without --lightnovel and without -o, so a book
  // written by mistake would show up beside the source.
  const auto refused = run_c2e({"-p", "KoC", "--no-preflight", novel.string()});
  EXPECT_EQ(refused.returncode, 1) << refused.output;
  EXPECT_THAT(refused.output, HasSubstr("This EPUB is a book of text"));
  EXPECT_THAT(refused.output, HasSubstr("--lightnovel"));
  // The refusal leaves nothing behind: the source is still the only file in the folder.
  EXPECT_EQ(testing::files_below(dir.path()), std::vector<std::string>{"novel.epub"});
}

TEST(SourceFidelity, LongStripWithoutWebtoonModeIsWarnedAbout) {
  testing::TempDir dir;
  // Fifteen times as high as it is wide, far beyond the shape of a reader's screen.
  dir.write("strip/001.png", as_text(image::encode_png(framed_page(400, 6000))));
  const auto result =
      run_c2e({"-p", "KV", "-f", "CBZ", "--no-preflight", (dir.path() / "strip").string()});
  // The strip is still converted: the advice is a warning, not a refusal, so the status stays 0.
  ASSERT_EQ(result.returncode, 0) << result.output;
  EXPECT_THAT(result.output, HasSubstr("much taller than the screen"));
  // The warning names the picture together with its folder, and the next check wants the switch
  // that would help.
  EXPECT_THAT(result.output, HasSubstr("strip/001.png"));
  EXPECT_THAT(result.output, HasSubstr("--webtoon"));
}

}  // namespace
}  // namespace pagelark
