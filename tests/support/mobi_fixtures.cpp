/*
 * Builds MOBI test files as byte vectors, with numbers stored high byte first. make_joint_mobi
 * fills two header descriptions, make_header_record turns each into a record, and make_pdb joins
 * the records behind a table of their offsets. Lengths and offsets are taken from the buffers as
 * they grow, so the order of the appends is part of the format.
 */
#include "support/mobi_fixtures.hpp"

namespace pagelark::testing {

namespace {

constexpr std::uint32_t MOBI_HEADER_LENGTH = 232;

void put32(MobiBytes& out, std::size_t at, std::uint32_t n) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(n >> (24 - 8 * i));
}

void put16(MobiBytes& out, std::size_t at, std::uint16_t n) {
  out[at] = static_cast<std::uint8_t>(n >> 8);
  out[at + 1] = static_cast<std::uint8_t>(n);
}

void append(MobiBytes& out, const std::string& text) {
  out.insert(out.end(), text.begin(), text.end());
}

void append32(MobiBytes& out, std::uint32_t n) { append(out, be32(n)); }

}  // namespace

std::string be32(std::uint32_t n) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(n >> (24 - 8 * i));
  return out;
}

// The fixed part is 16 + 232 = 248 zero bytes, so a field not set here reads as 0 and the EXTH
// block starts at offset 248.
MobiBytes make_header_record(const MobiHeader& header) {
  MobiBytes rec(16 + MOBI_HEADER_LENGTH, 0);
  // PalmDOC header: no compression, one text record of 4096 bytes, no encryption.
  put16(rec, 0, 1);
  put32(rec, 4, 4096);
  put16(rec, 8, 1);
  put16(rec, 10, 4096);
  // MOBI header.
  rec[16] = 'M';
  rec[17] = 'O';
  rec[18] = 'B';
  rec[19] = 'I';
  put32(rec, 20, MOBI_HEADER_LENGTH);
  put32(rec, 24, 2);      // book
  put32(rec, 28, 65001);  // UTF-8
  put32(rec, 32, 0x5EED);
  put32(rec, 36, header.version);
  put32(rec, 128, 0x40);  // has EXTH

  MobiBytes exth;
  // Counts the tag, length and entry count, 4 bytes each, which holds only for a four-character
  // exth_tag. An entry adds 8 bytes plus its data, so a single 4-byte entry gives 12 + 12 = 24.
  std::uint32_t exth_length = 12;
  for (const auto& e : header.exth) exth_length += 8 + static_cast<std::uint32_t>(e.data.size());
  append(exth, header.exth_tag);
  append32(exth, exth_length);
  append32(exth, static_cast<std::uint32_t>(header.exth.size()));
  for (const auto& e : header.exth) {
    append32(exth, e.type);
    append32(exth, 8 + static_cast<std::uint32_t>(e.data.size()));
    append(exth, e.data);
  }
  rec.insert(rec.end(), exth.begin(), exth.end());
  // The title offset is the record's size just before the title goes in. With no EXTH entries it
  // is 248 + 12 = 260.
  put32(rec, 84, static_cast<std::uint32_t>(rec.size()));
  put32(rec, 88, static_cast<std::uint32_t>(header.title.size()));
  append(rec, header.title);
  rec.insert(rec.end(), header.padding, 0);
  return rec;
}

MobiBytes make_pdb(const std::vector<MobiBytes>& records) {
  const std::size_t count = records.size();
  MobiBytes out(78 + 8 * count + 2, 0);
  const std::string name = "Test_book";
  std::copy(name.begin(), name.end(), out.begin());
  const std::string type = "BOOKMOBI";
  std::copy(type.begin(), type.end(), out.begin() + 60);
  put32(out, 68, static_cast<std::uint32_t>(2 * count));  // unique id seed
  put16(out, 76, static_cast<std::uint16_t>(count));
  for (std::size_t i = 0; i < count; ++i) {
    // Must run before the record is appended, while the size still equals its start. With four
    // records the first starts at 78 + 32 + 2 = 112.
    put32(out, 78 + 8 * i, static_cast<std::uint32_t>(out.size()));
    put32(out, 78 + 8 * i + 4, static_cast<std::uint32_t>(2 * i));
    out.insert(out.end(), records[i].begin(), records[i].end());
  }
  return out;
}

MobiBytes make_joint_mobi(const std::vector<ExthEntry>& exth, const std::string& title) {
  MobiHeader mobi;
  mobi.exth = exth;
  // Entry 121 holds the index of the KF8 header in the record list below, so the 2 has to change
  // if that list does.
  mobi.exth.push_back({121, be32(2)});
  mobi.title = title;
  MobiHeader kf8;
  kf8.version = 8;
  kf8.exth = exth;
  kf8.title = title;
  MobiBytes text(4096, 'x');
  return make_pdb({make_header_record(mobi), text, make_header_record(kf8), text});
}

}  // namespace pagelark::testing
