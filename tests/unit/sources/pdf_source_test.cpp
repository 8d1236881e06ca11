/*
 * Checks the conversion of PDFs into page images by writing small PDFs into a temporary folder,
 * running the code on them and judging the file names, bytes and PNG headers left behind. The
 * rules for sharing pages among workers and for zooming come first, as tables of inputs and
 * results that the later tests rely on. One mode is chosen for a whole document: stored pictures
 * are extracted, or the pages are rendered. The last test covers a separate extractor that scans
 * raw bytes for JPEG data and does not need a well-formed PDF.
 */
#include "sources/pdf_source.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <mutex>

#include "core/errors.hpp"
#include "support/archive_fixtures.hpp"
#include "support/pdf_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace pagelark {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::files_below;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::PdfImage;
using testing::PdfPage;
using ::testing::StartsWith;
using testing::TempDir;

// A file that cannot be opened gives an empty string, so a comparison with real content fails
// instead of throwing.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Collects the progress lines of a run.
struct Lines {
  // Guards the vector, since several workers may report progress at the same time.
  std::mutex mutex;
  std::vector<std::string> lines;
  // The callback holds a pointer to this object, so the Lines must outlive the run. The tests read
  // the vector without the lock, after the call has returned.
  PdfLog log() {
    return [this](const std::string& line) {
      const std::lock_guard lock(mutex);
      lines.push_back(line);
    };
  }
};

// The picture is declared as 16 by 16 gray whatever the JPEG holds, so a caller passing another
// size or colour has to correct the fields afterwards.
PdfPage scanned_page(const std::string& jpeg) {
  return {600, 800, {{16, 16, "DeviceGray", "DCTDecode", jpeg}}, "", false};
}

