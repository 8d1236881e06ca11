#pragma once
// The building blocks of a Kindle MOBI file: big-endian fields, the variable-width integers and
// base-32 numbers of KF8, EXTH metadata blocks, index records (INDX with TAGX and IDXT, plus the
// CNCX string records they point into), and the Palm database that holds all records.
#include <cstdint>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

namespace pagelark::mobi {

using Bytes = std::string;

// The largest number of records a Palm database can list (its count is 16 bits).
inline constexpr std::size_t MAX_PDB_RECORDS = 65535;
// Unused index and record fields hold all bits set.
inline constexpr std::uint32_t NULL_INDEX = 0xFFFFFFFF;

void put16(Bytes& out, std::uint32_t value);
void put32(Bytes& out, std::uint32_t value);
void set32(Bytes& out, std::size_t offset, std::uint32_t value);
// Zero bytes up to the next multiple of four.
void pad4(Bytes& out);

// Forward-encoded variable-width integer: seven bits a byte, most significant first, the high bit
// marking the last byte.
[[nodiscard]] Bytes encint(std::uint32_t value);

// Upper-case base-32 digits (0-9, A-V), left-padded with zeros to `width`.
[[nodiscard]] std::string base32(std::uint32_t value, std::size_t width);

// An EXTH block: the records in the order added, padded to four bytes.
class Exth {
 public:
  void add(std::uint32_t type, const std::string& data);
  void add32(std::uint32_t type, std::uint32_t value);
  [[nodiscard]] Bytes bytes() const;

 private:
  std::vector<std::pair<std::uint32_t, std::string>> records_;
};

// Strings for indexes to point at: each is stored with its length in front, and found by the
// offset record number × 65536 + position in that record.
class Cncx {
 public:
  [[nodiscard]] std::uint32_t add(const std::string& text);
  [[nodiscard]] const std::vector<Bytes>& records() const { return records_; }

 private:
  std::vector<Bytes> records_;
};

// One tag of an index: its number, how many values one occurrence has, and its bit in the
// control byte.
struct IndexTag {
  std::uint8_t tag = 0;
  std::uint8_t values_per_entry = 1;
  std::uint8_t mask = 0;
};

// One index entry: its label and, per tag of the index in order, the values it holds (empty when
// absent). Every present tag occurs once or twice (values_per_entry × 1 or 2 values).
struct IndexEntry {
  std::string label;
  std::vector<std::vector<std::uint32_t>> values;
};

// The records of one index: the header record (TAGX, the last label of every data record, IDXT),
// the data records, then the CNCX records. Entries must come in label order. The tags must fit
// in one control byte.
[[nodiscard]] std::vector<Bytes> build_index(const std::vector<IndexTag>& tags,
                                             const std::vector<IndexEntry>& entries,
                                             const Cncx& cncx);

// Writes the whole file: a Palm database of type "BOOK", creator "MOBI", with `name` (at most 31
// bytes) and the records in order. Fails, before writing anything, when there are more records
// than a database can list or the file would pass 4 GiB.
void write_palm_database(std::ostream& file, const std::string& name,
                         const std::vector<Bytes>& records);

// The Palm database name for a title: ASCII letters and digits kept, everything else '_', at
// most 31 characters.
[[nodiscard]] std::string database_name(const std::string& title);

}  // namespace pagelark::mobi
