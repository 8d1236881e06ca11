/*
 * Edits the header records of a MOBI file through a shared memory mapping, so that changes reach
 * the file without rewriting it. Each header is copied out of the mapping, changed as a byte
 * vector and copied back over the same range. The EXTH helpers take a whole header record and
 * return a new one of equal length, trading bytes between the EXTH block and the zero filler at
 * the end. The integer helpers check bounds on each access, and the other functions lean on them
 * to reject damaged offsets.
 */
#include "writers/dual_meta_fix.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace pagelark {

namespace {

// Offsets in the database header.
constexpr std::size_t number_of_pdb_records = 76;
constexpr std::size_t first_pdb_record = 78;
// Offsets in a book header record.
constexpr std::size_t mobi_header_base = 16;
constexpr std::size_t mobi_header_length = 20;
constexpr std::size_t mobi_version = 36;
constexpr std::size_t title_offset = 84;

constexpr std::uint32_t EXTH_ASIN = 113;
constexpr std::uint32_t EXTH_CONTENT_TYPE = 501;
constexpr std::uint32_t EXTH_KF8_HEADER = 121;
constexpr std::uint32_t NO_KF8_HEADER = 0xFFFFFFFFU;

// Any character other than 'H' means 4 bytes.
std::size_t int_width(char sz) { return sz == 'H' ? 2 : 4; }

void append_int(Bytes& out, std::uint32_t n) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(n >> shift));
}

// Calls f(type, offset, size) for each EXTH record until f returns true; returns whether it did.
template <class F>
bool walk_exth(std::span<const std::uint8_t> rec0, const ExthParams& params, F&& f) {
  // Records start behind the 12-byte EXTH header, which holds the tag, the block length and the
  // record count in 4 bytes each.
  std::size_t at = params.ebase + 12;
  for (std::uint32_t i = 0; i < params.enum_; ++i) {
    const std::uint32_t type = getint(rec0, at);
    const std::uint32_t size = getint(rec0, at + 4);
    // A length below the record header would make the walk stand still or run backwards.
    if (size < 8) throw DualMetaFixException("EXTH record with an invalid length");
    // Only the record's 8 header bytes are known to be in range here, so a callback that touches
    // the data must check size against the end of the section itself.
    if (f(type, at, static_cast<std::size_t>(size))) return true;
    at += size;
  }
  return false;
}

// The whole file mapped for reading and writing; flushed and released on destruction.
class MappedFile {
 public:
  explicit MappedFile(const std::filesystem::path& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) fail(path, "cannot open");
    struct stat st {};
    if (::fstat(fd_, &st) != 0) fail(path, "cannot read the size of");
    size_ = static_cast<std::size_t>(st.st_size);
    // An empty file cannot be mapped; it is also far too short to be a database.
    if (size_ < first_pdb_record) {
      ::close(fd_);  // the destructor does not run for a failed constructor
      throw DualMetaFixException("not a MOBI file: " + std::to_string(size_) + " bytes");
    }
    // MAP_SHARED is what carries writes into the file; a private mapping would keep them in
    // memory.
    void* data = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (data == MAP_FAILED) fail(path, "cannot map");
    data_ = static_cast<std::uint8_t*>(data);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile() {
    if (data_ != nullptr) {
      ::msync(data_, size_, MS_SYNC);
      ::munmap(data_, size_);
    }
    if (fd_ >= 0) ::close(fd_);
  }

  [[nodiscard]] std::span<std::uint8_t> bytes() { return {data_, size_}; }

  // Writes the changes to the file, reporting a failure instead of dropping it.
  void flush(const std::filesystem::path& path) {
    if (::msync(data_, size_, MS_SYNC) != 0) fail(path, "cannot write");
  }

 private:
  // Takes the error text before close, which may change errno. Resetting fd_ matters when flush
  // fails: the object is then fully built, its destructor still runs, and the descriptor must not
  // be closed twice.
  [[noreturn]] void fail(const std::filesystem::path& path, const std::string& what) {
    const std::string reason = std::strerror(errno);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    throw io_failure("Failed to tweak the MOBI file: " + what + " " + path.string() + ": " +
                     reason);
  }

  int fd_ = -1;
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// Both old records go first because their space becomes filler that the new ones can use. A record
// takes 8 bytes plus its data, so the content type needs 12 and a 10-byte ASIN needs 18. Each
// addition goes to the front of the block, which leaves the ASIN first and the content type
// second.
Bytes patch_header(std::span<const std::uint8_t> header, std::span<const std::uint8_t> asin,
                   std::span<const std::uint8_t> content_type) {
  Bytes rec = del_exth(header, EXTH_CONTENT_TYPE);
  rec = del_exth(rec, EXTH_ASIN);
  rec = add_exth(rec, EXTH_CONTENT_TYPE, content_type);
  return add_exth(rec, EXTH_ASIN, asin);
}

}  // namespace