// A segment holds pages / workers + 1 pages, with both ends capped at the page count. For 10 pages
// and 4 workers that is 3, which leaves one page for the last. For 8 and 2 it is 5, so even an
// exact division gives unequal shares. Surplus workers get an empty segment such as {3, 3}.
TEST(PdfSourceTest, PageSegmentsAreContiguousAndCoverEveryPageOnce) {
  struct Case {
    int pages;
    int workers;
    std::vector<PageSegment> expected;
  };
  const std::vector<Case> cases = {
      {10, 4, {{0, 3}, {3, 6}, {6, 9}, {9, 10}}},
      {3, 8, {{0, 1}, {1, 2}, {2, 3}, {3, 3}, {3, 3}, {3, 3}, {3, 3}, {3, 3}}},
      {8, 2, {{0, 5}, {5, 8}}},
      {0, 2, {{0, 0}, {0, 0}}},
      {1, 1, {{0, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.pages) + " pages, " + std::to_string(c.workers) + " workers");
    std::vector<PageSegment> segments;
    for (int k = 0; k < c.workers; ++k) segments.push_back(page_segment(k, c.workers, c.pages));
    EXPECT_EQ(segments, c.expected);
  }
}

// A square page counts as portrait, so pdfwidth gives it 1072 / 800 = 1.34. Fitting by height does
// not bound the width: 600 by 800 at 1.81 becomes 1086 wide, more than the 1072 asked for.
TEST(PdfSourceTest, RenderZoomFitsHeightUnlessPdfwidthAndPortrait) {
  struct Case {
    std::string label;
    double width, height;
    bool pdfwidth;
    double expected;
  };
  const std::vector<Case> cases = {
      {"portrait by height", 600, 800, false, 1448.0 / 800},
      {"portrait with pdfwidth", 600, 800, true, 1072.0 / 600},
      {"landscape with pdfwidth", 1200, 800, true, 1448.0 / 800},
      {"square with pdfwidth", 800, 800, true, 1072.0 / 800},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_DOUBLE_EQ(render_zoom(c.width, c.height, 1072, 1448, c.pdfwidth), c.expected);
  }
  EXPECT_NEAR(render_zoom(600, 800, 1072, 1448, false), 1.81, 1e-9);
}

TEST(PdfSourceTest, ScannedPdfKeepsTheStoredJpegBytes) {
  TempDir temp;
  const std::vector<std::string> jpegs = {testing::make_jpeg(16, 16), testing::make_jpeg(16, 16, 3),
                                          testing::make_jpeg(24, 16)};
  std::vector<PdfPage> pages;
  for (const auto& jpeg : jpegs) pages.push_back(scanned_page(jpeg));
  pages[1].images[0].colorspace = "DeviceRGB";
  pages[2].images[0].width = 24;
  const fs::path pdf = temp.path() / "scan.pdf";
  testing::write_pdf(pdf, pages);
  EXPECT_EQ(choose_pdf_mode(pdf.string()), PdfMode::Extract);

  // Covers one worker, fewer workers than pages and more workers than pages. With 5 workers a
  // segment is one page long and the last two are empty, yet the output must be the same.
  for (const int workers : {1, 2, 5}) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    const fs::path out = temp.path() / ("out" + std::to_string(workers));
    fs::create_directories(out);
    Lines lines;
    mupdf_pdf_process_pages_parallel(pdf.string(), out.string(), 1072, 1448, false, lines.log(),
                                     workers);
    EXPECT_THAT(files_below(out), ElementsAre("p-0.jpeg", "p-1.jpeg", "p-2.jpeg"));
    for (std::size_t i = 0; i < jpegs.size(); ++i) {
      // Equal bytes show that the JPEG was copied; decoding and compressing it again would alter
      // it.
      EXPECT_EQ(read_bytes(out / ("p-" + std::to_string(i) + ".jpeg")), jpegs[i]);
    }
    ASSERT_GE(lines.lines.size(), 3U);
    EXPECT_EQ(lines.lines.front(),
              "Starting " + std::to_string(workers) + " processes for '" + pdf.string() + "'.");
    EXPECT_THAT(lines.lines.back(), StartsWith("MuPDF: "));
    // Inside pagelark a plain testing:: finds the project's own fixtures, so gmock's matchers need
    // the leading colons.
    EXPECT_THAT(lines.lines.back(), ::testing::EndsWith(" sec"));
    // Three pages over two workers give segments {0, 2} and {2, 3}. The log names the last page
    // inclusively, hence 0 through 1 and 2 through 2. Contains leaves the order of the two lines
    // open.
    if (workers == 2) {
      EXPECT_THAT(lines.lines, ::testing::Contains("Processed page numbers 0 through 1"));
      EXPECT_THAT(lines.lines, ::testing::Contains("Processed page numbers 2 through 2"));
    }
  }
}

TEST(PdfSourceTest, ModeChoiceRendersWholeDocumentForAnyPageThatNeedsIt) {
  const std::string jpeg = testing::make_jpeg(16, 16);
  const std::string bits(16 * 16 / 8, '\x55');
  struct Case {
    std::string label;
    PdfPage odd_page;
    PdfMode expected;
  };
  const std::vector<Case> cases = {
      {"every page one picture", scanned_page(jpeg), PdfMode::Extract},
      {"a page of text", {600, 800, {}, "Chapter One", false}, PdfMode::Render},
      {"text over a picture",
       {600, 800, scanned_page(jpeg).images, "Hello", false},
       PdfMode::Render},
      {"two pictures",
       {600, 800, {scanned_page(jpeg).images[0], scanned_page(jpeg).images[0]}, "", false},
       PdfMode::Render},
      {"image mask without colour space",
       {600, 800, {{16, 16, "", "", bits}}, "", false},
       PdfMode::Render},
      {"CCITT fax picture",
       {600, 800, {{16, 16, "DeviceGray", "CCITTFaxDecode", std::string(8, '\0')}}, "", false},
       PdfMode::Render},
      {"vector art only", {600, 800, {}, "", true}, PdfMode::Render},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir temp;
    const fs::path pdf = temp.path() / "mixed.pdf";
    // The odd page sits between two extractable ones, so a check of the first or last page alone
    // would choose the wrong mode.
    testing::write_pdf(pdf, {scanned_page(jpeg), c.odd_page, scanned_page(jpeg)});
    EXPECT_EQ(choose_pdf_mode(pdf.string()), c.expected);
  }
}

