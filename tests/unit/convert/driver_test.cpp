// Whole conversions through makeBook, for what only the driver can guarantee: every page the
// page stage made reaches a book, volumes stay within the target size once packed, and a
// failing page is named as the user knows it.
#include "convert/driver.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "core/errors.hpp"
#include "core/zip_reader.hpp"
#include "image/codecs.hpp"
#include "image/write_atomically.hpp"
#include "options/check_options.hpp"
#include "options/option_table.hpp"
#include "support/temp_dir.hpp"

namespace pagelark {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Work folders beside the source, inside the test's folder.
ConversionContext context_for(const char* format) {
  ConversionOptions o = default_options();
  o.profile = "KV";
  o.format = format;
  o.tempdir = true;
  ConversionContext context;
  // Tests change options on the returned context, so those later values don't pass through
  // checkOptions.
  context.options = checkOptions(o);
  return context;
}

// A gray page of noise: it compresses badly, so its size is known roughly in advance.
void write_noise_page(const fs::path& path, int width, int height, unsigned seed) {
  fs::create_directories(path.parent_path());
  image::Image page(width, height, image::Mode::L);
  // The seed fixes the page: the standard defines this generator's sequence, so the same seed
  // gives the same pixels on every platform.
  std::mt19937 random(seed);
  for (auto& value : page.pixels) value = static_cast<std::uint8_t>(random() & 0xFF);
  image::write_atomically(path, image::encode_png(page));
}

// Looks at the folder itself and not below it, which is where the tests expect finished books:
// beside the source folder.
std::vector<fs::path> files_with_extension(const fs::path& folder, const std::string& extension) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == extension) found.push_back(entry.path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

// Matches folders as well as files, since the work folders it is used to look for are directories.
std::vector<fs::path> files_with_prefix(const fs::path& folder, const std::string& prefix) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with(prefix)) found.push_back(entry.path());
  }
  return found;
}

// Another program cleaning the temporary folder while the conversion runs: at the first
// label of the writing stage, pages vanish from the work folders.
class PageRemover : public ProgressSink {
 public:
  explicit PageRemover(fs::path folder) : folder_(std::move(folder)) {}
  void progressBarTick(const std::string& text) override {
    // Acts once only. Waiting for this label matters: by then the page stage has finished, so the
    // pages have been counted as made and are lost afterwards.
    if (removed_ || text.find("Compressing") == std::string::npos) return;
    removed_ = true;
    for (const auto& entry : fs::recursive_directory_iterator(folder_)) {
      const std::string path = entry.path().string();
      // Both parts of the path are required so that only finished pages in a work folder are
      // taken; the source pages lie in "book" and stay.
      if (entry.is_regular_file() && path.find("TAV-") != std::string::npos &&
          path.find("OEBPS/Images") != std::string::npos && pages_to_remove_ > 0) {
        fs::remove(entry.path());
        --pages_to_remove_;
      }
    }
  }
  void addMessage(const std::string&, const std::string&, bool) override {}
  // The conversion is never asked to stop, so a failure in the test can't come from an
  // interruption.
  [[nodiscard]] bool conversionAlive() const override { return true; }

 private:
  fs::path folder_;
  bool removed_ = false;
  int pages_to_remove_ = 2;
};

TEST(MakeBook, PagesLostBetweenStagesFailTheConversionAndLeaveNoBook) {
  for (const char* format : {"EPUB", "CBZ"}) {
    SCOPED_TRACE(format);
    testing::TempDir dir;
    for (int i = 1; i <= 5; ++i) {
      write_noise_page(dir.path() / "book" / ("page " + std::to_string(i) + ".png"), 60, 80, i);
    }
    ConversionContext context = context_for(format);
    // The remover searches the whole test folder, because the work folders are made beside the
    // source there. It has to outlive makeBook, as the context only holds a pointer to it.
    PageRemover remover(dir.path());
    context.qtgui = &remover;
    try {
      (void)makeBook((dir.path() / "book").string(), context);
      ADD_FAILURE() << "no failure";
    } catch (const Failure& failure) {
      EXPECT_THAT(failure.what(),
                  HasSubstr("Pages went missing during the conversion: 2 of the 5"));
    }
    EXPECT_TRUE(files_with_extension(dir.path(), ".epub").empty());
    EXPECT_TRUE(files_with_extension(dir.path(), ".cbz").empty());
  }
}

TEST(MakeBook, VolumesStayWithinTheTargetSizeOncePacked) {
  for (const char* format : {"EPUB", "CBZ"}) {
    SCOPED_TRACE(format);
    testing::TempDir dir;
    constexpr int PAGES = 24;
    for (int i = 1; i <= PAGES; ++i) {
      // Starting at 101 keeps every name equally long, so sorting by name gives page order: p101
      // to p124.
      write_noise_page(dir.path() / "book" / ("p" + std::to_string(100 + i) + ".png"), 420, 560, i);
    }
    ConversionContext context = context_for(format);
    // The unit is a megabyte of 1,048,576 bytes, the limit checked below. The 24 pages hold 420 *
    // 560 = 235,200 gray values each, about 5.6 million together, and noise hardly compresses.
    context.options.targetsize = 1;
    const auto books = makeBook((dir.path() / "book").string(), context);
    ASSERT_GT(books.size(), 1U) << "the pages must need several volumes";
    std::size_t pages = 0;
    for (const auto& book : books) {
      // Measures the packed file, so the archive's own overhead counts towards the limit as well
      // as the pages.
      EXPECT_LE(fs::file_size(book), 1048576U) << book;
      const ZipReader zip(book);
      for (const auto& entry : zip.entries()) {
        // Covers are left out because they come on top of the pages. The sum over all volumes must
        // then be 24; a page dropped or repeated where one volume ends and the next begins would
        // change it.
        const bool page = entry.name.ends_with(".jpg") && !entry.name.ends_with("cover.jpg");
        if (page) ++pages;
      }
    }
    EXPECT_EQ(pages, static_cast<std::size_t>(PAGES));
  }
}

