// Kindle books made by the built-in MOBI writer, checked by readers that are not ours: calibre's
// metadata reader, its MOBI inspector and its MOBI-to-EPUB conversion, and an npm KF8 parser
// under node. The tests skip when a reader is not installed (scripts/install-deps installs
// both).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "core/subprocess.hpp"
#include "support/book_reading.hpp"
#include "support/cli_runs.hpp"
#include "support/temp_dir.hpp"

namespace pagelark {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

bool calibre_available() {
  return find_program("ebook-convert") && find_program("ebook-meta") &&
         find_program("calibre-debug");
}

// A writable copy of a corpus folder inside `dir`, `pages` of its pages at most.
fs::path copy_pages(const testing::TempDir& dir, const std::string& relative, std::size_t pages) {
  const fs::path from = testing::corpus_dir() / "pages" / relative;
  const fs::path to = dir.path() / relative;
  fs::create_directories(to);
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(from)) {
    if (entry.is_regular_file() && entry.path().extension() != ".md") files.push_back(entry);
  }
  std::sort(files.begin(), files.end());
  for (std::size_t i = 0; i < files.size() && i < pages; ++i) {
    fs::copy_file(files[i], to / files[i].filename());
    fs::permissions(to / files[i].filename(), fs::perms::owner_write, fs::perm_options::add);
  }
  return to;
}

// The image bytes a book's pages show, in spine order: every <img src> of every spine document.
std::vector<std::string> page_images(const fs::path& epub) {
  const testing::Epub book = testing::read_epub(epub);
  std::vector<std::string> images;
  for (const testing::ManifestItem* item : book.spine_items()) {
    const std::string xhtml = testing::zip_read(epub, item->path);
    for (std::size_t at = xhtml.find("<img"); at != std::string::npos;
         at = xhtml.find("<img", at + 1)) {
      const std::size_t src = xhtml.find("src=\"", at);
      const std::size_t end = xhtml.find('"', src + 5);
      const std::string href = xhtml.substr(src + 5, end - src - 5);
      const fs::path target =
          (fs::path(item->path).parent_path() / href).lexically_normal().generic_string();
      images.push_back(testing::zip_read(epub, target.generic_string()));
    }
  }
  return images;
}

const fs::path READERS = fs::path(PAGELARK_SOURCE_DIR) / "tests" / "readers";

bool node_reader_available() {
  return find_program("node") && fs::exists(READERS / "node_modules" / "@lingo-reader");
}

// The bytes of a file.
std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct Case {
  std::string name;
  std::vector<std::string> args;
  std::string corpus;
};

class BuiltInMobi : public ::testing::TestWithParam<Case> {};

// Converts `source` with the case's switches into a MOBI (and its EPUB) titled "Bird Book" by the
// built-in writer.
auto make_builtin_mobi(const Case& c, const fs::path& source,
                       const std::vector<std::string>& extra = {}) {
  std::vector<std::string> args = c.args;
  for (const char* more : {"-f", "MOBI+EPUB", "--mobi-builder", "builtin", "-t", "Bird Book"}) {
    args.emplace_back(more);
  }
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(source.string());
  return testing::run_c2e(args);
}

