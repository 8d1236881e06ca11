// Whole conversions by the tav-c2e executable, checked from outside: the books must pass
// epubcheck, list their pages in order and have the page sizes the device implies.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <future>
#include <sstream>

#include "core/subprocess.hpp"
#include "image/codecs.hpp"
#include "image/write_atomically.hpp"
#include "support/archive_fixtures.hpp"
#include "support/book_reading.hpp"
#include "support/kindlegen_env.hpp"
#include "support/temp_dir.hpp"
#include "writers/dual_meta_fix.hpp"

namespace pagelark {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// The path of the executable goes in front of the given arguments, so callers pass only options
// and sources. The result carries the exit code and the printed output, which the tests attach to
// their failure messages.
ProcessResult run_c2e(std::vector<std::string> args) {
  args.insert(args.begin(), TAV_C2E_PATH);
  return subprocess_run(args);
}

// A writable copy of a corpus file or folder inside `dir` (books are written beside sources).
fs::path copy_source(const testing::TempDir& dir, const std::string& relative) {
  const fs::path from = testing::corpus_dir() / relative;
  fs::path to = dir.path() / from.filename();
  // The recursive option brings the subfolders along when the source is a folder; for a single
  // file it changes nothing.
  fs::copy(from, to, fs::copy_options::recursive);
  // The copy takes over the permission bits of its source, so a read-only corpus would give a
  // read-only copy. Adding the owner's write bit, not replacing the bits, keeps the read and
  // search bits that the walk below needs.
  fs::permissions(to, fs::perms::owner_write, fs::perm_options::add);
  if (fs::is_directory(to)) {
    for (const auto& entry : fs::recursive_directory_iterator(to)) {
      fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add);
    }
  }
  return to;
}

// Writes a white grayscale page with one panel of the given gray. Missing parent folders are made
// first, so a caller can name a page inside a chapter folder that does not exist yet.
void write_png(const fs::path& path, int width, int height, std::uint8_t gray) {
  fs::create_directories(path.parent_path());
  image::Image page(width, height, image::Mode::L, 255);
  // A dark panel, so that the page is neither blank nor croppable to nothing.
  for (int y = height / 8; y < height * 7 / 8; ++y) {
    // With a 600 by 800 page the panel covers rows 100 to 699 and columns 75 to 524, which leaves
    // a white margin on every side.
    for (int x = width / 8; x < width * 7 / 8; ++x) page.row(y)[x] = gray;
  }
  image::write_atomically(path, image::encode_png(page));
}

struct Screen {
  int width;
  int height;
};

// Goes by the end of the name alone and minds upper and lower case: "1.jpg" counts, while "1.JPG"
// and "1.jpeg" do not. The page counts in the tests rest on this list.
bool is_page_image(const std::string& name) {
  static const std::array<std::string_view, 4> kinds = {".jpg", ".png", ".gif", ".webp"};
  return std::any_of(kinds.begin(), kinds.end(),
                     [&](std::string_view ext) { return name.ends_with(ext); });
}

// The checks are EXPECT, not ASSERT, so a loop over pages reports each page that is too large
// instead of stopping at the first. A size equal to the screen passes.
void expect_fits(std::pair<int, int> size, Screen screen, const std::string& what) {
  EXPECT_LE(size.first, screen.width) << what;
  EXPECT_LE(size.second, screen.height) << what;
  EXPECT_GT(size.first, 0) << what;
}

