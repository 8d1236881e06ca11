#pragma once
// Setting the ASIN and the content type of a finished MOBI file in place.
//
// A MOBI file is a Palm database. Its record 0 holds the header of the MOBI book; a file that
// also carries a KF8 book names that book's header record in its EXTH record 121. Both headers
// get the same edit. The file keeps its length: every header record ends with zero filler that
// absorbs the growth of its EXTH block, and the title behind the block moves with it. Only the
// header records are read and written; the rest of the file is never touched.
//
// All integers in the file are unsigned big-endian. Every read is bounds-checked: a damaged
// file fails with DualMetaFixException instead of reading outside its records.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/errors.hpp"

namespace pagelark {

using Bytes = std::vector<std::uint8_t>;

// A structural problem of the MOBI file; carries the message only.
class DualMetaFixException : public Failure {
 public:
  explicit DualMetaFixException(const std::string& message)
      : Failure(FailureKind::General, message) {}
};

// Reads an unsigned big-endian integer of 4 bytes (sz 'L') or 2 bytes (sz 'H') at ofs.
[[nodiscard]] std::uint32_t getint(std::span<const std::uint8_t> data, std::size_t ofs,
                                   char sz = 'L');
// A copy of data with n written at ofs as 4 bytes (slen 'L') or 2 bytes (slen 'H').
[[nodiscard]] Bytes writeint(std::span<const std::uint8_t> data, std::size_t ofs, std::uint32_t n,
                             char slen = 'L');

// (start, end) of record secno of the database datain.
[[nodiscard]] std::pair<std::size_t, std::size_t> getsecaddr(std::span<const std::uint8_t> datain,
                                                             std::int64_t secno);
[[nodiscard]] Bytes readsection(std::span<const std::uint8_t> datain, std::int64_t secno);
// Overwrites record secno in place; secdata must have the record's length.
void replacesection(std::span<std::uint8_t> datain, std::int64_t secno,
                    std::span<const std::uint8_t> secdata);

struct ExthParams {
  std::size_t ebase = 0;    // where the "EXTH" tag lies in the header record
  std::uint32_t elen = 0;   // length of the EXTH block
  std::uint32_t enum_ = 0;  // number of EXTH records
  std::size_t rlen = 0;     // length of the header record
};
[[nodiscard]] ExthParams get_exth_params(std::span<const std::uint8_t> rec0);

// The header record with a new first EXTH record of type exth_num; same length.
[[nodiscard]] Bytes add_exth(std::span<const std::uint8_t> rec0, std::uint32_t exth_num,
                             std::span<const std::uint8_t> exth_bytes);
// The data of every EXTH record of type exth_num, in order.
[[nodiscard]] std::vector<Bytes> read_exth(std::span<const std::uint8_t> rec0,
                                           std::uint32_t exth_num);
// The header record without its first EXTH record of type exth_num (unchanged when there is
// none); same length.
[[nodiscard]] Bytes del_exth(std::span<const std::uint8_t> rec0, std::uint32_t exth_num);

// Stores asin as EXTH 113 and "PDOC" (is_pdoc) or "EBOK" as EXTH 501 in every book header of
// the MOBI file outfile, in place. Fails with DualMetaFixException or an I/O failure; a failure
// in the KF8 header leaves the already patched MOBI header in the file.
void DualMobiMetaFix(const std::filesystem::path& outfile, std::span<const std::uint8_t> asin,
                     bool is_pdoc);

}  // namespace pagelark
