/*
 * Tests that write_stored_zip produces archives other software can read. Each success case writes
 * an archive into a fresh temporary directory, then checks it through ZipReader or
 * read_zip_directory, and in two of the tests also byte by byte from the raw file. The raw check
 * matters because a reader that trusts the central directory would not notice a wrong checksum in
 * a local header. The last test covers failures: the error reported, and that a file already at
 * the target path keeps its content.
 */
#include "core/zip_writer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "core/errors.hpp"
#include "core/zip_directory.hpp"
#include "core/zip_reader.hpp"
#include "support/temp_dir.hpp"

namespace pagelark {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// The standard fixes the sequence mt19937 gives for a seed, so a failing case repeats with the
// same bytes. Each draw supplies one byte, its low eight bits.
std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFFU);
  return bytes;
}

// Starts at the highest byte and shifts down to the lowest: 0x34 0x12 gives 0x12, then 0x1234. The
// cast to unsigned char keeps bytes from 0x80 up from being sign-extended into the value, and at()
// throws when a wrong offset leaves the file.
std::uint64_t little_endian(const std::string& bytes, std::size_t at, int size) {
  std::uint64_t value = 0;
  for (int i = size - 1; i >= 0; --i) {
    value = (value << 8U) | static_cast<unsigned char>(bytes.at(at + static_cast<std::size_t>(i)));
  }
  return value;
}

// Readers check the checksums the central directory lists; those that read an archive front to
// back, and the checks of some devices, take the local headers' copies.
void expect_local_checksums_as_listed(const fs::path& archive) {
  const std::string bytes = testing::read_file(archive);
  // The end record takes 22 bytes only when no archive comment follows it, so this holds just for
  // archives without one. The count and offset read from it are the classic 16-bit and 32-bit
  // fields, not their Zip64 counterparts.
  const std::size_t end = bytes.size() - 22;
  const std::uint64_t count = little_endian(bytes, end + 10, 2);
  std::size_t at = little_endian(bytes, end + 16, 4);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::size_t local = little_endian(bytes, at + 42, 4);
    EXPECT_EQ(little_endian(bytes, local + 14, 4), little_endian(bytes, at + 16, 4))
        << "member " << i;
    // A directory entry is 46 fixed bytes plus its name and extra field. The entry's comment
    // length is not added, so a member with a comment would throw the walk off.
    at += 46 + little_endian(bytes, at + 28, 2) + little_endian(bytes, at + 30, 2);
  }
}

// Every member as libzip reads it back, its checksum checked.
std::vector<std::pair<std::string, std::string>> read_back(const fs::path& archive) {
  std::vector<std::pair<std::string, std::string>> members;
  const ZipReader reader(archive);
  for (std::size_t i = 0; i < reader.entries().size(); ++i) {
    const auto read = reader.read(i, 64ULL << 20U);
    EXPECT_TRUE(read.error.empty()) << reader.entries()[i].name << ": " << read.error;
    EXPECT_TRUE(reader.entries()[i].stored);
    // The placeholder makes an unread member show up as a mismatch in the caller's comparison,
    // without an exception from an empty optional.
    members.emplace_back(reader.entries()[i].name, read.data.value_or("<unread>"));
  }
  return members;
}

TEST(ZipWriter, WritesFilesAndTextsStoredInOrderWithTheirChecksums) {
  testing::TempDir dir;
  const std::string page = random_bytes(300000, 1);
  const std::string large = random_bytes(2500000, 2);  // larger than the writer's buffer
  dir.write("pages/p\xc3\xa4ge 1.jpg", page);
  dir.write("pages/empty.png", "");
  dir.write("pages/large.png", large);
  const std::vector<ZipMember> members{
      {"mimetype", {}, "application/epub+zip"},
      {"OEBPS/Images/p\xc3\xa4ge 1.jpg", dir.path() / "pages/p\xc3\xa4ge 1.jpg", {}},
      {"OEBPS/Images/empty.png", dir.path() / "pages/empty.png", {}},
      {"OEBPS/Images/large.png", dir.path() / "pages/large.png", {}},
      {"OEBPS/content.opf", {}, "<package/>"},
  };
  const fs::path archive = dir.path() / "book.zip";

  write_stored_zip(archive, members, "Book.epub");

  using Members = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(read_back(archive), (Members{{"mimetype", "application/epub+zip"},
                                         {"OEBPS/Images/p\xc3\xa4ge 1.jpg", page},
                                         {"OEBPS/Images/empty.png", ""},
                                         {"OEBPS/Images/large.png", large},
                                         {"OEBPS/content.opf", "<package/>"}}));
  expect_local_checksums_as_listed(archive);
  // EPUB readers find the media type at a fixed place: the first local header's name at byte 30,
  // its text right after, with no extra field between.
  const std::string bytes = testing::read_file(archive);
  // 8 characters of name and 20 of media type make the 28 compared.
  EXPECT_EQ(bytes.substr(30, 28), "mimetypeapplication/epub+zip");
  EXPECT_EQ(bytes[28], 0);
}