// The EPUB container, the package and the pages of a converted book.
void check_epub(const fs::path& book, Screen screen) {
  SCOPED_TRACE(book.string());
  // A failed ASSERT leaves only this function; the calling test goes on with its next statement.
  // It stands first because the reads below need the file.
  ASSERT_TRUE(fs::is_regular_file(book));
  const auto check = testing::epubcheck(book);
  EXPECT_TRUE(check.passed()) << check.output;

  const auto entries = testing::zip_entries(book);
  ASSERT_FALSE(entries.empty());
  // The EPUB container format wants "mimetype" as the first entry and uncompressed, so that the
  // file type can be read at a fixed place. The loop below holds every other entry to being stored
  // as well.
  EXPECT_EQ(entries.front().name, "mimetype");
  for (const auto& entry : entries) EXPECT_TRUE(entry.stored()) << entry.name;

  const testing::Epub epub = testing::read_epub(book);
  const auto spine = epub.spine_items();
  ASSERT_FALSE(spine.empty());
  EXPECT_FALSE(epub.ncx.empty());
  EXPECT_FALSE(epub.nav.empty());
  // Every table-of-contents entry points at a page of the spine.
  std::vector<std::string> pages;
  pages.reserve(spine.size());
  for (const auto* item : spine) pages.push_back(item->path);
  for (const auto& entry : epub.ncx) {
    EXPECT_NE(std::find(pages.begin(), pages.end(), entry.path), pages.end()) << entry.src;
  }
  // Every page image fits the screen.
  int images = 0;
  for (const auto& entry : entries) {
    // The cover picture is left out because it has no page of its own in the spine and would put
    // the count below one too high.
    if (!is_page_image(entry.name) || entry.name.ends_with("cover.jpg")) continue;
    ++images;
    expect_fits(testing::pixel_size(testing::zip_read(book, entry.name)), screen, entry.name);
  }
  // One image for each spine item: an image that no page uses, or a page without its image, makes
  // the two numbers differ.
  EXPECT_EQ(images, static_cast<int>(spine.size()));
}

// The pages of a CBZ, in archive order.
std::vector<std::string> cbz_pages(const fs::path& book) {
  // The names keep the order of the archive and are not sorted here, so that a caller can test
  // that order itself. The function returns a value, so it can use EXPECT but not ASSERT, which
  // needs a void function.
  std::vector<std::string> names;
  for (const auto& entry : testing::zip_entries(book)) {
    EXPECT_TRUE(entry.stored()) << entry.name;
    if (is_page_image(entry.name)) names.push_back(entry.name);
  }
  return names;
}

// One row of the table below: a source, the options to convert it with, and what must come out.
// The source path itself is not part of the options; the test appends the path of its copy.
struct Conversion {
  std::string source;  // below the corpus
  std::vector<std::string> args;
  std::string book;  // the expected output's name beside the copied source
  Screen screen;
};

TEST(Books, EveryKindOfSourceBecomesAValidBook) {
  // Without the corpus the test is skipped, but without epubcheck it fails, so a setup that lacks
  // the checker cannot pass unnoticed.
  if (testing::corpus_dir().empty()) GTEST_SKIP() << "no corpus beside this checkout";
  ASSERT_TRUE(testing::epubcheck_available()) << "epubcheck is a test dependency";
  // The expected names hold naming rules too. For the KoC profile "Captain Science #001" becomes
  // "Captain_Science_001", while the KV rows keep spaces and "#". An EPUB source gets "_tav0",
  // since "haruko-jpeg.epub" is already taken by the source beside it. The KFX format also yields
  // a file ending in ".epub".
  const std::vector<Conversion> conversions = {
      {"pages/pencil-gray_pepper-carrot-mini",
       {"-p", "KV", "-f", "EPUB"},
       "pencil-gray_pepper-carrot-mini.epub",
       {1072, 1448}},
      {"archives/captain-science_comicbox/Captain Science #001.cbz",
       {"-p", "KoC"},
       "Captain_Science_001.kepub.epub",
       {1072, 1448}},
      {"pdf/scan-and-image-edge-cases_ocrmypdf/multipage.pdf",
       {"-p", "KPW5", "-f", "EPUB"},
       "multipage.epub",
       {1236, 1648}},
      {"pdf/vector/kiron-ang_measles-comic_1page_vector.pdf",
       {"-p", "KoC"},
       "kiron_ang_measles_comic_1page_vector.kepub.epub",
       {1072, 1448}},
      {"epub/fixed-layout-comics/haruko-jpeg.epub",
       {"-p", "KV", "-f", "EPUB"},
       "haruko-jpeg_tav0.epub",
       {1072, 1448}},
      {"archives/captain-science_comicbox/Captain Science #001-cbi.cbr",
       {"-p", "KV", "-f", "KFX"},
       "Captain Science #001-cbi.epub",
       {1072, 1448}},
  };
  for (const auto& c : conversions) {
    SCOPED_TRACE(c.source);
    // Each row has its own folder, removed at the end of the turn, so no book of an earlier row
    // can be taken for the output of this one.
    testing::TempDir dir;
    const fs::path source = copy_source(dir, c.source);
    std::vector<std::string> args = c.args;
    args.push_back(source.string());
    const auto result = run_c2e(args);
    // This ASSERT stands in the test body, so one failed conversion ends the whole test and the
    // remaining rows do not run.
    ASSERT_EQ(result.returncode, 0) << result.output;
    EXPECT_THAT(result.output, HasSubstr("Working on " + source.string() + "..."));
    check_epub(dir.path() / c.book, c.screen);
  }
}