TEST(MakeBook, APageArchiveHoldsACoverOnlyWhenOneIsCutOutOfAWideFirstPage) {
  struct Case {
    bool smartcovercrop;
    int first_width;
    bool cover;
  };
  // Two conditions must meet: the option is on and the first page is wider than high. 160 x 80
  // with the option gives a cover, 160 x 80 without it gives none, and neither does 60 x 80 with
  // it.
  for (const Case c : {Case{true, 160, true}, Case{false, 160, false}, Case{true, 60, false}}) {
    SCOPED_TRACE(::testing::Message() << "smartcovercrop " << c.smartcovercrop << ", first page "
                                      << c.first_width << " wide");
    testing::TempDir dir;
    write_noise_page(dir.path() / "book" / "p1.png", c.first_width, 80, 1);
    write_noise_page(dir.path() / "book" / "p2.png", 60, 80, 2);
    ConversionContext context = context_for("CBZ");
    context.options.smartcovercrop = c.smartcovercrop;
    const auto books = makeBook((dir.path() / "book").string(), context);
    // Stops here if there isn't exactly one book, since front() on an empty list is undefined.
    ASSERT_EQ(books.size(), 1U);
    const ZipReader zip(books.front());
    const bool cover = std::any_of(zip.entries().begin(), zip.entries().end(),
                                   [](const auto& entry) { return entry.name == "##cover.jpg"; });
    EXPECT_EQ(cover, c.cover);
  }
}

TEST(MakeBook, AnUndecodablePageIsNamedAsInTheSource) {
  testing::TempDir dir;
  write_noise_page(dir.path() / "book" / "ch 1" / "page 001.png", 60, 80, 1);
  // A header that reads, and nothing a decoder can use after it.
  const std::string header("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x3c\0\0\0\x50\x08\0\0\0\0xxxx",
                           33);
  dir.write("book/ch 1/page 004.png", header);
  ConversionContext context = context_for("EPUB");
  context.options.preflight = false;  // the scan would name the page first: reach the page stage
  try {
    (void)makeBook((dir.path() / "book").string(), context);
    ADD_FAILURE() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_THAT(failure.what(), HasSubstr("ch 1/page 004.png"));
    // TAV- begins the names of the work folders. Neither the message nor the trace may show it, as
    // the user knows the page only by its place in the source.
    EXPECT_THAT(failure.what(), ::testing::Not(HasSubstr("TAV-")));
    EXPECT_THAT(failure.trace(), ::testing::Not(HasSubstr("TAV-")));
  }
  // The failed conversion leaves no work folder behind (they go beside the source here).
  EXPECT_TRUE(files_with_prefix(dir.path(), "TAV-").empty());
}

TEST(MakeBook, DeleteIsRefusedWhenTheBookWouldLandInsideTheSource) {
  testing::TempDir dir;
  write_noise_page(dir.path() / "comic" / "p1.png", 60, 80, 1);
  struct Case {
    std::string output;  // relative to the test folder
    bool refused;
  };
  // Refused are the source itself, a folder or a file below it, and a path that leads back to it
  // only once ".." is resolved. The accepted case must stay last: it deletes the source, which the
  // cases before it need and must leave intact.
  const Case cases[] = {{"comic", true},
                        {"comic/books", true},
                        {"comic/book.epub", true},
                        {"./comic/../comic", true},
                        {"elsewhere", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    ConversionContext context = context_for("EPUB");
    context.options.delete_ = true;
    context.options.output = (dir.path() / c.output).string();
    if (c.refused) {
      try {
        (void)makeBook((dir.path() / "comic").string(), context);
        ADD_FAILURE() << "converted and deleted";
      } catch (const Failure& failure) {
        EXPECT_EQ(failure.kind(), FailureKind::UserWarning);
        EXPECT_THAT(failure.what(), HasSubstr("--delete"));
      }
      EXPECT_TRUE(fs::exists(dir.path() / "comic" / "p1.png")) << "nothing was touched";
    } else {
      // The book goes outside the source this time, so the conversion runs to its end and only the
      // source disappears.
      const auto books = makeBook((dir.path() / "comic").string(), context);
      ASSERT_EQ(books.size(), 1U);
      EXPECT_TRUE(fs::exists(books.front()));
      EXPECT_FALSE(fs::exists(dir.path() / "comic")) << "--delete removed the source";
    }
  }
}

}  // namespace
}  // namespace pagelark
