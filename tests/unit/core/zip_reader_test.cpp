/*
 * Tests two readers of ZIP archives. ZipReader lists members, reads them up to a size limit and
 * verifies them; read_zip_directory() returns just the names and whether each member is stored.
 * For archives ZipReader can open, both must give the same list in the same order. Archives built
 * or damaged byte by byte then test the directory reader alone.
 */
#include "core/zip_reader.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "core/errors.hpp"
#include "core/zip_directory.hpp"
#include "support/archive_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace pagelark {
namespace {

using ::testing::HasSubstr;

TEST(ZipReader, HoldsNoMemberLargerThanAskedButVerifiesAnySize) {
  testing::TempDir dir;
  const auto path = dir.path() / "book.zip";
  testing::write_zip(path, {{"small.txt", "tiny"}, {"big.bin", std::string(4096, 'x')}}, true);
  const ZipReader zip(path);
  ASSERT_EQ(zip.entries().size(), 2U);
  // A limit equal to the member's size is still enough: "tiny" has 4 bytes.
  EXPECT_EQ(zip.read(0, 4).data, "tiny");
  const auto big = zip.read("big.bin", 1000);
  EXPECT_FALSE(big.data.has_value());
  EXPECT_THAT(big.error, HasSubstr("too large"));
  // Index 1 is big.bin, refused just above. Verifying reports only an error or none and hands back
  // no data, so size is no obstacle.
  const auto verified = zip.verify(1);
  EXPECT_TRUE(verified.error.empty()) << verified.error;
  EXPECT_FALSE(verified.data.has_value());
}

// What ZipReader lists, as read_zip_directory gives it.
std::vector<ZipDirectoryEntry> reader_entries(const std::filesystem::path& path) {
  std::vector<ZipDirectoryEntry> entries;
  const ZipReader reader(path);
  for (const auto& entry : reader.entries()) entries.push_back({entry.name, entry.stored});
  return entries;
}

void put(std::string& bytes, std::uint64_t value, int size) {
  // Lowest byte first, as ZIP stores its numbers: put(zip, 45, 2) appends 2D 00.
  for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFFU));
}

void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(ZipDirectory, ListsWhatZipReaderListsFromTheArchivesOfEveryWriter) {
  testing::TempDir dir;
  const auto plain = dir.path() / "plain.zip";
  testing::write_zip(
      plain, {{"OEBPS/", "", testing::Member::Folder},
              {"OEBPS/Images/tav0001.jpg", "jpeg", testing::Member::File, testing::Member::Stored},
              {"OEBPS/Images/t\xc3\xa4v0002.png", std::string(300, 'p'), testing::Member::File,
               testing::Member::Deflated}});
  // The same with an archive comment after the end record.
  std::string commented = testing::read_file(plain);
  const std::string comment = "made by a test";
  // The end record closes with a two-byte comment length, here the last two bytes because plain
  // has no comment. The 14 characters fit in the low byte, and the high byte is already 0.
  commented[commented.size() - 2] = static_cast<char>(comment.size());
  write_bytes(dir.path() / "commented.zip", commented + comment);
  std::vector<std::filesystem::path> archives{plain, dir.path() / "commented.zip"};
  // Real books from other writers, when the corpus is there.
  if (const auto corpus = testing::corpus_dir(); !corpus.empty()) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(corpus / "archives")) {
      const auto extension = entry.path().extension();
      if (extension == ".cbz" || extension == ".zip" || extension == ".epub") {
        archives.push_back(entry.path());
      }
    }
  }
  for (const auto& archive : archives) {
    SCOPED_TRACE(archive.string());
    std::vector<ZipDirectoryEntry> expected;
    try {
      expected = reader_entries(archive);
    } catch (const Failure&) {
      continue;  // damaged on purpose: nothing to compare with
    }
    EXPECT_EQ(read_zip_directory(archive), expected);
  }
  // Keeps the comparison from passing on two empty lists. The folder entry counts as well, so
  // there are 3.
  EXPECT_EQ(read_zip_directory(plain).size(), 3U);
}