// A folder of portrait pages with one double-page spread in the middle.
fs::path book_with_spread(const testing::TempDir& dir) {
  const fs::path book = dir.path() / "book";
  for (int p = 1; p <= 6; ++p) {
    // Page 3 is 1200 by 800, exactly two of the 600 by 800 portrait pages side by side. The grays
    // run from 20 to 120, so each page differs from the others and from the white margin.
    const bool spread = p == 3;
    write_png(book / (std::to_string(p) + ".png"), spread ? 1200 : 600, 800,
              static_cast<std::uint8_t>(20 * p));
  }
  return book;
}

// A folder of long strips: dark panels separated by white gutters, as webtoons are drawn.
fs::path webtoon_strips(const testing::TempDir& dir) {
  const fs::path book = dir.path() / "book";
  // The strips are written without write_png, which would have made the folder, so it is made
  // here.
  fs::create_directories(book);
  for (int s = 1; s <= 2; ++s) {
    image::Image strip(700, 4000, image::Mode::L, 255);
    for (int panel = 0; panel < 4; ++panel) {
      // Each panel is 700 rows high in a band of 1000: panel 2 covers rows 2100 to 2799 and panel
      // 3 starts at 3100, which leaves a white gutter of 300 rows between them.
      for (int y = 100 + panel * 1000; y < 800 + panel * 1000; ++y) {
        for (int x = 50; x < 650; ++x) strip.row(y)[x] = static_cast<std::uint8_t>(30 * panel);
      }
    }
    image::write_atomically(book / (std::to_string(s) + ".png"), image::encode_png(strip));
  }
  return book;
}