std::uint32_t getint(std::span<const std::uint8_t> data, std::size_t ofs, char sz) {
  const std::size_t width = int_width(sz);
  // Testing ofs first keeps the unsigned subtraction from wrapping round to a huge value.
  if (ofs > data.size() || data.size() - ofs < width) {
    throw DualMetaFixException("read past the end of the data at offset " + std::to_string(ofs));
  }
  std::uint32_t n = 0;
  for (std::size_t i = 0; i < width; ++i) n = (n << 8) | data[ofs + i];
  return n;
}

Bytes writeint(std::span<const std::uint8_t> data, std::size_t ofs, std::uint32_t n, char slen) {
  const std::size_t width = int_width(slen);
  if (ofs > data.size() || data.size() - ofs < width) {
    throw DualMetaFixException("write past the end of the data at offset " + std::to_string(ofs));
  }
  Bytes out(data.begin(), data.end());
  for (std::size_t i = 0; i < width; ++i) {
    // Highest byte first: 258 written as 'H' gives 1, then 2. With 'H' the upper 16 bits of n are
    // dropped.
    out[ofs + i] = static_cast<std::uint8_t>(n >> (8 * (width - 1 - i)));
  }
  return out;
}

std::pair<std::size_t, std::size_t> getsecaddr(std::span<const std::uint8_t> datain,
                                               std::int64_t secno) {
  const std::int64_t nsec = getint(datain, number_of_pdb_records, 'H');
  if (secno < 0 || secno >= nsec) {
    throw DualMetaFixException("requested section number " + std::to_string(secno) +
                               " out of range (nsec=" + std::to_string(nsec) + ")");
  }
  const auto index = static_cast<std::size_t>(secno);
  // The record table has 8-byte entries that begin with the record's offset. No length is stored,
  // so a record ends where the next one starts, and the last ends with the file. For record 2 the
  // start is read at 78 + 16 = 94 and the end at 102.
  const std::size_t start = getint(datain, first_pdb_record + 8 * index);
  const std::size_t end =
      secno == nsec - 1 ? datain.size() : getint(datain, first_pdb_record + 8 * (index + 1));
  // Offsets out of order or past the end would make the record overlap something else.
  if (start > end || end > datain.size()) {
    throw DualMetaFixException("section " + std::to_string(secno) + " lies outside the file");
  }
  return {start, end};
}

// Returns a copy, which stays as it was when the mapping is overwritten later.
Bytes readsection(std::span<const std::uint8_t> datain, std::int64_t secno) {
  const auto [start, end] = getsecaddr(datain, secno);
  return {datain.begin() + static_cast<std::ptrdiff_t>(start),
          datain.begin() + static_cast<std::ptrdiff_t>(end)};
}

// An equal length keeps the offsets of all following records valid.
void replacesection(std::span<std::uint8_t> datain, std::int64_t secno,
                    std::span<const std::uint8_t> secdata) {
  const auto [start, end] = getsecaddr(datain, secno);
  if (secdata.size() != end - start) {
    throw DualMetaFixException("section length change in replacesection");
  }
  std::copy(secdata.begin(), secdata.end(), datain.begin() + static_cast<std::ptrdiff_t>(start));
}

ExthParams get_exth_params(std::span<const std::uint8_t> rec0) {
  ExthParams params;
  // The length stored at 20 counts from offset 16, so a length of 232 puts the EXTH tag at 248.
  params.ebase = mobi_header_base + getint(rec0, mobi_header_length);
  static constexpr std::uint8_t tag[] = {'E', 'X', 'T', 'H'};
  if (params.ebase > rec0.size() || rec0.size() - params.ebase < 4 ||
      !std::equal(std::begin(tag), std::end(tag), rec0.begin() + params.ebase)) {
    throw DualMetaFixException("EXTH tag not found where expected");
  }
  params.elen = getint(rec0, params.ebase + 4);
  params.enum_ = getint(rec0, params.ebase + 8);
  params.rlen = rec0.size();
  return params;
}

