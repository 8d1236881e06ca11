/*
 * Checks how single page images, image files, folders and comic archives are judged before
 * conversion. Test pages are drawn in memory, encoded as PNG or JPEG, and passed to
 * _check_image_bytes, _check_image_file or scan_source, whose reports are reduced by codes() to an
 * ordered list of issue codes. Blank page detection gets the closest look: probe_image may stop
 * decoding early, so its verdict is compared with one worked out from the whole reduced picture.
 * The last test uses a shared corpus and is skipped where there is none.
 */
#include "preflight/image_checks.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "image/codecs.hpp"
#include "image/resample.hpp"
#include "support/archive_fixtures.hpp"
#include "support/image_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace pagelark {
namespace {

namespace fs = std::filesystem;
using image::Image;
using image::Mode;

// The checks take file contents as std::string while the encoders return byte vectors. Zero bytes
// survive, because the length comes from the iterators.
std::string bytes_of(const std::vector<std::uint8_t>& data) { return {data.begin(), data.end()}; }

std::string png(const Image& page) { return bytes_of(image::encode_png(page)); }

// A white page with `dark` black pixels in its first rows.
Image white_with_dark(int width, int height, int dark) {
  // Mode L has one byte per pixel, so the index counts pixels row by row. The value of dark must
  // not exceed width times height.
  Image page(width, height, Mode::L, 255);
  for (int i = 0; i < dark; ++i) page.pixels[static_cast<std::size_t>(i)] = 0;
  return page;
}

// Distinct issue codes in the order found.
std::vector<std::string> codes(const PreflightReport& report) {
  std::vector<std::string> out;
  for (const auto& issue : report.issues) out.push_back(issue.code);
  return out;
}

// The location is more than a label: its extension decides whether the data is treated as SVG,
// which is why the SVG and JPEG tests pass names of their own.
PreflightReport check(const std::string& data, const std::string& location = "page.png") {
  PreflightReport report;
  _check_image_bytes(data, location, report);
  return report;
}

TEST(CheckImageBytes, JudgesSizeBlanknessAndDecodability) {
  Image gradient(300, 400, Mode::L);
  // Values run from 0 to 250 and start again, which gives a page far from uniform that no blank
  // rule should catch.
  for (std::size_t i = 0; i < gradient.pixels.size(); ++i) {
    gradient.pixels[i] = static_cast<std::uint8_t>(i % 251);
  }
  Image clear(64, 64, Mode::RGBA, 0);  // fully transparent
  struct Case {
    const char* what;
    std::string data;
    std::vector<std::string> expected;
    int checked;
  };
  // A 256 x 256 page has 65536 pixels, so 100 dark ones are 0.15% and 200 are 0.31%; the limit for
  // an almost white page lies between them. The cut-off PNG ends after 20 bytes: 8 of signature, 8
  // of chunk header and 4 of width, so the height is missing. The checked count rises just for
  // images that could be read, which includes blank ones and the 1x1 page.
  const Case cases[] = {
      {"an ordinary page", png(gradient), {}, 1},
      {"1x1 pixel", png(Image(1, 1, Mode::L, 30)), {"INVALID_DIMENSIONS", "BLANK_IMAGE"}, 1},
      {"white but for 0.15% ink", png(white_with_dark(256, 256, 100)), {"BLANK_IMAGE"}, 1},
      {"white with 0.3% ink", png(white_with_dark(256, 256, 200)), {}, 1},
      {"transparent", png(clear), {"BLANK_IMAGE"}, 1},
      {"black", bytes_of(image::encode_jpeg(Image(64, 64, Mode::L, 3), 90)), {"BLANK_IMAGE"}, 1},
      {"empty", "", {"EMPTY_IMAGE"}, 0},
      {"garbage", "definitely not an image", {"CORRUPT_IMAGE"}, 0},
      {"cut-off header", png(gradient).substr(0, 20), {"CORRUPT_IMAGE"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto report = check(c.data);
    EXPECT_EQ(codes(report), c.expected) << report.formatted();
    EXPECT_EQ(report.images_checked, c.checked);
  }
  // One code covers three reasons for a blank page, so the messages are compared as well: nearly
  // uniform, almost entirely white and almost entirely black.
  EXPECT_EQ(check(png(clear)).issues[0].message, "A page image appears blank (nearly uniform).");
  EXPECT_EQ(check(png(white_with_dark(256, 256, 100))).issues[0].message,
            "A page image appears blank (almost entirely white).");
  Image black_with_light(256, 256, Mode::L, 0);
  // The mirror image of white_with_dark: 100 light pixels out of 65536, again 0.15%.
  for (int i = 0; i < 100; ++i) black_with_light.pixels[static_cast<std::size_t>(i)] = 255;
  EXPECT_EQ(check(png(black_with_light)).issues[0].message,
            "A page image appears blank (almost entirely black).");
}

TEST(CheckImageBytes, BigJpegsAreJudgedOnAReducedDecodeButReportTheirFullSize) {
  // Decoded at half size for the thumbnail; the facts and the verdicts are the whole page's.
  Image page(1200, 1800, Mode::L, 255);
  // Paints a dark block 600 pixels wide and 600 high, a sixth of the page, so the page is clearly
  // not blank at full or reduced size.
  for (int y = 300; y < 900; ++y) std::fill_n(page.row(y) + 200, 600, std::uint8_t{20});
  std::string reason;
  // On failure the result is empty and reason says why, so it is printed by the assertion before
  // facts is used.
  const auto facts = probe_image(bytes_of(image::encode_jpeg(page, 90)), reason);
  ASSERT_TRUE(facts) << reason;
  EXPECT_EQ(facts->width, 1200);
  EXPECT_EQ(facts->height, 1800);
  EXPECT_EQ(facts->format, "JPEG");
  EXPECT_EQ(facts->blank_reason, "");
  EXPECT_THAT(codes(check(bytes_of(image::encode_jpeg(page, 90)), "p.jpg")), ::testing::IsEmpty());
  EXPECT_THAT(
      codes(check(bytes_of(image::encode_jpeg(Image(1200, 1800, Mode::L, 255), 90)), "p.jpg")),
      ::testing::ElementsAre("BLANK_IMAGE"));
}

// The verdict on a JPEG's whole reduced copy: decoded at the size the thumbnail is drafted from,
// in gray, reduced to fit 256 x 256.
std::string whole_copy_verdict(const std::vector<std::uint8_t>& jpeg, int width, int height) {
  const auto [w, h] = image::contain_size(width, height, 256, 256);
  image::DecodeOptions draft;
  // For a 1200 x 1800 page the copy is about 171 x 256, so the decode must be at least about 342 x
  // 512. Half size, 600 x 900, is enough and quarter size, 300 x 450, is not. These numbers and
  // the filter below have to stay in step with probe_image, or pages near a limit could get
  // different verdicts for reasons unrelated to early stopping.
  draft.min_width = 2 * w;
  draft.min_height = 2 * h;
  const Image gray = image::convert(image::decode_image(jpeg, draft), Mode::L);
  return _blank_reason(image::resize(gray, w, h, image::Filter::Bicubic).pixels);
}

TEST(CheckImageBytes, PagesGetTheVerdictOfTheirWholeReducedCopy) {
  // A JPEG's or PNG's rows are judged as they are decoded, and decoding stops once they show the
  // page is not blank: the verdict must be the one the whole copy gives, wherever the ink is.
  const auto page = [](Mode mode, std::uint8_t paper, int ink_top, int ink_bottom, int ink_width,
                       std::uint8_t ink) {
    Image out(1200, 1800, mode, paper);
    for (int y = ink_top; y < ink_bottom; ++y) {
      std::fill_n(out.row(y) + 100 * out.channels(), ink_width * out.channels(), ink);
    }
    return out;
  };
  struct Case {
    const char* what;
    Image page;
  };
  // The rows place the deciding pixels where stopping early could go wrong. A speck of 30 x 30 at
  // the top is not enough on its own to settle the matter, and in the row with light at the bottom
  // just the last 5 of 1800 rows differ, less than one row of the reduced copy, so a verdict given
  // sooner would miss them.
  const Case cases[] = {
      {"ink at the top", page(Mode::L, 255, 100, 400, 900, 20)},
      {"ink at the bottom", page(Mode::L, 255, 1500, 1700, 900, 20)},
      {"a speck at the top", page(Mode::L, 255, 10, 40, 30, 0)},
      {"black, a light speck at the top", page(Mode::L, 0, 10, 40, 30, 255)},
      {"flat, one light row at the bottom", page(Mode::L, 128, 1795, 1800, 1000, 255)},
      {"flat", page(Mode::L, 128, 0, 0, 0, 0)},
      {"colour ink at the top", page(Mode::RGB, 255, 100, 400, 900, 40)},
      {"colour, a speck at the top", page(Mode::RGB, 255, 10, 40, 30, 0)},
  };
  for (const Case& c : cases) {
    const auto baseline = image::encode_jpeg(c.page, 90);
    const auto png = image::encode_png(c.page);
    // The same page in several codings, since rows do not arrive alike in each: a progressive JPEG
    // refines the whole picture in passes. The files cut to half their bytes must still give
    // facts, and their verdict is compared with that of the same cut file, not of the full page.
    const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> files = {
        {"baseline", baseline},
        {"progressive", test::libjpeg_progressive(c.page, {})},
        {"cut short",
         {baseline.begin(), baseline.begin() + static_cast<long>(baseline.size()) / 2}},
        {"PNG", png},
        {"PNG cut short", {png.begin(), png.begin() + static_cast<long>(png.size()) / 2}},
    };
    for (const auto& [coding, file] : files) {
      SCOPED_TRACE(std::string(c.what) + ", " + coding);
      std::string reason;
      const auto facts = probe_image(bytes_of(file), reason);
      ASSERT_TRUE(facts) << reason;
      // Compares the reasons as text, an empty one meaning not blank. No verdict is written down
      // here; the slow path in whole_copy_verdict is the reference, and PNG files go through it
      // too.
      EXPECT_EQ(facts->blank_reason, whole_copy_verdict(file, 1200, 1800));
    }
  }
  // Ink in its first rows does not let a file libjpeg fails on further on pass: a second frame
  // header before the end marker.
  auto broken = image::encode_jpeg(page(Mode::L, 255, 100, 400, 900, 20), 90);
  const std::vector<std::uint8_t> frame = {0xFF, 0xC0, 0, 11, 8, 0, 16, 0, 16, 1, 1, 0x11, 0};
  // The end marker is the last two bytes, so inserting at end() - 2 puts the extra header after
  // the picture data. The ink at the top has by then shown that the page is not blank, and the
  // file must be refused all the same.
  broken.insert(broken.end() - 2, frame.begin(), frame.end());
  EXPECT_EQ(codes(check(bytes_of(broken), "p.jpg")), std::vector<std::string>{"CORRUPT_IMAGE"});
}

TEST(CheckImageFile, EachFileIsJudgedOnItsOwnBytes) {
  // One thread checks page after page into the buffer it keeps: a short file after a long one
  // is judged on its own bytes alone.
  testing::TempDir dir;
  Image page(400, 300, Mode::L);
  // The pattern gives the page varied content, so neither blank nor any other content issue can
  // join the size warning.
  for (std::size_t i = 0; i < page.pixels.size(); ++i) {
    page.pixels[i] = static_cast<std::uint8_t>(i * 7 % 253);
  }
  // Past 16 MB with what follows its end: a page with a size warning.
  const fs::path large =
      dir.write("book/ch 1/01.png", png(page) + std::string(std::size_t{17} << 20, '\0'));
  const fs::path blank = dir.write("book/ch 1/02.png", png(Image(50, 50, Mode::L, 255)));
  const fs::path plain = dir.write("book/03.png", png(page));
  // Runs the check on a new thread, which has no buffer left over from an earlier file. That gives
  // the result to compare with the run in turn below. The join comes before the return, so the
  // report is complete.
  const auto alone = [&](const fs::path& file) {
    PreflightReport report;
    std::thread([&] { _check_image_file(file, report, "KV", "EPUB", dir.path() / "book"); }).join();
    return report;
  };
  EXPECT_EQ(codes(alone(large)), std::vector<std::string>{"HUGE_IMAGE"});
  EXPECT_EQ(codes(alone(blank)), std::vector<std::string>{"BLANK_IMAGE"});
  // The location is relative to the root passed in, here the book folder, and uses forward
  // slashes.
  EXPECT_EQ(alone(blank).issues[0].location, "ch 1/02.png");
  EXPECT_EQ(codes(alone(plain)), std::vector<std::string>{});
  PreflightReport in_turn;
  // The order matters: the file of over 17 MB comes first, so the short ones are read into a
  // buffer that has already held far more. Leftover bytes would show up as a second HUGE_IMAGE or
  // a lost BLANK_IMAGE.
  for (const fs::path& file : {large, blank, plain}) {
    _check_image_file(file, in_turn, "KV", "EPUB", dir.path() / "book");
  }
  std::vector<std::string> found;
  for (const auto& issue : in_turn.issues) found.push_back(issue.code + " " + issue.location);
  EXPECT_EQ(found, (std::vector<std::string>{"HUGE_IMAGE ch 1/01.png", "BLANK_IMAGE ch 1/02.png"}));
  EXPECT_EQ(in_turn.images_checked, 3);
}

TEST(CheckImageBytes, SizeWarningsStartAboveTheLimits) {
  // Pixels: exactly 40000000 is fine, one row more is not.
  EXPECT_TRUE(check(png(white_with_dark(8000, 5000, 40000))).issues.empty());
  const auto huge = check(png(white_with_dark(8000, 5001, 40000)));
  ASSERT_EQ(codes(huge), std::vector<std::string>{"HUGE_DIMENSIONS"});
  EXPECT_EQ(huge.issues[0].message,
            "A 8000\u00d75001 page may exceed an e-reader's decoder limits.");

  // Bytes: a JPEG padded after its end marker to exactly 16 MiB is fine; 17000000 bytes are a
  // "16 MB" page.
  std::string jpeg = bytes_of(image::encode_jpeg(white_with_dark(64, 64, 2000), 90));
  // Zero bytes after the end marker do not change the picture, so the file size can be set exactly
  // without touching the pixels.
  const std::string at_limit = jpeg + std::string(MAX_IMAGE_BYTES_WARNING - jpeg.size(), '\0');
  EXPECT_TRUE(check(at_limit, "p.jpg").issues.empty());
  const auto big = check(jpeg + std::string(17000000 - jpeg.size(), '\0'), "p.jpg");
  ASSERT_EQ(codes(big), std::vector<std::string>{"HUGE_IMAGE"});
  // The size is shown in units of 1048576 bytes: 17000000 is 16.2 of them and is printed as 16.
  // Decimal megabytes would give 17.
  EXPECT_EQ(big.issues[0].message, "A 16 MB page may exceed an e-reader's decoder limits.");
}

TEST(CheckImageBytes, SvgPages) {
  // Two rules in one: the extension is matched whatever its case, and a path counts as something
  // to draw even if it covers no area. A group with nothing in it, as below, does not.
  EXPECT_TRUE(check(R"(<svg xmlns="http://www.w3.org/2000/svg"><path d="M0 0"/></svg>)", "a.SVG")
                  .issues.empty());
  EXPECT_EQ(codes(check(R"(<svg xmlns="http://www.w3.org/2000/svg"><g/></svg>)", "a.svg")),
            std::vector<std::string>{"BLANK_SVG"});
  EXPECT_EQ(check("<html/>", "a.svg").issues[0].message,
            "An SVG image is invalid: root element is not SVG");
  EXPECT_EQ(codes(check("<svg", "a.svg")), std::vector<std::string>{"CORRUPT_IMAGE"});
}

TEST(DeviceWarnings, DependOnProfileAndNormalisedFormat) {
  struct Case {
    const char* profile;
    const char* format;
    std::vector<std::string> expected;
  };
  // The format is normalised before it is looked at: MOBI+EPUB and MOBI-PASSTHROUGH still warn as
  // MOBI does, while EPUB-200MB does not. An empty format gives no warning, even for a profile
  // that has both risks.
  const Case cases[] = {
      {"KS", "MOBI+EPUB", {"KINDLE_PNG_RISK"}},
      {"KS", "EPUB-200MB", {}},
      {"KS", "CBZ", {}},
      {"KV", "EPUB", {}},
      {"KCS", "KFX", {"KINDLE_PNG_RISK", "COLORSOFT_FIRMWARE_RISK"}},
      {"KSCS", "MOBI-PASSTHROUGH", {"KINDLE_PNG_RISK", "COLORSOFT_FIRMWARE_RISK"}},
      {"KCS", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.profile) + " " + c.format);
    PreflightReport report;
    // Two of the three names are PNG files, since a.PNG counts in spite of its case. This gives
    // the 2 in the message below. It must run before the format warning, because the expected
    // lists and issues[0] rely on that order.
    _add_png_device_warning(report, std::vector<std::string>{"a.PNG", "b.jpg", "c/d.png"},
                            c.profile, c.format);
    _add_device_format_warning(report, c.profile, c.format);
    EXPECT_EQ(codes(report), c.expected);
    if (!report.issues.empty() && report.issues[0].code == "KINDLE_PNG_RISK") {
      EXPECT_EQ(report.issues[0].message,
                "2 PNG page(s) may render blank on Scribe or Colorsoft; JPEG output is safer.");
      EXPECT_EQ(report.issues[0].location, c.profile);
    }
  }
}

TEST(ScanSource, FoldersArchivesAndOtherSources) {
  testing::TempDir dir;
  fs::create_directories(dir.path() / "empty");
  const auto empty = scan_source(dir.path() / "empty", "KV", "EPUB");
  // A source without pages is a blocking issue, as the summary's count shows, and not just a
  // warning.
  EXPECT_EQ(codes(empty), std::vector<std::string>{"NO_IMAGES"});
  EXPECT_EQ(empty.issues[0].location, "empty");
  EXPECT_EQ(empty.summary(),
            "Safety scan found 1 blocking and 0 possible issue(s); 0 page(s), 0 image(s) checked.");

  Image page(120, 160, Mode::L);
  for (std::size_t i = 0; i < page.pixels.size(); ++i)
    page.pixels[i] = static_cast<std::uint8_t>(i);
  dir.write("book/b/02.png", png(page));
  dir.write("book/a/01.png", png(page));
  // This has a page's extension but no image in it, so it is reported as corrupt rather than
  // skipped. The text file beside it is no page by its extension and leaves no trace.
  dir.write("book/._01.png", "resource fork");
  dir.write("book/notes.txt", "not a page");
  const auto folder = scan_source(dir.path() / "book", "KS", "MOBI");
  EXPECT_EQ(codes(folder), (std::vector<std::string>{"CORRUPT_IMAGE", "KINDLE_PNG_RISK"}));
  EXPECT_EQ(folder.issues[0].location, "._01.png");
  // The file that could not be read is not counted, which leaves the two real pages from the
  // subfolders.
  EXPECT_EQ(folder.images_checked, 2);

  // The empty p2.jpg is the one fault. ComicInfo.xml is not a page and must not be judged as one.
  testing::write_zip(dir.path() / "book.cbz",
                     {{"p1.png", png(page)}, {"p2.jpg", ""}, {"ComicInfo.xml", "<ComicInfo/>"}});
  const auto cbz = scan_source(dir.path() / "book.cbz", "KV", "EPUB");
  EXPECT_EQ(codes(cbz), std::vector<std::string>{"EMPTY_IMAGE"});
  EXPECT_EQ(cbz.issues[0].location, "p2.jpg");

  testing::write_zip(dir.path() / "damaged.cbz", {{"p1.png", png(page)}});
  // Changes the page inside the finished archive, so the checksum recorded for it no longer fits.
  // The archive is reported first with ZIP_CRC, then the page that could not be read with
  // IMAGE_READ.
  testing::corrupt_stored_content(dir.path() / "damaged.cbz", png(page));
  const auto damaged = scan_source(dir.path() / "damaged.cbz", "KV", "EPUB");
  EXPECT_EQ(codes(damaged), (std::vector<std::string>{"ZIP_CRC", "IMAGE_READ"}));

  for (const char* name : {"book.cbr", "book.pdf", "book.cb7"}) {
    // The content is a single letter and no valid archive or PDF, yet the result is DEFERRED_SCAN
    // and the report stays ok. For these extensions the scan is put off without judging the
    // content.
    const auto deferred = scan_source(dir.write(name, "x"), "KV", "EPUB");
    EXPECT_EQ(codes(deferred), std::vector<std::string>{"DEFERRED_SCAN"});
    EXPECT_TRUE(deferred.ok());
  }
  const auto single = scan_source(dir.path() / "book/a/01.png", "KV", "EPUB");
  EXPECT_TRUE(single.issues.empty());
  EXPECT_EQ(single.images_checked, 1);
}

TEST(ScanSource, CorpusArchivesAndPages) {
  const auto corpus = testing::corpus_dir();
  if (corpus.empty()) GTEST_SKIP() << "the shared corpus is not next to this checkout";
  const fs::path archives = corpus / "archives";
  struct Case {
    const char* path;
    std::vector<std::string> expected;
    int checked;
  };
  // Locations are not compared here, so the count of checked images helps to tell cases apart. In
  // the resource fork archive two entries are empty while two real pages are still checked.
  const Case cases[] = {
      {"captain-science_comicbox/Captain Science #001.cbz", {}, 5},
      {"captain-science_comicbox/Captain Science #001-metron.cbz", {"NO_IMAGES"}, 0},
      {"captain-science_comicbox/empty.cbz", {"NO_IMAGES"}, 0},
      {"captain-science_comicbox/macos_resource_fork.cbz", {"EMPTY_IMAGE", "EMPTY_IMAGE"}, 2},
      {"format-variants_komga/zip-encrypted.zip", {"BAD_ARCHIVE"}, 0},
      {"format-variants_komga/zip-deflate64.zip", {}, 1},
      {"invalid_picopt/test_invalid_cbz.cbz", {"BAD_ARCHIVE"}, 0},
      {"invalid_picopt/test_invalid_png.png", {"EMPTY_IMAGE"}, 0},
      {"misc-odd/fake_cbr.cbr", {"DEFERRED_SCAN"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto report = scan_source(archives / c.path, "KV", "EPUB");
    EXPECT_EQ(codes(report), c.expected) << report.formatted();
    EXPECT_EQ(report.images_checked, c.checked);
  }
  // Every other archive is scanned too: never a crash, always a verdict.
  for (const auto& entry : fs::recursive_directory_iterator(archives)) {
    if (entry.is_regular_file()) {
      // No particular verdict is expected from the remaining files, just a report with a summary,
      // whatever kind of file it is.
      EXPECT_FALSE(scan_source(entry.path(), "KV", "EPUB").summary().empty()) << entry.path();
    }
  }
  const auto blank =
      scan_source(corpus / "pages/colour-bd_page-blanche/PageBlanche_Page_004.jpg", "KV", "EPUB");
  EXPECT_EQ(codes(blank), std::vector<std::string>{"BLANK_IMAGE"});
  const auto pages = scan_image_tree(corpus / "pages", "KV", "EPUB");
  // The blank page tested above lies in this tree as well, so ok() has to hold in spite of a
  // BLANK_IMAGE: such findings warn but do not block.
  EXPECT_TRUE(pages.ok()) << pages.formatted(40);
  EXPECT_GT(pages.images_checked, 50);
}

}  // namespace
}  // namespace pagelark