TEST(Books, KindleKoboMangaAndWebtoonBooksPassEpubcheckWithoutErrors) {
  ASSERT_TRUE(testing::epubcheck_available()) << "epubcheck is a test dependency";
  struct Case {
    std::string name;
    std::vector<std::string> args;
    bool webtoon;
    std::string book;
    Screen screen;
  };
  // Each profile appears with its own screen size and file ending, so a changed profile in a row
  // needs both changed with it. The split spread differs from the first row only by "-r 2".
  const std::vector<Case> cases = {
      {"Kindle book with a spread", {"-p", "KPW5", "-f", "EPUB"}, false, "book.epub", {1236, 1648}},
      {"Kindle book with a split spread",
       {"-p", "KPW5", "-f", "EPUB", "-r", "2"},
       false,
       "book.epub",
       {1236, 1648}},
      {"Kobo book with a spread", {"-p", "KoC"}, false, "book.kepub.epub", {1072, 1448}},
      {"Kindle manga", {"-p", "KPW5", "-f", "EPUB", "-m"}, false, "book.epub", {1236, 1648}},
      {"Kobo manga", {"-p", "KoC", "-m"}, false, "book.kepub.epub", {1072, 1448}},
      {"Kindle webtoon", {"-p", "KV", "-f", "EPUB", "-w"}, true, "book.epub", {1072, 1448}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    std::vector<std::string> args = c.args;
    // The flag only chooses which source is drawn; the row must also carry "-w" to be converted as
    // a webtoon. Both helpers name their folder "book", which is why the expected names start with
    // it.
    args.push_back((c.webtoon ? webtoon_strips(dir) : book_with_spread(dir)).string());
    const auto result = run_c2e(args);
    ASSERT_EQ(result.returncode, 0) << result.output;
    const fs::path book = dir.path() / c.book;
    check_epub(book, c.screen);
    // Every page has a side, named as EPUB 3 defines it.
    for (const auto& item : testing::read_epub(book).spine) {
      // Only the start is compared, so an item may carry further properties after its side.
      EXPECT_THAT(item.properties,
                  ::testing::AnyOf(::testing::StartsWith("page-spread-left"),
                                   ::testing::StartsWith("page-spread-right"),
                                   ::testing::StartsWith("rendition:page-spread-center")))
          << item.idref;
    }
  }
}

// The size check in check_epub sets only an upper limit, so pages of different sizes would pass
// it. This test asks for equal sizes within the KFX format's book.
TEST(Books, SendToKindlePagesShareOneSize) {
  if (testing::corpus_dir().empty()) GTEST_SKIP() << "no corpus beside this checkout";
  testing::TempDir dir;
  const fs::path source = copy_source(dir, "pages/pencil-gray_pepper-carrot-mini");
  const auto result = run_c2e({"-p", "KV", "-f", "KFX", source.string()});
  ASSERT_EQ(result.returncode, 0) << result.output;
  const fs::path book = dir.path() / "pencil-gray_pepper-carrot-mini.epub";
  std::vector<std::pair<int, int>> sizes;
  for (const auto& entry : testing::zip_entries(book)) {
    if (is_page_image(entry.name) && !entry.name.ends_with("cover.jpg")) {
      sizes.push_back(testing::pixel_size(testing::zip_read(book, entry.name)));
    }
  }
  ASSERT_FALSE(sizes.empty());
  // Comparing with the first size is enough to show that all are equal, and the assertion above
  // makes sure that there is a first one.
  for (const auto& size : sizes) EXPECT_EQ(size, sizes.front());
}

TEST(Books, ArchivesBecomeCbzAndPdfWithEveryPageInOrder) {
  if (testing::corpus_dir().empty()) GTEST_SKIP() << "no corpus beside this checkout";
  testing::TempDir dir;
  const fs::path source =
      copy_source(dir, "archives/captain-science_comicbox/Captain Science #001.cb7");
  // The same copy is converted twice. This run has no "--delete", so the archive is still there
  // for the PDF run, and the two books differ in their endings.
  ASSERT_EQ(run_c2e({"-p", "KV", "-f", "CBZ", source.string()}).returncode, 0);
  const auto result = run_c2e({"-p", "KV", "-f", "PDF", source.string()});
  ASSERT_EQ(result.returncode, 0) << result.output;
  EXPECT_THAT(result.output, HasSubstr("Creating PDF file with MuPDF..."));

  const auto pages = cbz_pages(dir.path() / "Captain Science #001.cbz");
  ASSERT_FALSE(pages.empty());
  // Sorted names mean that a reader which sorts by name shows the pages in the same order as one
  // that follows the archive.
  EXPECT_TRUE(std::is_sorted(pages.begin(), pages.end()));
  for (const auto& page : pages) {
    expect_fits(
        testing::pixel_size(testing::zip_read(dir.path() / "Captain Science #001.cbz", page)),
        {1072, 1448}, page);
  }
  const auto pdf = testing::pdf_page_sizes(dir.path() / "Captain Science #001.pdf");
  EXPECT_EQ(pdf.size(), pages.size());
  for (const auto& page : pdf) {
    // PDF page sizes are fractions, so the limits lie half a unit above the 1072 by 1448 screen.
    EXPECT_LE(page.width, 1072.5);
    EXPECT_LE(page.height, 1448.5);
  }
}

// A folder book of `chapters` chapter folders with `pages` small pages each.
fs::path chapter_book(const testing::TempDir& dir, int chapters, int pages) {
  fs::path book = dir.path() / "book";
  for (int c = 1; c <= chapters; ++c) {
    for (int p = 1; p <= pages; ++p) {
      // All pages of a chapter share one gray, 10 for the first chapter and 120 for the twelfth.
      // The value fits a byte up to chapter 25 (250); chapter 26 would wrap round to 4.
      write_png(book / ("Chapter " + std::to_string(c)) / (std::to_string(p) + ".png"), 300, 400,
                static_cast<std::uint8_t>(10 * c));
    }
  }
  return book;
}

TEST(Books, ChaptersBecomeNumberedVolumes) {
  testing::TempDir dir;
  // Twelve chapters take the numbering past nine, where padding begins to matter, and
  // "--batchsplit 2" makes one volume of each chapter.
  const fs::path book = chapter_book(dir, 12, 1);
  const auto result =
      run_c2e({"-p", "KV", "-f", "EPUB", "--batchsplit", "2", "-t", "Saga", book.string()});
  ASSERT_EQ(result.returncode, 0) << result.output;
  for (int n = 1; n <= 12; ++n) {
    const fs::path volume = dir.path() / ("book " + std::to_string(n) + ".epub");
    ASSERT_TRUE(fs::exists(volume)) << volume;
    // The title pads the number to the width of the total and the file name does not: volume 7 is
    // "book 7.epub" with the title "Saga [07/12]".
    const std::string number = (n < 10 ? "0" : "") + std::to_string(n);
    EXPECT_EQ(testing::read_epub(volume).title, "Saga [" + number + "/12]");
  }
  EXPECT_FALSE(fs::exists(dir.path() / "book 13.epub"));
  check_epub(dir.path() / "book 7.epub", {1072, 1448});

  // Three volumes count without padding; a single volume keeps its title and name.
  testing::TempDir three;
  ASSERT_EQ(
      run_c2e({"-p", "KV", "-f", "CBZ", "--batchsplit", "2", chapter_book(three, 3, 2).string()})
          .returncode,
      0);
  for (int n = 1; n <= 3; ++n) {
    // Two pages in each volume show that every chapter went whole into its own volume.
    EXPECT_EQ(cbz_pages(three.path() / ("book " + std::to_string(n) + ".cbz")).size(), 2U);
  }
  testing::TempDir one;
  ASSERT_EQ(run_c2e({"-p", "KV", "-f", "EPUB", chapter_book(one, 3, 2).string()}).returncode, 0);
  const testing::Epub single = testing::read_epub(one.path() / "book.epub");
  EXPECT_EQ(single.title, "book");
  // Three chapters of two pages give six spine items, but the table of contents lists only the
  // three chapters.
  EXPECT_EQ(single.spine.size(), 6U);
  EXPECT_EQ(single.ncx.size(), 3U);
}

// Each case is a block of its own, so its folder, environment and KindleGen double are gone before
// the next case starts.
TEST(Books, DeleteRemovesOnlyWhatTheConversionOwns) {
  {
    SCOPED_TRACE("plain conversion: the source goes");
    testing::TempDir dir;
    const fs::path book = chapter_book(dir, 1, 2);
    ASSERT_EQ(run_c2e({"-p", "KV", "-f", "CBZ", "--delete", book.string()}).returncode, 0);
    EXPECT_FALSE(fs::exists(book));
    EXPECT_TRUE(fs::exists(dir.path() / "book.cbz"));
  }
  {
    SCOPED_TRACE("fusion: the user's sources stay, the fused folder goes");
    testing::TempDir dir;
    const fs::path temp = dir.path() / "tmp";
    fs::create_directories(temp);
    // The conversion inherits this TMPDIR, which moves its temporary files into a folder that
    // starts out empty. That makes the check for leftovers below possible.
    testing::ScopedEnv tmpdir("TMPDIR", temp.string());
    const fs::path a = dir.path() / "a";
    const fs::path b = dir.path() / "b";
    write_png(a / "1.png", 300, 400, 20);
    write_png(b / "1.png", 300, 400, 40);
    const auto result =
        run_c2e({"-p", "KV", "-f", "EPUB", "--filefusion", "--delete", a.string(), b.string()});
    ASSERT_EQ(result.returncode, 0) << result.output;
    EXPECT_TRUE(fs::exists(a / "1.png"));
    EXPECT_TRUE(fs::exists(b / "1.png"));
    // The fused book is named after the first source given and lies beside it.
    EXPECT_TRUE(fs::exists(dir.path() / "a [fused].epub"));
    EXPECT_TRUE(fs::is_empty(temp));
    const testing::Epub fused = testing::read_epub(dir.path() / "a [fused].epub");
    ASSERT_EQ(fused.ncx.size(), 2U);
    // Each source becomes a table-of-contents entry under its folder name, in the order of the
    // arguments.
    EXPECT_EQ(fused.ncx[0].label, "a");
    EXPECT_EQ(fused.ncx[1].label, "b");
  }
  {
    SCOPED_TRACE("light novel: the source stays");
    testing::TempDir dir;
    const fs::path book = chapter_book(dir, 1, 2);
    ASSERT_EQ(run_c2e({"-p", "KoC", "--lightnovel", "--delete", book.string()}).returncode, 0);
    EXPECT_TRUE(fs::exists(book / "Chapter 1" / "1.png"));
    EXPECT_TRUE(fs::exists(dir.path() / "book.cbz"));
  }
  {
    SCOPED_TRACE("EPUB passthrough: the source stays");
    testing::TempDir dir;
    testing::KindleGenDouble kindlegen(dir.path() / "runs.log");
    // An EPUB of our own making, so that the case needs nothing from outside the checkout.
    const fs::path pages = chapter_book(dir, 1, 2);
    ASSERT_EQ(run_c2e({"-p", "KPW5", "-f", "EPUB", pages.string()}).returncode, 0);
    const fs::path source = dir.path() / "novel.epub";
    // The new name tells the source apart from the books made of "book": the MOBI is then expected
    // as "novel.mobi", beside a source that must survive "--delete".
    fs::rename(dir.path() / "book.epub", source);
    const auto result =
        run_c2e({"-p", "KPW5", "-f", "MOBI", "--epub-passthrough", "--delete", source.string()});
    ASSERT_EQ(result.returncode, 0) << result.output;
    EXPECT_TRUE(fs::exists(source));
    EXPECT_TRUE(fs::exists(dir.path() / "novel.mobi")) << result.output;
  }
}

TEST(Books, LightNovelModeKeepsTheArchiveAndShrinksLargePages) {
  if (testing::corpus_dir().empty()) GTEST_SKIP() << "no corpus beside this checkout";
  testing::TempDir dir;
  const fs::path source =
      copy_source(dir, "archives/captain-science_comicbox/Captain Science #001-cix-cbi.cbr");
  // A screen smaller than the pages (about 112 x 160), so that every page must shrink.
  const auto result = run_c2e({"-p", "KoC", "--customwidth", "100", "--customheight", "120",
                               "--lightnovel", source.string()});
  ASSERT_EQ(result.returncode, 0) << result.output;
  const fs::path book = dir.path() / "Captain Science #001-cix-cbi.cbz";
  // The expected names come from bsdtar, not from the program under test, so the test needs that
  // tool on the path.
  const auto listed = subprocess_run({"bsdtar", "-tf", source.string()});
  ASSERT_EQ(listed.returncode, 0) << listed.output;
  std::vector<std::string> source_files;
  std::istringstream lines(listed.output);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && !line.ends_with("/")) source_files.push_back(line);
  }
  std::vector<std::string> book_files;
  // 7-Zip adds folder entries of its own: only files count.
  for (const auto& entry : testing::zip_entries(book)) {
    if (!entry.name.ends_with("/")) book_files.push_back(entry.name);
  }
  // The two archives may list their files in different orders, so both lists are sorted. The
  // comparison then catches lost, added, renamed and doubled files, including those that are not
  // images.
  std::sort(source_files.begin(), source_files.end());
  std::sort(book_files.begin(), book_files.end());
  EXPECT_EQ(book_files, source_files);
  for (const auto& name : book_files) {
    if (!is_page_image(name)) continue;
    const std::string data = testing::zip_read(book, name);
    expect_fits(testing::pixel_size(data), {100, 120}, name);
    const image::Image page = image::decode_image(
        std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
    // Besides fitting the screen, the pages must come out as grayscale.
    EXPECT_EQ(page.mode, image::Mode::L) << name;
  }
}