// Inserts the record directly behind the EXTH header. Adding 4 bytes of data makes a 12-byte
// record: a block length of 100 becomes 112, a count of 5 becomes 6, a title offset of 400 becomes
// 412, and 12 bytes are cut from the end.
Bytes add_exth(std::span<const std::uint8_t> rec0, std::uint32_t exth_num,
               std::span<const std::uint8_t> exth_bytes) {
  const ExthParams params = get_exth_params(rec0);
  // The EXTH header's count fields are read from inside the record: ebase + 12 <= rlen here.
  const auto newrecsize = static_cast<std::uint32_t>(8 + exth_bytes.size());
  Bytes out(rec0.begin(), rec0.begin() + static_cast<std::ptrdiff_t>(params.ebase + 4));
  out.reserve(rec0.size() + newrecsize);
  append_int(out, params.elen + newrecsize);
  append_int(out, params.enum_ + 1);
  append_int(out, exth_num);
  append_int(out, newrecsize);
  out.insert(out.end(), exth_bytes.begin(), exth_bytes.end());
  // Skips the old 12-byte EXTH header, whose updated form has already been written to out.
  out.insert(out.end(), rec0.begin() + static_cast<std::ptrdiff_t>(params.ebase + 12), rec0.end());
  out = writeint(out, title_offset, getint(out, title_offset) + newrecsize);
  // Only filler may be cut off. Anything else in the last newrecsize bytes means the header has no
  // room for the record, and cutting would lose data.
  if (!std::all_of(out.end() - newrecsize, out.end(), [](std::uint8_t b) { return b == 0; })) {
    throw DualMetaFixException("add_exth: trimmed non-null bytes at end of section");
  }
  out.resize(params.rlen);
  return out;
}

std::vector<Bytes> read_exth(std::span<const std::uint8_t> rec0, std::uint32_t exth_num) {
  const ExthParams params = get_exth_params(rec0);
  std::vector<Bytes> found;
  // The callback returns false even on a match, so the walk goes on and duplicates are collected
  // as well.
  walk_exth(rec0, params, [&](std::uint32_t type, std::size_t at, std::size_t size) {
    if (type == exth_num) {
      if (size > rec0.size() - at) {
        throw DualMetaFixException("EXTH record runs past the end of its section");
      }
      found.emplace_back(rec0.begin() + static_cast<std::ptrdiff_t>(at + 8),
                         rec0.begin() + static_cast<std::ptrdiff_t>(at + size));
    }
    return false;
  });
  return found;
}

// Undoes what add_exth does to the numbers: removing a 12-byte record turns a title offset of 412
// into 400 and a block length of 112 into 100, lowers the count by one and appends 12 zeros. Later
// records of the same type stay.
Bytes del_exth(std::span<const std::uint8_t> rec0, std::uint32_t exth_num) {
  const ExthParams params = get_exth_params(rec0);
  Bytes result;
  const bool deleted =
      walk_exth(rec0, params, [&](std::uint32_t type, std::size_t at, std::size_t size) {
        if (type != exth_num) return false;
        // Cutting out more than the record holds would shorten it.
        if (size > rec0.size() - at) {
          throw DualMetaFixException("del_exth: incorrect section size change");
        }
        const auto exth_size = static_cast<std::uint32_t>(size);
        Bytes out = writeint(rec0, title_offset, getint(rec0, title_offset) - exth_size);
        out.erase(out.begin() + static_cast<std::ptrdiff_t>(at),
                  out.begin() + static_cast<std::ptrdiff_t>(at + size));
        // ebase still holds after the cut, because the removed record lies behind the EXTH header.
        out = writeint(out, params.ebase + 4, params.elen - exth_size);
        out = writeint(out, params.ebase + 8, params.enum_ - 1);
        out.insert(out.end(), size, 0);
        if (out.size() != params.rlen) {
          throw DualMetaFixException("del_exth: incorrect section size change");
        }
        result = std::move(out);
        // Ends the walk, whose offsets and count describe rec0 and no longer match the shortened
        // block.
        return true;
      });
  if (!deleted) return {rec0.begin(), rec0.end()};
  return result;
}

void DualMobiMetaFix(const std::filesystem::path& outfile, std::span<const std::uint8_t> asin,
                     bool is_pdoc) {
  static constexpr std::uint8_t PDOC[] = {'P', 'D', 'O', 'C'};
  static constexpr std::uint8_t EBOK[] = {'E', 'B', 'O', 'K'};
  const std::span<const std::uint8_t> content_type = is_pdoc ? PDOC : EBOK;

  MappedFile file(outfile);
  const std::span<std::uint8_t> datain = file.bytes();

  const Bytes rec0 = readsection(datain, 0);
  // The patched record is complete before the mapping is written, so a failure while building it
  // leaves this header unchanged.
  replacesection(datain, 0, patch_header(rec0, asin, content_type));

  // A KF8-only file has no second header; a MOBI file names its KF8 header in EXTH 121.
  if (getint(rec0, mobi_version) != 8) {
    const std::vector<Bytes> kf8 = read_exth(rec0, EXTH_KF8_HEADER);
    if (!kf8.empty()) {
      const std::uint32_t kf8_header = getint(kf8.front(), 0);
      // The marker value stands for no KF8 header. Passed on as a section number, it would fail
      // the range check in getsecaddr.
      if (kf8_header != NO_KF8_HEADER) {
        const Bytes rec = readsection(datain, kf8_header);
        replacesection(datain, kf8_header, patch_header(rec, asin, content_type));
      }
    }
  }
  // The destructor ignores the result of its own msync, so a write error has to surface here.
  file.flush(outfile);
}

}  // namespace pagelark
