// Patching ASIN and content type into MOBI headers in place.
#include "writers/dual_meta_fix.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "support/mobi_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace pagelark {
namespace {

namespace fs = std::filesystem;
using testing::be32;
using testing::ExthEntry;
using testing::make_header_record;
using testing::make_pdb;
using testing::MobiHeader;

// It is 36 characters long, and the size calculations below count on that: its EXTH record takes 8
// + 36 = 44 bytes.
const std::string UUID = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Returns a view, not a copy, so the string has to live as long as the span is used. The tests
// pass the constant above.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

Bytes load(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The stream closes when the function returns, so the data is written out before the code under
// test opens the file.
void save(const fs::path& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// Independent readers of the layout, so that the checks do not rely on the code under test.
std::uint32_t be(const Bytes& d, std::size_t at) {
  // The bytes are widened to unsigned 32 bits before shifting; as plain int, a first byte of 0x80
  // or more would be shifted into the sign bit.
  return (std::uint32_t{d[at]} << 24) | (std::uint32_t{d[at + 1]} << 16) |
         (std::uint32_t{d[at + 2]} << 8) | d[at + 3];
}

// A half-open byte range in the file: end is the first byte after the record.
struct Record {
  std::size_t start = 0;
  std::size_t end = 0;
};

// The record count is a 16-bit number at offset 76, and the table that follows at 78 has 8 bytes
// per record, the first four being its start. Record 1 is therefore looked up at 86. No length is
// stored, so a record ends where the next begins, or at the end of the file for the last one.
Record record_bounds(const Bytes& file, std::size_t index) {
  const std::size_t count = (std::size_t{file[76]} << 8) | file[77];
  const std::size_t start = be(file, 78 + 8 * index);
  const std::size_t end = index + 1 == count ? file.size() : be(file, 78 + 8 * (index + 1));
  return {start, end};
}

struct Header {
  std::uint32_t exth_length = 0;
  std::vector<ExthEntry> exth;
  std::uint32_t title_offset = 0;
  std::string title;
};

// The EXTH block follows the 16 bytes at the front and the MOBI header, whose length is at offset
// 20; a length of 232 puts it at 248. Its entries begin 12 bytes in, after tag, length and count,
// and an entry's size includes its own 8 bytes of type and size. The title offset counts from the
// start of the record. Nothing is bounds-checked here, so pass intact headers.
Header parse_header(const Bytes& file, std::size_t index) {
  const Record r = record_bounds(file, index);
  const Bytes rec(file.begin() + static_cast<std::ptrdiff_t>(r.start),
                  file.begin() + static_cast<std::ptrdiff_t>(r.end));
  Header h;
  const std::size_t ebase = 16 + be(rec, 20);
  EXPECT_EQ(std::string(rec.begin() + ebase, rec.begin() + ebase + 4), "EXTH");
  h.exth_length = be(rec, ebase + 4);
  const std::uint32_t count = be(rec, ebase + 8);
  std::size_t at = ebase + 12;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t size = be(rec, at + 4);
    h.exth.push_back({be(rec, at), std::string(rec.begin() + at + 8, rec.begin() + at + size)});
    at += size;
  }
  h.title_offset = be(rec, 84);
  const std::uint32_t title_length = be(rec, 88);
  h.title = std::string(rec.begin() + h.title_offset, rec.begin() + h.title_offset + title_length);
  return h;
}

std::optional<std::string> first_of(const Header& h, std::uint32_t type) {
  for (const auto& e : h.exth) {
    if (e.type == type) return e.data;
  }
  return std::nullopt;
}

// Checks one patched header against the original: ASIN and content type first, the other
// records in their old order, lengths and title offset moved by the size difference.
void expect_patched(const Header& before, const Header& after, const std::string& type) {
  // A fatal assertion leaves just this helper, not the calling test. It is needed because the next
  // lines index the first two entries.
  ASSERT_GE(after.exth.size(), 2U);
  EXPECT_EQ(after.exth[0].type, 113U);
  EXPECT_EQ(after.exth[0].data, UUID);
  EXPECT_EQ(after.exth[1].type, 501U);
  EXPECT_EQ(after.exth[1].data, type);

  // Rebuilds the expected remainder by taking the first 501 and the first 113 out of the old list.
  // Further entries of these types stay, as the fix replaces one of each.
  std::vector<ExthEntry> rest = before.exth;
  long removed = 0;
  for (std::uint32_t t : {501U, 113U}) {
    for (auto it = rest.begin(); it != rest.end(); ++it) {
      if (it->type == t) {
        removed += 8 + static_cast<long>(it->data.size());
        // The erase invalidates the iterator, so the loop has to end right after it.
        rest.erase(it);
        break;
      }
    }
  }
  ASSERT_EQ(after.exth.size(), rest.size() + 2);
  for (std::size_t i = 0; i < rest.size(); ++i) {
    EXPECT_EQ(after.exth[i + 2].type, rest[i].type) << i;
    EXPECT_EQ(after.exth[i + 2].data, rest[i].data) << i;
  }
  // The new entries take 8 + 36 and 8 + 4 bytes, together 56. If the old header held OLD-ASIN (16
  // bytes) and EBOK (12 bytes), 28 are removed and the block grows by 28. The numbers are signed
  // because a longer old ASIN would make the block shrink.
  const long delta = 8 + 36 + 8 + 4 - removed;
  EXPECT_EQ(static_cast<long>(after.exth_length) - static_cast<long>(before.exth_length), delta);
  EXPECT_EQ(static_cast<long>(after.title_offset) - static_cast<long>(before.title_offset), delta);
  EXPECT_EQ(after.title, before.title);
}

// Every byte outside the given records is unchanged, and so is the length.
void expect_only_records_changed(const Bytes& before, const Bytes& after,
                                 const std::vector<std::size_t>& records) {
  // Equal sizes are required before the loops below, which use one index for both files.
  ASSERT_EQ(before.size(), after.size());
  std::vector<bool> inside(before.size(), false);
  for (std::size_t index : records) {
    // The bounds come from the old file. The record table lies outside the records and is compared
    // as well, so a shifted record would show up too.
    const Record r = record_bounds(before, index);
    for (std::size_t i = r.start; i < r.end; ++i) inside[i] = true;
  }
  std::size_t differing = 0;
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (!inside[i] && before[i] != after[i]) ++differing;
  }
  EXPECT_EQ(differing, 0U);
}

TEST(DualMobiMetaFix, PatchesEveryBookHeaderOfRealFiles) {
  const fs::path fixtures = fs::path(PAGELARK_SOURCE_DIR) / ".." / "shared" / "fixtures" / "mobi";
  if (!fs::is_directory(fixtures)) GTEST_SKIP() << "no MOBI fixtures at " << fixtures;
  struct Case {
    std::string file;
    std::vector<std::size_t> headers;  // header records the fix must change
    bool pdoc;
  };
  const Case cases[] = {
      {"mobi6-only.mobi", {0}, true},
      {"joint-mobi6-kf8.mobi", {0, 12}, true},
      {"kf8-only.azw3", {0}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    testing::TempDir dir;
    const fs::path copy = dir.path() / c.file;
    fs::copy_file(fixtures / c.file, copy);
    // The fixture may be read-only and its mode can be carried over to the copy, which has to be
    // writable for patching in place.
    fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write);
    const Bytes before = load(copy);

    DualMobiMetaFix(copy, bytes_of(UUID), c.pdoc);

    const Bytes after = load(copy);
    expect_only_records_changed(before, after, c.headers);
    for (std::size_t index : c.headers) {
      SCOPED_TRACE("record " + std::to_string(index));
      const Header old_header = parse_header(before, index);
      // The fixtures already carry both records.
      EXPECT_TRUE(first_of(old_header, 113));
      EXPECT_TRUE(first_of(old_header, 501));
      const Header new_header = parse_header(after, index);
      expect_patched(old_header, new_header, c.pdoc ? "PDOC" : "EBOK");
      // Both entries were there before, so two go and two come and the count stays the same.
      EXPECT_EQ(new_header.exth.size(), old_header.exth.size());
    }
    // A second run finds its own records and changes nothing more.
    DualMobiMetaFix(copy, bytes_of(UUID), c.pdoc);
    EXPECT_EQ(load(copy), after);
  }
}

// The block grows by 44 + 12 = 56 bytes, which pushes the title back by 56, while the record keeps
// its length by giving up 56 zero bytes at its end. The second record would show it if the header
// spilled over.
TEST(DualMobiMetaFix, HeaderWithoutRecordsGainsBothAndKeepsItsLength) {
  testing::TempDir dir;
  MobiHeader header;
  header.exth = {{100, "Some Author"}, {503, "Updated title"}};
  header.padding = 56;  // exactly what the two new records take
  const Bytes original = make_pdb({make_header_record(header), Bytes(300, 'x')});
  const fs::path file = dir.path() / "book.mobi";
  save(file, original);

  DualMobiMetaFix(file, bytes_of(UUID), false);

  const Bytes after = load(file);
  expect_only_records_changed(original, after, {0});
  const Header before_h = parse_header(original, 0);
  const Header after_h = parse_header(after, 0);
  expect_patched(before_h, after_h, "EBOK");
  EXPECT_EQ(after_h.exth.size(), 4U);
  EXPECT_EQ(after_h.title_offset, before_h.title_offset + 56);
}

// In a joint file, entry 121 of record 0 gives the number of the second header, which is patched
// as well. An absent entry or 0xFFFFFFFF means there is none, and a version 8 file does not follow
// the pointer at all, so even 9 does no harm there. The first header already has both entries and
// the second has neither, so both ways of patching are exercised.
TEST(DualMobiMetaFix, JointFileHeadersDependOnTheKf8Pointer) {
  struct Case {
    std::string name;
    std::optional<std::uint32_t> pointer;  // EXTH 121 of record 0, none when absent
    std::uint32_t version;
    std::vector<std::size_t> changed;
    std::string error;
  };
  const Case cases[] = {
      {"pointer to record 2", 2U, 6, {0, 2}, ""},
      {"no pointer", std::nullopt, 6, {0}, ""},
      {"pointer says none", 0xFFFFFFFFU, 6, {0}, ""},
      {"KF8-only file ignores the pointer", 9U, 8, {0}, ""},
      {"pointer out of range", 9U, 6, {0}, "requested section number 9 out of range (nsec=4)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    MobiHeader first;
    first.version = c.version;
    first.exth = {{113, "OLD-ASIN"}, {100, "Author"}, {501, "EBOK"}};
    if (c.pointer) first.exth.push_back({121, be32(*c.pointer)});
    MobiHeader second;
    second.version = 8;
    second.exth = {{100, "Author"}};
    const Bytes original = make_pdb(
        {make_header_record(first), Bytes(100, 'a'), make_header_record(second), Bytes(100, 'b')});
    const fs::path file = dir.path() / "book.mobi";
    save(file, original);

    if (c.error.empty()) {
      DualMobiMetaFix(file, bytes_of(UUID), true);
    } else {
      try {
        DualMobiMetaFix(file, bytes_of(UUID), true);
        ADD_FAILURE() << "no failure";
      } catch (const DualMetaFixException& e) {
        EXPECT_EQ(std::string(e.what()), c.error);
      }
    }
    // Also runs after the expected exception: with a pointer out of range, record 0 has already
    // been patched and stays so in the file.
    const Bytes after = load(file);
    expect_only_records_changed(original, after, c.changed);
    for (std::size_t index : c.changed) {
      expect_patched(parse_header(original, index), parse_header(after, index), "PDOC");
    }
  }
}

// These faults are found while handling record 0, before anything is written, so the file must
// stay byte for byte as it was.
TEST(DualMobiMetaFix, DamagedFilesFailWithoutChangingThem) {
  struct Case {
    std::string name;
    Bytes content;
    std::string error;  // empty: any DualMetaFixException
  };
  MobiHeader no_tag;
  no_tag.exth_tag = "EXTX";
  MobiHeader tight;
  tight.exth = {{100, "Author"}};
  tight.padding = 40;  // the new records need 56 zero bytes
  MobiHeader zero_length;
  zero_length.exth = {{100, "Author"}};
  Bytes zero_length_rec = make_header_record(zero_length);
  // 16 + 232 is the start of the EXTH block, 12 more its first entry, 4 more the length field, and
  // 3 more that field's lowest byte. The length is 8 + 6 = 14 for Author, so clearing this one
  // byte makes it zero. A reader that steps by this length would stay on the same entry.
  zero_length_rec[16 + 232 + 12 + 4 + 3] = 0;  // length field of the first EXTH record
  Bytes swapped = make_pdb({make_header_record({}), Bytes(10, 'x')});
  // The table entry of record 1 starts at 78 + 8; its two low bytes are set to 0 and 1.
  swapped[78 + 8 + 2] = 0;  // record 1 starts before record 0
  swapped[78 + 8 + 3] = 1;

  const Case cases[] = {
      {"no EXTH tag", make_pdb({make_header_record(no_tag)}), "EXTH tag not found where expected"},
      {"no room for the new records", make_pdb({make_header_record(tight)}),
       "add_exth: trimmed non-null bytes at end of section"},
      {"EXTH record of length 0", make_pdb({zero_length_rec}), ""},
      {"records out of order", swapped, ""},
      {"header record cut short", make_pdb({Bytes(60, 0)}), ""},
      {"no records", make_pdb({}), "requested section number 0 out of range (nsec=0)"},
      {"shorter than a database header", Bytes(50, 0), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const fs::path file = dir.path() / "book.mobi";
    save(file, c.content);
    try {
      DualMobiMetaFix(file, bytes_of(UUID), true);
      ADD_FAILURE() << "no failure";
    } catch (const DualMetaFixException& e) {
      if (!c.error.empty()) {
        EXPECT_EQ(std::string(e.what()), c.error);
      }
    }
    // Checked for each case, whether or not its message is pinned down.
    EXPECT_EQ(load(file), c.content);
  }
}

// A missing file is reported as an I/O failure that names the file, unlike the format errors
// above.
TEST(DualMobiMetaFix, MissingFileIsAnIoFailure) {
  testing::TempDir dir;
  try {
    DualMobiMetaFix(dir.path() / "absent.mobi", bytes_of(UUID), true);
    FAIL() << "no failure";
  } catch (const Failure& e) {
    EXPECT_EQ(e.kind(), FailureKind::Io);
    EXPECT_THAT(e.what(), ::testing::HasSubstr("absent.mobi"));
  }
}

// Numbers are big-endian, four bytes by default and two with 'H'. Reading two bytes at offset 3
// just fits into five, while four bytes at offset 2 would need a sixth and throws. The input is
// const, so writeint hands back a changed copy.
TEST(DualMetaFixHelpers, ReadWriteAndEditExthRecords) {
  const Bytes data = {0x12, 0x34, 0x56, 0x78, 0x9A};
  EXPECT_EQ(getint(data, 0), 0x12345678U);
  EXPECT_EQ(getint(data, 3, 'H'), 0x789AU);
  EXPECT_THROW((void)getint(data, 2), DualMetaFixException);
  EXPECT_EQ(writeint(data, 1, 0xAABB, 'H'), (Bytes{0x12, 0xAA, 0xBB, 0x78, 0x9A}));

  MobiHeader header;
  header.exth = {{100, "A"}, {113, "first"}, {100, "B"}, {113, "second"}};
  const Bytes rec = make_header_record(header);
  EXPECT_EQ(read_exth(rec, 100), (std::vector<Bytes>{{'A'}, {'B'}}));
  EXPECT_TRUE(read_exth(rec, 121).empty());
  // Deleting a type that does not occur returns the record unchanged and is not an error.
  EXPECT_EQ(del_exth(rec, 121), rec);

  // Deleting removes the first record of the type only.
  const Bytes once = del_exth(rec, 113);
  ASSERT_EQ(once.size(), rec.size());
  const auto left = read_exth(once, 113);
  ASSERT_EQ(left.size(), 1U);
  EXPECT_EQ(std::string(left[0].begin(), left[0].end()), "second");
  EXPECT_EQ(get_exth_params(once).enum_, 3U);
  // The deleted entry took 8 bytes plus the 5 of "first", 13 in all. The block shrinks by that
  // much while the record as a whole keeps its size.
  EXPECT_EQ(get_exth_params(once).elen, get_exth_params(rec).elen - 13);
}

// Record starts are fixed in the file's table, so a replacement must have exactly the old length:
// four bytes for four succeed, nine for eight are refused. A negative record number is refused as
// well.
TEST(DualMetaFixHelpers, ReplacingARecordKeepsItsLength) {
  Bytes file = make_pdb({Bytes(8, 'a'), Bytes(4, 'b')});
  replacesection(file, 1, Bytes{'w', 'x', 'y', 'z'});
  EXPECT_EQ(readsection(file, 1), (Bytes{'w', 'x', 'y', 'z'}));
  EXPECT_EQ(readsection(file, 0), Bytes(8, 'a'));
  try {
    replacesection(file, 0, Bytes(9, 'c'));
    FAIL() << "no failure";
  } catch (const DualMetaFixException& e) {
    EXPECT_STREQ(e.what(), "section length change in replacesection");
  }
  EXPECT_THROW((void)getsecaddr(file, -1), DualMetaFixException);
}

}  // namespace
}  // namespace pagelark