TEST(Books, TwoConversionsAtOnceBothSucceed) {
  testing::TempDir dir;
  testing::TempDir first_dir;
  testing::TempDir second_dir;
  const fs::path temp = dir.path() / "tmp";
  fs::create_directories(temp);
  // The variable is set before the threads start, because changing the environment while another
  // thread reads it is not safe. Both conversions thus share one temporary folder.
  testing::ScopedEnv tmpdir("TMPDIR", temp.string());
  // Both sources are called "book", so temporary names made from the source name alone would
  // clash. The books hold 3 times 4 and 4 times 3 pages, 12 each.
  const fs::path first = chapter_book(first_dir, 3, 4);
  const fs::path second = chapter_book(second_dir, 4, 3);
  // With the default policy the call could be put off until get(), and the conversions would then
  // run one after the other.
  auto one = std::async(std::launch::async, [&] {
    return run_c2e({"-p", "KV", "-f", "EPUB", first.string()});
  });
  auto two = std::async(std::launch::async, [&] {
    return run_c2e({"-p", "KV", "-f", "EPUB", second.string()});
  });
  const auto a = one.get();
  const auto b = two.get();
  EXPECT_EQ(a.returncode, 0) << a.output;
  EXPECT_EQ(b.returncode, 0) << b.output;
  EXPECT_EQ(testing::read_epub(first_dir.path() / "book.epub").spine.size(), 12U);
  EXPECT_EQ(testing::read_epub(second_dir.path() / "book.epub").spine.size(), 12U);
  EXPECT_TRUE(fs::is_empty(temp));
}

