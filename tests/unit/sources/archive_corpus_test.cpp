// Every real archive of the shared corpus is either extracted correctly or refused with one of
// the archive messages; nothing crashes, hangs or writes outside the target folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "core/errors.hpp"
#include "sources/comic_archive.hpp"
#include "support/archive_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace pagelark {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::Each;
using testing::files_below;
using ::testing::IsSubsetOf;
using ::testing::Not;
using ::testing::StartsWith;
using testing::TempDir;

struct Outcome {
  std::string message;  // empty: extracted
  std::vector<std::string> files;
};

Outcome extract_corpus_file(const fs::path& file) {
  TempDir temp;
  const fs::path target = temp.path() / "target";
  fs::create_directories(target);
  Outcome outcome;
  try {
    ComicArchive(file.string()).extract(target.string());
  } catch (const Failure& failure) {
    outcome.message = failure.what();
  }
  outcome.files = files_below(target);
  EXPECT_EQ(files_below(temp.path()).size(), outcome.files.size())
      << "something was written outside the target folder";
  return outcome;
}

fs::path archives_dir() {
  const fs::path corpus = testing::corpus_dir();
  return corpus.empty() ? fs::path{} : corpus / "archives";
}

#define REQUIRE_CORPUS()                                                                   \
  if (archives_dir().empty()) {                                                            \
    GTEST_SKIP() << "the shared corpus (../shared/corpus next to the checkout) is absent"; \
  }

TEST(ArchiveCorpusTest, EveryArchiveIsReadOrRefusedWithAnArchiveMessage) {
  REQUIRE_CORPUS();
  const std::vector<std::string> allowed = {
      "", EXTRACTION_ERROR, ARCHIVE_REFUSED,
      "Put the page images into a folder, then drop that folder into the Pagelark.",
      "The archive could not be opened. Install 7-Zip from https://www.7-zip.org/download.html "
      "and try again."};
  for (const bool with_tools : {true, false}) {
    SCOPED_TRACE(with_tools ? "with the archive tools" : "without any archive tool");
    TempDir empty;
    std::optional<testing::ScopedPath> path;
    if (!with_tools) path.emplace(empty.path().string());
    // EPUB books are ZIP files read by the same reader, many of them odd or broken.
    std::vector<fs::path> files;
    for (const fs::path& folder : {archives_dir(), archives_dir().parent_path() / "epub"}) {
      std::error_code ec;
      for (const auto& entry : fs::recursive_directory_iterator(folder, ec)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
      }
    }
    for (const auto& file : files) {
      const fs::directory_entry entry(file);
      SCOPED_TRACE(entry.path().string());
      const Outcome outcome = extract_corpus_file(entry.path());
      // A refusal's reason follows the common beginning.
      const bool refused = outcome.message.starts_with(ARCHIVE_REFUSED);
      EXPECT_THAT(allowed, Contains(refused ? ARCHIVE_REFUSED : outcome.message));
      if (with_tools) {
        EXPECT_NE(outcome.message, allowed.back());
      }
      EXPECT_THAT(outcome.files, Each(Not(::testing::HasSubstr("__MACOSX"))));
    }
  }
}