TEST(ZipDirectory, ReadsTheZip64EndRecords) {
  // One stored member "a.txt" ("hi"), the end records of a ZIP64 archive whose classic end
  // record says every field overflowed.
  std::string zip;
  // Local header: version 45, no flags, method 0 (stored), checksum, both sizes 2, name length 5
  // and no extra field. With its 30 bytes plus name and data, the directory starts at offset 37.
  put(zip, 0x04034b50, 4);
  put(zip, 45, 2), put(zip, 0, 2), put(zip, 0, 2), put(zip, 0, 4), put(zip, 0xD8932AAC, 4);
  put(zip, 2, 4), put(zip, 2, 4), put(zip, 5, 2), put(zip, 0, 2);
  zip += "a.txthi";
  const std::size_t directory = zip.size();
  put(zip, 0x02014b50, 4);
  put(zip, 45, 2), put(zip, 45, 2), put(zip, 0, 2), put(zip, 0, 2), put(zip, 0, 4);
  put(zip, 0xD8932AAC, 4), put(zip, 2, 4), put(zip, 2, 4), put(zip, 5, 2), put(zip, 0, 2);
  put(zip, 0, 2), put(zip, 0, 2), put(zip, 0, 2), put(zip, 0, 4), put(zip, 0, 4);
  zip += "a.txt";
  const std::size_t directory_size = zip.size() - directory;
  const std::size_t end64 = zip.size();
  // The ZIP64 end record takes 56 bytes, and its size field leaves out the first 12 (signature and
  // the field itself), hence 44. It carries the real member count, directory size and directory
  // offset.
  put(zip, 0x06064b50, 4), put(zip, 44, 8), put(zip, 45, 2), put(zip, 45, 2), put(zip, 0, 4);
  put(zip, 0, 4), put(zip, 1, 8), put(zip, 1, 8), put(zip, directory_size, 8);
  put(zip, directory, 8);
  // The locator sits right before the classic end record and holds the offset of the ZIP64 one, so
  // a reader can work backwards from the end of the file.
  put(zip, 0x07064b50, 4), put(zip, 0, 4), put(zip, end64, 8), put(zip, 1, 4);
  put(zip, 0x06054b50, 4), put(zip, 0xFFFF, 2), put(zip, 0xFFFF, 2), put(zip, 0xFFFF, 2);
  put(zip, 0xFFFF, 2), put(zip, 0xFFFFFFFF, 4), put(zip, 0xFFFFFFFF, 4), put(zip, 0, 2);
  testing::TempDir dir;
  write_bytes(dir.path() / "zip64.zip", zip);
  EXPECT_EQ(read_zip_directory(dir.path() / "zip64.zip"),
            (std::vector<ZipDirectoryEntry>{{"a.txt", true}}));
}

TEST(ZipDirectory, RefusesArchivesWithoutAWholeDirectory) {
  testing::TempDir dir;
  const auto good = dir.path() / "good.zip";
  testing::write_zip(good, {{"one.jpg", "1"}, {"two.jpg", "2"}});
  const std::string bytes = testing::read_file(good);
  // Without a comment the end record is exactly 22 bytes. Within it the total member count lies at
  // offset 10 and the directory offset at 16, the places patched below.
  const std::size_t end = bytes.size() - 22;
  const auto patched = [&](std::size_t at, std::uint64_t value, int size) {
    std::string copy = bytes;
    for (int i = 0; i < size; ++i) {
      copy[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFFU);
    }
    return copy;
  };
  // Cutting 10 bytes leaves 12 of the end record. The patched ones stay well formed but lie: an
  // offset equal to the file size, a count of 3 for two members, and a maximum offset that
  // promises ZIP64 records the file does not have.
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"cut short", bytes.substr(0, bytes.size() - 10)},
      {"no end record", std::string(200, 'x')},
      {"directory past the end", patched(end + 16, bytes.size(), 4)},
      {"more members than the directory holds", patched(end + 10, 3, 2)},
      {"largest offset, no ZIP64 records", patched(end + 16, 0xFFFFFFFF, 4)},
  };
  for (const auto& [what, content] : cases) {
    SCOPED_TRACE(what);
    write_bytes(dir.path() / "bad.zip", content);
    EXPECT_THROW((void)read_zip_directory(dir.path() / "bad.zip"), Failure);
  }
  EXPECT_THROW((void)read_zip_directory(dir.path() / "missing.zip"), Failure);
}

}  // namespace
}  // namespace pagelark