TEST(Books, AFailedConversionLeavesNoBook) {
  testing::TempDir dir;
  const fs::path book = dir.path() / "book";
  write_png(book / "1.png", 300, 400, 20);
  // The second page has the name of an image but not its content, so the conversion fails after a
  // good first page.
  dir.write("book/2.png", "not really a png");
  for (const char* format : {"EPUB", "CBZ", "PDF"}) {
    SCOPED_TRACE(format);
    const auto result = run_c2e({"-p", "KV", "-f", format, "--no-preflight", book.string()});
    EXPECT_EQ(result.returncode, 1) << result.output;
    // Only the two sources may be left. The folder is shared by the three formats, so a partial
    // book from one of them would also show up in the next turn.
    EXPECT_EQ(testing::files_below(dir.path()),
              (std::vector<std::string>{"book/1.png", "book/2.png"}));
  }
}

// The text of the first EXTH record of `type` in the MOBI book header.
std::string exth_text(const fs::path& mobi, std::uint32_t type) {
  std::ifstream in(mobi, std::ios::binary);
  const Bytes file{std::istreambuf_iterator<char>(in), {}};
  // Section 0 is the record that holds the book header. A missing record gives an empty string,
  // which looks the same as a record without text.
  const auto found = read_exth(readsection(file, 0), type);
  return found.empty() ? "" : std::string(found.front().begin(), found.front().end());
}