// Page 0 is a plain scan that could be extracted, yet it becomes a PNG too, because the other two
// pages put the whole document in render mode.
TEST(PdfSourceTest, RenderedPagesArePngsSizedByTheZoomRule) {
  TempDir temp;
  const fs::path pdf = temp.path() / "mixed.pdf";
  testing::write_pdf(pdf, {scanned_page(testing::make_jpeg(16, 16)),
                           {600, 800, {}, "Chapter One", false},
                           {1200, 800, {}, "", true}});
  for (const bool pdfwidth : {false, true}) {
    SCOPED_TRACE(pdfwidth ? "pdfwidth" : "by height");
    const fs::path out = temp.path() / (pdfwidth ? "w" : "h");
    fs::create_directories(out);
    mupdf_pdf_process_pages_parallel(
        pdf.string(), out.string(), 1072, 1448, pdfwidth, [](const std::string&) {}, 2);
    EXPECT_THAT(files_below(out), ElementsAre("p-0.png", "p-1.png", "p-2.png"));
    const auto portrait = testing::png_size(out / "p-1.png");
    const auto landscape = testing::png_size(out / "p-2.png");
    if (pdfwidth) {
      EXPECT_EQ(portrait.first, 1072);
    } else {
      EXPECT_EQ(portrait.second, 1448);
    }
    EXPECT_EQ(landscape.second, 1448) << "landscape pages are always fitted by height";
  }
}

// Neither picture has a filter, so there is no JPEG stream to copy and extract mode writes PNG.
// PNG has no CMYK colour type, so that picture must be converted. The colour type is byte 25 of
// the file, after 8 signature bytes, 8 for chunk length and type, 8 for the dimensions and 1 for
// bit depth.
TEST(PdfSourceTest, ExtractionConvertsCmykAndUnstorablePicturesToPng) {
  TempDir temp;
  const fs::path pdf = temp.path() / "pictures.pdf";
  std::string cmyk(8 * 8 * 4, '\0');
  for (std::size_t i = 0; i < cmyk.size(); i += 4) cmyk[i] = '\xFF';  // full cyan
  std::string rgb(8 * 8 * 3, '\x80');
  testing::write_pdf(pdf, {{600, 800, {{8, 8, "DeviceCMYK", "", cmyk}}, "", false},
                           {600, 800, {{8, 8, "DeviceRGB", "", rgb}}, "", false}});
  ASSERT_EQ(choose_pdf_mode(pdf.string()), PdfMode::Extract);
  mupdf_pdf_process_pages_parallel(
      pdf.string(), temp.path().string(), 1072, 1448, false, [](const std::string&) {}, 1);
  EXPECT_TRUE(fs::exists(temp.path() / "p-0.png"));
  EXPECT_TRUE(fs::exists(temp.path() / "p-1.png"));
  EXPECT_EQ(testing::png_size(temp.path() / "p-0.png"), std::make_pair(8, 8));
  // Colour type 2 (RGB) in the PNG header: the CMYK picture was converted.
  EXPECT_EQ(read_bytes(temp.path() / "p-0.png")[25], '\x02');
}

// Calls the worker directly, because the whole-document call would choose render mode for this PDF
// and not reach the check.
TEST(PdfSourceTest, ExtractWorkerRefusesPagesWithSeveralPictures) {
  TempDir temp;
  const fs::path pdf = temp.path() / "two.pdf";
  const auto picture = scanned_page(testing::make_jpeg(16, 16)).images[0];
  testing::write_pdf(pdf, {{600, 800, {picture, picture}, "", false}, {600, 800, {}, "", false}});
  try {
    extract_page({0, 1, pdf.string(), temp.path().string(), 1072, 1448, false});
    ADD_FAILURE() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.kind(), FailureKind::UserWarning);
    EXPECT_STREQ(failure.what(),
                 "mupdf_pdf_extract_page_image() function can be used only with single image "
                 "pages.");
  }
}