TEST(ArchiveCorpusTest, KnownArchivesGiveTheirPagesOrTheirMessage) {
  REQUIRE_CORPUS();
  const std::string ENCRYPTED = std::string(ARCHIVE_REFUSED) +
                                "it is encrypted. Extract it with its password first, then drop "
                                "in the folder.";
  const std::vector<std::string> captain = {
      "Captain Science 001/CaptainScience#1_01.jpg", "Captain Science 001/CaptainScience#1_02.jpg",
      "Captain Science 001/CaptainScience#1_03.jpg", "Captain Science 001/CaptainScience#1_04.jpg",
      "Captain Science 001/CaptainScience#1_05.jpg"};
  const std::vector<std::string> komga3 = {"komga-1.png", "komga-2.png", "komga-3.png"};
  struct Case {
    std::string file;
    std::string message;
    std::vector<std::string> must_have;
  };
  const std::vector<Case> cases = {
      {"captain-science_comicbox/Captain Science #001.cbz", "", captain},
      {"captain-science_comicbox/Captain Science #001.cb7", "", captain},
      {"captain-science_comicbox/Captain Science #001-cbi.cbr", "", captain},
      {"captain-science_comicbox/Captain Science #001-cix.cbt", "", captain},
      {"format-variants_komga/rar4.rar", "", komga3},
      // Solid RAR4 needs a decoder that neither libarchive nor Debian's free tools have.
      {"format-variants_komga/rar4-solid.rar", EXTRACTION_ERROR, {}},
      {"format-variants_komga/rar5.rar", "", {"komga.png"}},
      {"format-variants_komga/rar5-solid.rar", "", komga3},
      {"format-variants_komga/7zip.7z", "", {"komga.png"}},
      {"format-variants_komga/zip-deflate64.zip", "", {"komga.png"}},
      {"format-variants_komga/zip-ppmd.zip", "", {"komga.png"}},
      {"format-variants_komga/zip-lzma.zip", "", {"komga.png"}},
      {"format-variants_komga/zip-bzip2.zip", "", {"komga.png"}},
      {"format-variants_komga/rar4-encrypted.rar", ENCRYPTED, {}},
      {"format-variants_komga/rar5-encrypted.rar", ENCRYPTED, {}},
      {"format-variants_komga/7zip-encrypted.7z", ENCRYPTED, {}},
      {"format-variants_komga/zip-encrypted.zip", ENCRYPTED, {}},
      {"container-variants_picopt/test_zip.zip",
       std::string(ARCHIVE_REFUSED) + "the member ../images/test_webp_lossy.webp would land "
                                      "outside the folder it is extracted to.",
       {}},
      {"container-variants_picopt/test_tgz.tar.gz", "", {}},
      {"invalid_picopt/test_invalid_cbz.cbz", EXTRACTION_ERROR, {}},
      {"invalid_picopt/test_invalid_cbr.cbr", EXTRACTION_ERROR, {}},
      {"invalid_picopt/test_invalid_jpg.jpg",
       "Put the page images into a folder, then drop that folder into the Pagelark.",
       {}},
      {"captain-science_comicbox/macos_resource_fork.cbz", "", {}},
      {"misc-odd/fake_cbr.cbr", "", {"page0.jpg", "page10.jpg", "!cover.jpg", ".ignored.jpg"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const Outcome outcome = extract_corpus_file(archives_dir() / c.file);
    EXPECT_EQ(outcome.message, c.message);
    EXPECT_THAT(c.must_have, IsSubsetOf(outcome.files));
  }
}

TEST(ArchiveCorpusTest, TypesAndMetadataOfRealArchives) {
  REQUIRE_CORPUS();
  const std::map<std::string, std::string> types = {
      {"format-variants_komga/rar5.rar", "RAR5"}, {"format-variants_komga/rar4.rar", "RAR"},
      {"format-variants_komga/7zip.7z", "7Z"},    {"format-variants_komga/zip.zip", "ZIP"},
      {"misc-odd/fake_cbr.cbr", "RAR5"},
  };
  for (const auto& [file, type] : types) {
    SCOPED_TRACE(file);
    EXPECT_EQ(ComicArchive((archives_dir() / file).string()).type(), type);
    {
      // Without any tool, libarchive names the same type.
      TempDir empty;
      testing::ScopedPath path(empty.path().string());
      EXPECT_EQ(ComicArchive((archives_dir() / file).string()).type(), type);
    }
  }
  ComicArchive rar5((archives_dir() / "format-variants_komga/rar5.rar").string());
  try {
    rar5.addFile("ComicInfo.xml");
    ADD_FAILURE() << "a RAR5 archive was written";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.kind(), FailureKind::General);
  }

  const fs::path kavita = archives_dir() / "comicinfo-only_kavita";
  auto xml = ComicArchive((kavita / "ComicInfo.zip").string()).extractMetadata();
  ASSERT_TRUE(xml.has_value());
  EXPECT_THAT(*xml, ::testing::HasSubstr("<Series>BTOOOM!</Series>"));
  EXPECT_EQ(ComicArchive((kavita / "ComicInfo_outside_root.zip").string()).extractMetadata(),
            std::nullopt);
  EXPECT_TRUE(ComicArchive((kavita / "ComicInfo_duplicateInfos.rar").string())
                  .extractMetadata()
                  .has_value());
  auto umlaut = ComicArchive((kavita / "Umlaut.zip").string()).extractMetadata();
  ASSERT_TRUE(umlaut.has_value());
}

}  // namespace
}  // namespace pagelark
