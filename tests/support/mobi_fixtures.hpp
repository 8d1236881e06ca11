#pragma once
// Small MOBI files built in code: a Palm database whose book header records carry a PalmDOC
// header, a MOBI header, an EXTH block, the title and zero filler. Used by the header-fix tests
// and by the kindlegen test double.
#include <cstdint>
#include <string>
#include <vector>

namespace pagelark::testing {

using MobiBytes = std::vector<std::uint8_t>;

struct ExthEntry {
  std::uint32_t type = 0;
  std::string data;
};

struct MobiHeader {
  std::uint32_t version = 6;  // 8: a KF8 book header
  std::vector<ExthEntry> exth;
  std::string title = "Test book";
  std::size_t padding = 1024;  // zero bytes at the end of the record
  std::string exth_tag = "EXTH";
};

// One book header record.
[[nodiscard]] MobiBytes make_header_record(const MobiHeader& header);

// A Palm database ("BOOK"/"MOBI") holding the records in order.
[[nodiscard]] MobiBytes make_pdb(const std::vector<MobiBytes>& records);

// A file with a MOBI book (record 0) and a KF8 book whose header is record 2, the way KindleGen
// writes them; both headers carry `exth` besides the KF8 pointer.
[[nodiscard]] MobiBytes make_joint_mobi(const std::vector<ExthEntry>& exth,
                                        const std::string& title);

// Big-endian 4-byte integer as text bytes, for EXTH data.
[[nodiscard]] std::string be32(std::uint32_t n);

}  // namespace pagelark::testing