// The uuid the package document gave the book.
std::string book_uuid(const fs::path& epub) {
  const std::string opf = testing::zip_read(epub, "OEBPS/content.opf");
  const auto at = opf.find("urn:uuid:");
  // The 9 is the length of "urn:uuid:" and 36 that of a uuid written with its hyphens. Without the
  // marker the result is empty.
  return at == std::string::npos ? "" : opf.substr(at + 9, 36);
}

// The MOBI step with either builder: KindleGen (the test double) or the built-in writer.
class KindleMobi : public ::testing::TestWithParam<std::string> {};

TEST_P(KindleMobi, CarriesTheBookIdentifier) {
  const std::string builder = GetParam();
  testing::TempDir dir;
  testing::KindleGenDouble kindlegen(dir.path() / "runs.log");
  const fs::path book = chapter_book(dir, 2, 2);
  // MOBI+EPUB keeps both files, so the identifier in the MOBI can be compared with the one in the
  // EPUB of the same run.
  const auto result =
      run_c2e({"-p", "KPW5", "-f", "MOBI+EPUB", "--mobi-builder", builder, book.string()});
  ASSERT_EQ(result.returncode, 0) << result.output;
  EXPECT_THAT(result.output, HasSubstr("Creating MOBI files..."));
  const fs::path epub = dir.path() / "book.epub";
  const fs::path mobi = dir.path() / "book.mobi";
  ASSERT_TRUE(fs::exists(epub));
  ASSERT_TRUE(fs::exists(mobi));
  // The header fix makes the book's uuid the MOBI's ASIN, and a Kindle profile's book a
  // personal document.
  const std::string uuid = book_uuid(epub);
  // Without this check two missing identifiers would compare as equal empty strings on the next
  // line.
  EXPECT_EQ(uuid.size(), 36U);
  EXPECT_EQ(exth_text(mobi, 113), uuid);
  EXPECT_EQ(exth_text(mobi, 501), "PDOC");

  // Without MOBI+EPUB the EPUB goes once the MOBI is made; --ebok makes it a book.
  testing::TempDir plain;
  const fs::path other = chapter_book(plain, 1, 2);
  ASSERT_EQ(
      run_c2e({"-p", "KPW5", "-f", "MOBI", "--ebok", "--mobi-builder", builder, other.string()})
          .returncode,
      0);
  EXPECT_TRUE(fs::exists(plain.path() / "book.mobi"));
  EXPECT_FALSE(fs::exists(plain.path() / "book.epub"));
  EXPECT_EQ(exth_text(plain.path() / "book.mobi", 501), "EBOK");
  EXPECT_EQ(exth_text(plain.path() / "book.mobi", 113).size(), 36U);
  // Only KindleGen by name ran the double: a probe and a build per conversion.
  EXPECT_EQ(testing::read_lines_count(dir.path() / "runs.log"), builder == "kindlegen" ? 4U : 0U);
}