// One book per profile: calibre reads the metadata, decodes both parts and every index, and
// converts the book back to an EPUB that shows every page image byte for byte, in order.
TEST_P(BuiltInMobi, CalibreReadsTheBookBack) {
  if (testing::corpus_dir().empty()) GTEST_SKIP() << "no corpus beside this checkout";
  if (!calibre_available()) GTEST_SKIP() << "calibre is not installed";
  const Case& c = GetParam();
  testing::TempDir dir;
  const fs::path source = copy_pages(dir, c.corpus, 4);
  const auto made = make_builtin_mobi(c, source, {"-a", "Ann Author"});
  ASSERT_EQ(made.returncode, 0) << made.output;
  EXPECT_THAT(made.output, Not(HasSubstr("KindleGen not found")));  // asked for by name
  const fs::path epub = source.string() + ".epub";
  const fs::path mobi = source.string() + ".mobi";
  ASSERT_TRUE(fs::exists(mobi)) << made.output;
  const std::string opf = testing::zip_read(epub, "OEBPS/content.opf");
  const std::string uuid = opf.substr(opf.find("urn:uuid:") + 9, 36);

  const auto meta = subprocess_run({"ebook-meta", mobi.string()});
  ASSERT_EQ(meta.returncode, 0) << meta.output;
  EXPECT_THAT(meta.output, HasSubstr("Bird Book"));
  EXPECT_THAT(meta.output, HasSubstr("Ann Author"));
  EXPECT_THAT(meta.output, HasSubstr(testing::read_epub(epub).language.substr(0, 2)));
  EXPECT_THAT(meta.output, HasSubstr("mobi-asin:" + uuid));

  const auto inspected =
      subprocess_run({"calibre-debug", "--inspect-mobi", mobi.string()}, {true, dir.path(), false});
  ASSERT_EQ(inspected.returncode, 0) << inspected.output;
  EXPECT_THAT(inspected.output, Not(HasSubstr("Traceback")));
  EXPECT_THAT(inspected.output, Not(HasSubstr("rror")));

  const fs::path back = dir.path() / "back.epub";
  // The tablet output profile keeps calibre from scaling the images down.
  const auto converted =
      subprocess_run({"ebook-convert", mobi.string(), back.string(), "--output-profile", "tablet"});
  ASSERT_EQ(converted.returncode, 0) << converted.output;
  const std::vector<std::string> ours = page_images(epub);
  const std::vector<std::string> theirs = page_images(back);
  ASSERT_EQ(theirs.size(), ours.size());
  for (std::size_t i = 0; i < ours.size(); ++i) {
    EXPECT_TRUE(theirs[i] == ours[i]) << "page image " << i << " differs: " << ours[i].size()
                                      << " bytes made, " << theirs[i].size() << " read back";
  }
  // The table of contents came through too.
  const auto toc = testing::read_epub(back).ncx;
  ASSERT_FALSE(toc.empty());
  EXPECT_EQ(toc.front().label, "Bird Book");
}

// The KF8 part opened by a second parser: the same pages, each showing our image, and the
// table of contents.
TEST_P(BuiltInMobi, AnotherKf8ParserListsThePagesAndContents) {
  if (testing::corpus_dir().empty()) GTEST_SKIP() << "no corpus beside this checkout";
  if (!node_reader_available()) GTEST_SKIP() << "node or tests/readers is not installed";
  const Case& c = GetParam();
  testing::TempDir dir;
  const fs::path source = copy_pages(dir, c.corpus, 3);
  const auto made = make_builtin_mobi(c, source);
  ASSERT_EQ(made.returncode, 0) << made.output;
  const fs::path resources = dir.path() / "resources";
  fs::create_directories(resources);
  const auto listed = subprocess_run(
      {"node", (READERS / "list-kf8.mjs").string(), source.string() + ".mobi", resources.string()},
      {true, READERS.string(), false});
  ASSERT_EQ(listed.returncode, 0) << listed.output;
  // The listing is the last line the script prints.
  const std::size_t before_last = listed.output.rfind('\n', listed.output.size() - 2);
  const std::string last_line =
      listed.output.substr(before_last == std::string::npos ? 0 : before_last + 1);
  const auto book = nlohmann::json::parse(last_line);
  EXPECT_EQ(book["title"], "Bird Book");
  const std::vector<std::string> ours = page_images(source.string() + ".epub");
  std::vector<std::string> theirs;
  for (const auto& page : book["pages"]) {
    for (const auto& image : page) theirs.push_back(file_bytes(image.get<std::string>()));
  }
  EXPECT_EQ(book["pages"].size(), testing::read_epub(source.string() + ".epub").spine.size());
  ASSERT_EQ(theirs.size(), ours.size());
  for (std::size_t i = 0; i < ours.size(); ++i) {
    EXPECT_TRUE(theirs[i] == ours[i]) << "page image " << i;
  }
  EXPECT_EQ(book["toc"], nlohmann::json::array({"Bird Book"}));
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, BuiltInMobi,
    ::testing::Values(Case{"KPW5", {"-p", "KPW5"}, "pencil-gray_pepper-carrot-mini"},
                      Case{"K1", {"-p", "K1"}, "pencil-gray_pepper-carrot-mini"},
                      Case{"Scribe", {"-p", "KS"}, "colour-bd_page-blanche"},
                      Case{"Manga", {"-p", "KPW5", "-m"}, "manga-bw-screentone_haruko"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace pagelark