TEST(ZipWriter, FillsInChecksumsOfHeadersThatStraddleAWriteOut) {
  // A first member of nearly the writer's 1 MiB buffer puts the second member's header, and its
  // checksum field, before the first write-out, after it or across it. A small second member's
  // checksum is filled in while its header is partly written out; a large one's after it all is.
  testing::TempDir dir;
  const std::size_t buffer = std::size_t{1} << 20U;
  for (const std::size_t second : {std::size_t{1000}, std::size_t{1500000}}) {
    dir.write("second.jpg", random_bytes(second, 3));
    // A one-letter name makes each local header 31 bytes when it has no extra field, so the second
    // header starts at first + 31 and its checksum at first + 45. From buffer - 48 to buffer - 46
    // the four checksum bytes lie on both sides of the boundary.
    for (std::size_t first = buffer - 64; first <= buffer - 32; ++first) {
      SCOPED_TRACE(std::to_string(first) + " + " + std::to_string(second));
      const fs::path archive = dir.path() / "book.zip";
      write_stored_zip(archive,
                       {{"a", {}, std::string(first, 'a')}, {"b", dir.path() / "second.jpg", {}}},
                       "Book.cbz");
      const ZipReader reader(archive);
      ASSERT_EQ(reader.entries().size(), 2U);
      EXPECT_TRUE(reader.verify(1).error.empty()) << reader.verify(1).error;
      expect_local_checksums_as_listed(archive);
      // The next round reuses the name, and the writer refuses a path that already exists.
      fs::remove(archive);
    }
  }
}

TEST(ZipWriter, AddsZip64RecordsForMoreMembersThanTheClassicEndRecordCounts) {
  testing::TempDir dir;
  std::vector<ZipMember> members;
  members.reserve(70000);
  // Name and text are both the index, so an entry paired with another member's data is noticed.
  // The classic count has 16 bits and ends at 65535; 70000 cut to that width would read as 4464.
  for (int i = 0; i < 70000; ++i) members.push_back({std::to_string(i), {}, std::to_string(i)});
  const fs::path archive = dir.path() / "many.zip";

  write_stored_zip(archive, members, "Many.cbz");

  const auto listed = read_zip_directory(archive);
  ASSERT_EQ(listed.size(), 70000U);
  EXPECT_EQ(listed.back().name, "69999");
  const ZipReader reader(archive);
  ASSERT_EQ(reader.entries().size(), 70000U);
  EXPECT_EQ(reader.read(69999).data.value_or(""), "69999");
}

TEST(ZipWriter, FailsNamingTheBookAndWhatWentWrong) {
  testing::TempDir dir;
  dir.write("page.jpg", "jpeg");
  dir.write("taken.zip", "someone else's");
  fs::create_directories(dir.path() / "folder");
  struct Case {
    const char* what;
    fs::path archive;
    ZipMember member;
    const char* trace;
  };
  // Each case has its own archive path and one cause of failure: the last one's member is
  // readable, so only the existing archive can stop it.
  const std::vector<Case> cases{
      {"missing member",
       dir.path() / "a.zip",
       {"gone.jpg", dir.path() / "gone.jpg", {}},
       "cannot read gone.jpg: No such file or directory"},
      {"folder as member",
       dir.path() / "b.zip",
       {"folder", dir.path() / "folder", {}},
       "cannot read folder: not a file"},
      {"archive already there",
       dir.path() / "taken.zip",
       {"page.jpg", dir.path() / "page.jpg", {}},
       "File exists"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      write_stored_zip(c.archive, {c.member}, "Book.cbz");
      FAIL() << "expected a failure";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.kind(), FailureKind::Io);
      EXPECT_STREQ(failure.what(), "Failed to create the archive Book.cbz.");
      EXPECT_THAT(failure.trace(), HasSubstr(c.trace));
    }
  }
  EXPECT_EQ(testing::read_file(dir.path() / "taken.zip"), "someone else's");
}

}  // namespace
}  // namespace pagelark