INSTANTIATE_TEST_SUITE_P(Builders, KindleMobi, ::testing::Values("kindlegen", "builtin"));

TEST(Books, MobiWithoutKindleGenIsBuiltByTheBuiltInWriter) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir.path() / "bin");
  // The folder is empty, so the lookup finds no KindleGen there. The executable under test is
  // started through TAV_C2E_PATH.
  testing::ScopedPath path((dir.path() / "bin").string());
  const fs::path book = chapter_book(dir, 1, 2);
  const auto result = run_c2e({"-p", "KPW5", "-f", "MOBI", book.string()});
  ASSERT_EQ(result.returncode, 0) << result.output;
  EXPECT_THAT(result.output, HasSubstr("KindleGen not found: building MOBI with the built-in "
                                       "writer."));
  // Only files count here, not the empty "bin" or the chapter folder. An EPUB left behind from the
  // MOBI step would make it four.
  EXPECT_EQ(testing::files_below(dir.path()).size(), 3U);  // two pages and the book
  EXPECT_EQ(exth_text(dir.path() / "book.mobi", 501), "PDOC");
}

TEST(Books, WebtoonStripsBecomeScreenSizedPages) {
  if (testing::corpus_dir().empty()) GTEST_SKIP() << "no corpus beside this checkout";
  testing::TempDir dir;
  const fs::path source = copy_source(dir, "webtoon/tori-no-me_vertical-scroll-manga");
  const auto result = run_c2e({"-p", "KV", "-f", "EPUB", "--webtoon", source.string()});
  ASSERT_EQ(result.returncode, 0) << result.output;
  EXPECT_THAT(result.output, HasSubstr("Splitting images..."));
  const fs::path book = dir.path() / "tori-no-me_vertical-scroll-manga.epub";
  check_epub(book, {1072, 1448});
  // The strips were cut into more pages than there were source images.
  std::size_t sources = 0;
  for (const auto& entry : fs::directory_iterator(source)) {
    if (is_page_image(entry.path().filename().string())) ++sources;
  }
  const testing::Epub epub = testing::read_epub(book);
  EXPECT_GT(epub.spine.size(), sources);
  // A webtoon book has no cover picture, and its pages follow the strip's order.
  std::vector<std::string> pages;
  for (const auto& entry : testing::zip_entries(book)) {
    EXPECT_FALSE(entry.name.ends_with("cover.jpg")) << entry.name;
    if (entry.name.ends_with(".xhtml") && entry.name.starts_with("OEBPS/Text/")) {
      pages.push_back(entry.name);
    }
  }
  std::vector<std::string> spine;
  for (const auto* item : epub.spine_items()) spine.push_back(item->path);
  std::sort(pages.begin(), pages.end());
  // The spine must equal the page files sorted by name, which proves the order and also that no
  // page file is missing from the spine.
  EXPECT_EQ(spine, pages);
}

}  // namespace
}  // namespace pagelark