TEST(PdfSourceTest, UnreadableOrUnrenderablePdfFailsTheWholeCall) {
  TempDir temp;
  const fs::path strip = temp.path() / "strip.pdf";
  // The strip is landscape and so fitted by height: a zoom of 1448 / 1 would make it 14000 * 1448
  // = 20,272,000 pixels wide. The error from that page has to reach the caller.
  testing::write_pdf(strip, {{14000, 1, {}, "", true}});
  try {
    mupdf_pdf_process_pages_parallel(strip.string(), temp.path().string(), 1072, 1448, false,
                                     [](const std::string&) {});
    ADD_FAILURE() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_STREQ(failure.what(), "Page 0 is too large to render.");
  }
  const fs::path pdf = temp.write("broken.pdf", "%PDF-1.4\nnothing here");
  const fs::path missing = temp.path() / "missing.pdf";
  EXPECT_THROW(mupdf_pdf_process_pages_parallel(pdf.string(), temp.path().string(), 1072, 1448,
                                                false, [](const std::string&) {}),
               Failure);
  EXPECT_THROW(mupdf_pdf_process_pages_parallel(missing.string(), temp.path().string(), 1072, 1448,
                                                false, [](const std::string&) {}),
               Failure);
}

TEST(PdfSourceTest, DocumentInformationGivesTitleAndAuthor) {
  TempDir temp;
  const fs::path pdf = temp.path() / "info.pdf";
  testing::write_pdf(pdf, {{600, 800, {}, "x", false}}, {"A Title", "Someone"});
  const PdfDocumentInfo info = read_pdf_info(pdf.string());
  EXPECT_EQ(info.title, "A Title");
  EXPECT_EQ(info.author, "Someone");
}

TEST(PdfJpgExtractTest, ScansRawStreamsForJpegs) {
  const std::string big = testing::make_jpeg(32, 32);
  ASSERT_GE(big.size(), STRAY_IMAGE_LENGTH_THRESHOLD);
  const std::string small = "\xFF\xD8" + std::string(100, 'x') + "\xFF\xD9";
  struct Case {
    std::string label;
    std::string file;
    int expected;  // -1: failure
    std::string message;
  };
  // A start marker 30 bytes after the word stream is passed over without error, but a JPEG that
  // lacks its endstream or end marker stops the run. In the last case the one FF D9 stands before
  // the stream and must not be taken for the picture's end. The filler is x because it is not a
  // hex digit; a letter such as a would be read as part of the \xD8 escape.
  const std::vector<Case> cases = {
      {"no jpeg", "%PDF stream\nabc\nendstream stream xyz endstream", 0, ""},
      {"two big and a small",
       "1 0 obj stream\n" + big + "\nendstream 2 0 obj stream\n" + small +
           "\nendstream endobj 3 0 obj << /Filter /DCTDecode >> stream\r\n" + big + "\nendstream",
       2, ""},
      {"marker too far after stream", "stream" + std::string(30, ' ') + big + "endstream", 0, ""},
      {"no endstream", "stream\n" + big, -1, "Didn't find end of stream!"},
      {"no end marker", "stream\n\xFF\xD8" + std::string(400, 'x') + "endstream", -1,
       "Didn't find end of JPG!"},
      {"end marker before a short stream", "\xFF\xD9 stream\n\xFF\xD8xx endstream", -1,
       "Didn't find end of JPG!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir temp;
    const fs::path file = temp.write("book.pdf", c.file);
    const fs::path out = temp.path() / "out";
    fs::create_directories(out);
    PdfJpgExtract extractor(file.string(), out.string());
    EXPECT_EQ(extractor.getPath(), out.string());
    if (c.expected < 0) {
      try {
        extractor.extract();
        ADD_FAILURE() << "no failure";
      } catch (const Failure& failure) {
        EXPECT_EQ(failure.kind(), FailureKind::General);
        EXPECT_EQ(failure.what(), c.message);
      }
      continue;
    }
    EXPECT_EQ(extractor.extract(), c.expected);
    // The small picture of 104 bytes is dropped and takes no number, so the third stream becomes
    // jpg1.jpg.
    if (c.expected == 2) {
      EXPECT_THAT(files_below(out), ElementsAre("jpg0.jpg", "jpg1.jpg"));
      EXPECT_EQ(read_bytes(out / "jpg0.jpg"), big);
    }
  }
}

}  // namespace
}  // namespace pagelark
