/*
 * Turns numbers, strings and index entries into the byte layouts of a MOBI file. Exth and Cncx
 * collect their records as they are added. build_index encodes the entries into data records
 * first, because its header record needs their count, sizes and last labels, and then adds the
 * Cncx strings. write_palm_database takes the complete list of records and derives its offset
 * table from their sizes.
 */
#include "writers/mobi_format.hpp"

#include <algorithm>
#include <ostream>

#include "core/errors.hpp"

namespace pagelark::mobi {

namespace {

constexpr std::size_t INDX_HEADER_LENGTH = 192;
// Room an index record keeps free below 64 KiB: offsets in IDXT are 16 bits.
constexpr std::size_t INDEX_RECORD_LIMIT = 0x10000 - INDX_HEADER_LENGTH - 1024;
// A string's position takes the low 16 bits of its offset, so a record is closed before it reaches
// 64 KiB.
constexpr std::size_t CNCX_RECORD_LIMIT = 0x10000 - 1024;

// Fields that describe the whole index are only placeholders here and are patched by build_index;
// `entry_count` is ignored for the header record.
Bytes indx_header(bool header_record, std::size_t idxt_offset, std::size_t entry_count) {
  Bytes out = "INDX";
  put32(out, INDX_HEADER_LENGTH);
  put32(out, 0);
  put32(out, header_record ? 0 : 1);
  put32(out, header_record ? 2 : 0);
  put32(out, static_cast<std::uint32_t>(idxt_offset));
  put32(out, static_cast<std::uint32_t>(header_record ? 1 : entry_count));
  put32(out, header_record ? 65001 : NULL_INDEX);
  put32(out, NULL_INDEX);
  out.resize(INDX_HEADER_LENGTH, '\0');
  return out;
}

// The label must be shorter than 256 bytes, as one byte holds its length. Masks must not be zero,
// because the shift counts their trailing zero bits.
Bytes encode_entry(const std::vector<IndexTag>& tags, const IndexEntry& entry) {
  Bytes out;
  out += static_cast<char>(entry.label.size());
  out += entry.label;
  std::uint8_t control = 0;
  Bytes values;
  for (std::size_t i = 0; i < tags.size(); ++i) {
    const auto& present = i < entry.values.size() ? entry.values[i] : std::vector<std::uint32_t>{};
    if (present.empty()) continue;
    const std::size_t occurrences = present.size() / tags[i].values_per_entry;
    const int shift = __builtin_ctz(tags[i].mask);
    // For a skeleton, tag 1 has mask 0x03 and two values, giving 2; tag 6 has mask 0x0C and two
    // pairs, giving 2 << 2 = 8; the control byte is 0x0A. A one-bit mask can record only one
    // occurrence.
    control |= static_cast<std::uint8_t>((occurrences << shift) & tags[i].mask);
    for (const std::uint32_t value : present) values += encint(value);
  }
  out += static_cast<char>(control);
  return out + values;
}

}  // namespace

void put16(Bytes& out, std::uint32_t value) {
  out += static_cast<char>((value >> 8) & 0xFF);
  out += static_cast<char>(value & 0xFF);
}

void put32(Bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

// Overwrites in place: `out` must already be at least offset + 4 bytes long.
void set32(Bytes& out, std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[offset + i] = static_cast<char>((value >> (24 - 8 * i)) & 0xFF);
}

void pad4(Bytes& out) { out.resize((out.size() + 3) / 4 * 4, '\0'); }

// 300 is 2 × 128 + 44 and becomes the bytes 02 AC; the do loop gives 0 a byte as well, 80.
Bytes encint(std::uint32_t value) {
  Bytes out;
  do {
    out.insert(out.begin(), static_cast<char>(value & 0x7F));
    value >>= 7;
  } while (value != 0);
  out.back() = static_cast<char>(out.back() | 0x80);
  return out;
}

std::string base32(std::uint32_t value, std::size_t width) {
  static constexpr char DIGITS[] = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
  std::string out;
  do {
    out.insert(out.begin(), DIGITS[value % 32]);
    value /= 32;
  } while (value != 0);
  // Pads but never cuts: 33 with width 4 is 0011, while a longer number keeps all its digits.
  if (out.size() < width) out.insert(0, width - out.size(), '0');
  return out;
}

void Exth::add(std::uint32_t type, const std::string& data) { records_.emplace_back(type, data); }

void Exth::add32(std::uint32_t type, std::uint32_t value) {
  Bytes data;
  put32(data, value);
  add(type, data);
}

Bytes Exth::bytes() const {
  Bytes body;
  for (const auto& [type, data] : records_) {
    put32(body, type);
    put32(body, static_cast<std::uint32_t>(8 + data.size()));
    body += data;
  }
  Bytes out = "EXTH";
  // The length is taken before the padding: a single record with three bytes of data gives 12 + 11
  // = 23, and the block takes 24 bytes.
  put32(out, static_cast<std::uint32_t>(12 + body.size()));
  put32(out, static_cast<std::uint32_t>(records_.size()));
  out += body;
  pad4(out);
  return out;
}

std::uint32_t Cncx::add(const std::string& text) {
  const Bytes item = encint(static_cast<std::uint32_t>(text.size())) + text;
  if (records_.empty() || records_.back().size() + item.size() > CNCX_RECORD_LIMIT) {
    records_.emplace_back();
  }
  // Position 10 in the second record gives 65536 + 10 = 65546.
  const auto offset =
      static_cast<std::uint32_t>(((records_.size() - 1) << 16) + records_.back().size());
  records_.back() += item;
  return offset;
}

std::vector<Bytes> build_index(const std::vector<IndexTag>& tags,
                               const std::vector<IndexEntry>& entries, const Cncx& cncx) {
  struct Block {
    Bytes entries;
    std::vector<std::size_t> offsets;
    std::string last_label;
  };
  std::vector<Block> blocks(1);
  for (const IndexEntry& entry : entries) {
    const Bytes raw = encode_entry(tags, entry);
    Block* block = &blocks.back();
    const std::size_t idxt_size = 4 + 2 * (block->offsets.size() + 1);
    // A block takes its first entry whatever the size, so an oversized entry cannot leave an empty
    // block behind it.
    if (!block->offsets.empty() &&
        block->entries.size() + raw.size() + idxt_size > INDEX_RECORD_LIMIT) {
      blocks.emplace_back();
      block = &blocks.back();
    }
    block->offsets.push_back(INDX_HEADER_LENGTH + block->entries.size());
    block->entries += raw;
    block->last_label = entry.label;
  }

  std::vector<Bytes> records;
  records.emplace_back();  // the header record, made below
  for (Block& block : blocks) {
    // Padded first, because the IDXT offset in the record's header is taken from the padded size.
    pad4(block.entries);
    Bytes idxt = "IDXT";
    for (const std::size_t offset : block.offsets) put16(idxt, static_cast<std::uint32_t>(offset));
    pad4(idxt);
    records.push_back(
        indx_header(false, INDX_HEADER_LENGTH + block.entries.size(), block.offsets.size()) +
        block.entries + idxt);
  }

  Bytes tagx = "TAGX";
  put32(tagx, static_cast<std::uint32_t>(12 + 4 * (tags.size() + 1)));
  put32(tagx, 1);  // one control byte
  for (const IndexTag& tag : tags) {
    tagx += static_cast<char>(tag.tag);
    tagx += static_cast<char>(tag.values_per_entry);
    tagx += static_cast<char>(tag.mask);
    tagx += '\0';
  }
  // The row that ends the tag table; the explicit length keeps the zero bytes, which would
  // otherwise end the literal.
  tagx += std::string("\0\0\0\1", 4);
  Bytes geometry;
  std::vector<std::size_t> geometry_offsets;
  for (const Block& block : blocks) {
    geometry_offsets.push_back(INDX_HEADER_LENGTH + tagx.size() + geometry.size());
    geometry += static_cast<char>(block.last_label.size());
    geometry += block.last_label;
    put16(geometry, static_cast<std::uint32_t>(block.offsets.size()));
  }
  pad4(geometry);
  Bytes idxt = "IDXT";
  for (const std::size_t offset : geometry_offsets) {
    put16(idxt, static_cast<std::uint32_t>(offset));
  }
  pad4(idxt);
  Bytes header = indx_header(true, INDX_HEADER_LENGTH + tagx.size() + geometry.size(), 0);
  // Number of data records, then the total of entries and the number of CNCX records.
  set32(header, 24, static_cast<std::uint32_t>(blocks.size()));
  set32(header, 36, static_cast<std::uint32_t>(entries.size()));
  set32(header, 52, static_cast<std::uint32_t>(cncx.records().size()));
  set32(header, 180, INDX_HEADER_LENGTH);  // TAGX offset
  records.front() = header + tagx + geometry + idxt;
  // Padding at the end moves no string, so the offsets Cncx::add returned stay valid.
  for (const Bytes& record : cncx.records()) {
    Bytes padded = record;
    pad4(padded);
    records.push_back(padded);
  }
  return records;
}

void write_palm_database(std::ostream& file, const std::string& name,
                         const std::vector<Bytes>& records) {
  if (records.size() > MAX_PDB_RECORDS) {
    throw user_warning("The book needs " + std::to_string(records.size()) +
                       " records, more than the " + std::to_string(MAX_PDB_RECORDS) +
                       " one MOBI file can hold. Split it into smaller volumes.");
  }
  // 31 bytes at most leave a closing zero in the 32-byte field.
  Bytes out = name.substr(0, 31);
  out.resize(32, '\0');
  put16(out, 0);                              // attributes
  put16(out, 0);                              // version
  for (int i = 0; i < 6; ++i) put32(out, 0);  // dates, modification number, app and sort info
  out += "BOOKMOBI";
  const auto count = static_cast<std::uint32_t>(records.size());
  put32(out, count == 0 ? 0 : 2 * count - 1);  // unique id seed
  put32(out, 0);                               // next record list
  put16(out, count);
  // The header so far is 78 bytes, so with three records the first starts at 78 + 24 + 2 = 104.
  // The sum has 64 bits so that passing 4 GiB is noticed below instead of wrapping.
  std::uint64_t offset = out.size() + 8 * records.size() + 2;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (offset > 0xFFFFFFFFULL) throw user_warning("The book is too large for one MOBI file.");
    put32(out, static_cast<std::uint32_t>(offset));
    put32(out, (2 * i) & 0x00FFFFFF);  // attributes 0, unique id
    offset += records[i].size();
  }
  put16(out, 0);  // gap before the first record
  // Stream errors are not reported here; the caller has to check the stream.
  file.write(out.data(), static_cast<std::streamsize>(out.size()));
  for (const Bytes& record : records) {
    file.write(record.data(), static_cast<std::streamsize>(record.size()));
  }
}

std::string database_name(const std::string& title) {
  std::string out;
  // Works on bytes, so a two-byte UTF-8 letter becomes two underscores.
  for (const char c : title) {
    if (out.size() == 31) break;
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    out += keep ? c : '_';
  }
  return out.empty() ? "book" : out;
}

}  // namespace pagelark::mobi
