// Every real PDF of the shared corpus gives one page image per page or fails cleanly.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "core/errors.hpp"
#include "sources/pdf_source.hpp"
#include "support/archive_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace pagelark {
namespace {

namespace fs = std::filesystem;
using testing::files_below;
using testing::TempDir;

// The empty corpus path is passed on as it is. Appending pdf to it would give the relative path
// pdf, which is not empty, and the skip checks in the tests would not trigger.
fs::path pdf_dir() {
  const fs::path corpus = testing::corpus_dir();
  return corpus.empty() ? fs::path{} : corpus / "pdf";
}

TEST(PdfCorpusTest, EveryPdfGivesItsPagesOrFailsCleanly) {
  if (pdf_dir().empty()) GTEST_SKIP() << "the shared corpus (../shared/corpus) is absent";
  struct Expected {
    std::vector<std::string> files;  // empty: the PDF must fail
  };
  // Keys are paths relative to the PDF folder. Output names carry the zero-based page number, so a
  // four-page document ends at p-3, and the extension shows whether a page came out as JPEG or
  // PNG.
  const std::map<std::string, Expected> known = {
      {"scan-and-image-edge-cases_ocrmypdf/c02-22.pdf", {{"p-0.jpeg"}}},
      {"scan-and-image-edge-cases_ocrmypdf/lichtenstein.pdf", {{"p-0.png"}}},
      {"scan-and-image-edge-cases_ocrmypdf/cardinal.pdf",
       {{"p-0.png", "p-1.png", "p-2.png", "p-3.png"}}},
      {"scan-and-image-edge-cases_ocrmypdf/multipage.pdf",
       {{"p-0.png", "p-1.png", "p-2.png", "p-3.png", "p-4.png", "p-5.png"}}},
      {"pdf-variants_picopt/photo_jpeg.pdf", {{"p-0.jpeg"}}},
      {"pdf-variants_picopt/bilevel_ccitt.pdf", {{"p-0.png"}}},
      {"pdf-variants_picopt/inline_images.pdf", {{"p-0.png"}}},
      {"pdf-variants_picopt/encrypted.pdf", {}},
      {"vector/kiron-ang_measles-comic_1page_vector.pdf", {{"p-0.png"}}},
      {"vector/ocrmypdf_vector-art-no-fonts.pdf", {{"p-0.png"}}},
  };
  for (const auto& entry : fs::recursive_directory_iterator(pdf_dir())) {
    if (!entry.is_regular_file() || entry.path().extension() != ".pdf") continue;
    // The generic form uses forward slashes on each platform, which the keys above rely on.
    const std::string name = entry.path().lexically_relative(pdf_dir()).generic_string();
    SCOPED_TRACE(name);
    TempDir temp;
    // A subfolder of the temporary folder, so that a file written beside it can be noticed by
    // comparing the two counts below.
    const fs::path out = temp.path() / "pages";
    fs::create_directories(out);
    // Stays empty on success, which lets the checks below treat success and failure alike.
    std::string failure;
    try {
      mupdf_pdf_process_pages_parallel(entry.path().string(), out.string(), 1072, 1448, false,
                                       [](const std::string&) {});
    } catch (const Failure& caught) {
      failure = caught.what();
    }
    EXPECT_EQ(files_below(temp.path()).size(), files_below(out).size())
        << "written outside the output folder";
    const auto found = known.find(name);
    // An unlisted PDF need not match exact names, but it must succeed and give at least one page.
    if (found == known.end()) {
      EXPECT_EQ(failure, "") << "every corpus PDF but the encrypted one is readable";
      EXPECT_FALSE(files_below(out).empty());
      continue;
    }
    if (found->second.files.empty()) {
      EXPECT_NE(failure, "");
    } else {
      EXPECT_EQ(failure, "");
      EXPECT_EQ(files_below(out), found->second.files);
    }
  }
}

TEST(PdfCorpusTest, LegacyScanFindsTheScannedJpeg) {
  if (pdf_dir().empty()) GTEST_SKIP() << "the shared corpus (../shared/corpus) is absent";
  TempDir temp;
  PdfJpgExtract scan((pdf_dir() / "scan-and-image-edge-cases_ocrmypdf/c02-22.pdf").string(),
                     temp.path().string());
  // The scan yields its one embedded JPEG, while the vector page below holds none and gives 0
  // without throwing.
  EXPECT_EQ(scan.extract(), 1);
  PdfJpgExtract vector((pdf_dir() / "vector/ocrmypdf_vector-art-no-fonts.pdf").string(),
                       temp.path().string());
  EXPECT_EQ(vector.extract(), 0);
}

}  // namespace
}  // namespace pagelark
