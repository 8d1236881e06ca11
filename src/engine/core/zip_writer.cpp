/*
 * Writes a ZIP archive of uncompressed members in one forward pass through a single output buffer.
 * Each add() puts out a local header and the member's bytes and records what the directory will
 * need; finish() then writes the central directory and the end records from those records and
 * closes the file. The one step back is the CRC of a file member, which is known only after its
 * bytes have been read and is patched into the header. ZIP64 fields appear only where a value does
 * not fit the classic ones.
 */
#include "core/zip_writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <utility>

#include "core/crc32.hpp"
#include "core/errors.hpp"
#include "core/fd.hpp"
#include "core/zip_records.hpp"

namespace pagelark {

namespace {

using namespace zip_records;
// The largest values of the 16-bit and 32-bit fields also mean "see the ZIP64 data", so a value
// equal to one of them already needs ZIP64; hence the >= tests below.
constexpr std::uint64_t MAX16 = 0xFFFF;
constexpr std::uint64_t MAX32 = 0xFFFFFFFF;
constexpr std::uint16_t ZIP64_EXTRA = 0x0001;
// Flag bit 11 (0x0800) marks the name as UTF-8.
constexpr std::uint16_t UTF8_NAME = 1U << 11U;
// Made on Unix (its mode in the upper half of the external attributes), by ZIP version 4.5.
constexpr std::uint16_t MADE_BY = (3U << 8U) | 45U;
// Versions are written as tens: 10 is version 1.0, 45 is 4.5.
constexpr std::uint16_t NEEDS_STORED = 10;
constexpr std::uint16_t NEEDS_ZIP64 = 45;
// The CRC follows the signature (4 bytes), version (2), flags (2), method (2) and time with date
// (4): 4 + 2 + 2 + 2 + 4 = 14. It must change with the field order in local_header().
constexpr std::size_t LOCAL_CRC_AT = 14;
// Members are read straight into the output buffer: a page and its header usually fit whole, so
// that its CRC is filled in before the bytes go out.
constexpr std::size_t BUFFER_SIZE = std::size_t{1} << 20U;

// Appends the low `size` bytes of `value`, lowest first: 0x0102 in 2 bytes becomes 02 01.
void put(std::string& out, std::uint64_t value, int size) {
  for (int i = 0; i < size; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFFU));
}

// MS-DOS date and time in local time, as ZIP readers show them; years outside 1980-2107 are
// clamped to the nearest one it can hold.
std::uint32_t dos_time(std::time_t when) {
  std::tm local{};
  if (localtime_r(&when, &local) == nullptr) return ((1U << 5U) | 1U) << 16U;  // 1980-01-01
  const int year = std::clamp(local.tm_year + 1900, 1980, 2107);
  // Year since 1980 from bit 9, month from bit 5, day below: 2024-03-05 gives 44 * 512 + 3 * 32 +
  // 5 = 22629.
  const auto date =
      static_cast<std::uint32_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
  // Seconds are stored in steps of two; a leap second of 60 is held at 59 so that the field stays
  // at most 29.
  const auto time = static_cast<std::uint32_t>((local.tm_hour << 11) | (local.tm_min << 5) |
                                               (std::min(local.tm_sec, 59) / 2));
  return (date << 16U) | time;
}

// What finish() needs to list a member again. `name` points at the caller's string, so the members
// must stay alive and in place until finish() has run.
struct Written {
  const std::string* name;
  std::uint32_t crc;
  std::uint64_t size;
  std::uint64_t offset;
  std::uint32_t dos_time;
  std::uint32_t mode;
  std::uint16_t flags;
};

class Writer {
 public:
  // O_EXCL makes an existing file at `archive` a failure instead of overwriting it.
  Writer(const std::filesystem::path& archive, std::filesystem::path zipfilename)
      : zipfilename_(std::move(zipfilename)),
        buffer_(BUFFER_SIZE),
        out_(::open(archive.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666)) {
    if (out_.get() < 0) {
      const int error = errno;
      fail("cannot create " + archive.string(), error);
    }
  }

  void add(const ZipMember& member) {
    if (member.file.empty()) {
      // The content is in memory, so its CRC goes into the header at once and needs no patching.
      const std::uint32_t crc = crc32(0, member.content.data(), member.content.size());
      local_header(member.name, member.content.size(), crc, dos_time(std::time(nullptr)), 0644);
      append(member.content.data(), member.content.size());
      return;
    }
    const Fd in(::open(member.file.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat facts {};
    if (in.get() < 0 || ::fstat(in.get(), &facts) != 0) {
      const int error = errno;
      fail("cannot read " + member.name, error);
    }
    // The header states the size before the data is read, which needs a regular file's st_size.
    if (!S_ISREG(facts.st_mode)) fail("cannot read " + member.name + ": not a file", 0);
    const auto size = static_cast<std::uint64_t>(facts.st_size);
    local_header(member.name, size, 0, dos_time(facts.st_mtime), facts.st_mode);
    // Taken from the record, because position_ has already moved past the header.
    const std::uint64_t header_offset = written_.back().offset;
    std::uint32_t crc = 0;
    std::uint64_t copied = 0;
    while (true) {
      // A full buffer would make the read ask for 0 bytes, and its result of 0 would look like the
      // end of the file.
      if (used_ == BUFFER_SIZE) flush();
      const ssize_t got = ::read(in.get(), buffer_.data() + used_, BUFFER_SIZE - used_);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        const int error = errno;
        fail("cannot read " + member.name, error);
      }
      if (got == 0) break;
      crc = crc32(crc, buffer_.data() + used_, static_cast<std::size_t>(got));
      used_ += static_cast<std::size_t>(got);
      copied += static_cast<std::uint64_t>(got);
      // A file that is still growing is given up as soon as it exceeds the announced size.
      if (copied > size) break;
    }
    // The size is already in the header, so a file that shrank or grew cannot be stored correctly
    // any more.
    if (copied != size) fail("cannot read " + member.name + ": it changed while it was packed", 0);
    written_.back().crc = crc;
    patch_crc(header_offset + LOCAL_CRC_AT, crc);
    // These bytes bypassed append(), which otherwise advances position_.
    position_ += size;
  }

  // Call once, after the last add(): the directory starts where the member data ends, and the file
  // is closed here.
  void finish() {
    const std::uint64_t directory_offset = position_;
    std::string directory;
    bool zip64 = false;
    for (const Written& w : written_) {
      const bool big = w.size >= MAX32;
      const bool far = w.offset >= MAX32;
      std::string extra;
      // The extra field holds just the values that overflowed, sizes before offset. A small member
      // beyond 4 GiB gets 4 + 8 = 12 bytes, one that is both big and far 4 + 24 = 28.
      if (big || far) {
        std::string fields;
        if (big) {
          put(fields, w.size, 8);
          put(fields, w.size, 8);
        }
        if (far) put(fields, w.offset, 8);
        put(extra, ZIP64_EXTRA, 2);
        put(extra, fields.size(), 2);
        extra += fields;
        zip64 = true;
      }
      put(directory, ENTRY_SIGNATURE, 4);
      put(directory, MADE_BY, 2);
      put(directory, big || far ? NEEDS_ZIP64 : NEEDS_STORED, 2);
      put(directory, w.flags, 2);
      put(directory, 0, 2);  // stored
      put(directory, w.dos_time, 4);
      put(directory, w.crc, 4);
      put(directory, big ? MAX32 : w.size, 4);
      put(directory, big ? MAX32 : w.size, 4);
      put(directory, w.name->size(), 2);
      put(directory, extra.size(), 2);
      put(directory, 0, 2);  // comment
      put(directory, 0, 2);  // disk
      put(directory, 0, 2);  // internal attributes
      // The Unix mode sits in the upper 16 bits: 0100644 (0x81A4) becomes 0x81A40000.
      put(directory, static_cast<std::uint64_t>(w.mode) << 16U, 4);
      put(directory, far ? MAX32 : w.offset, 4);
      directory += *w.name;
      directory += extra;
    }
    const std::uint64_t directory_size = directory.size();
    const std::uint64_t entries = written_.size();
    // The end record has limits of its own, so many small members can need ZIP64 although no
    // single one does.
    zip64 = zip64 || entries >= MAX16 || directory_offset >= MAX32 || directory_size >= MAX32;
    std::string end;
    if (zip64) {
      // The ZIP64 end record directly follows the directory; the locator after it carries this
      // offset so that readers can find it.
      const std::uint64_t end64_offset = directory_offset + directory_size;
      put(end, END64_SIGNATURE, 4);
      put(end, END64_SIZE - 12, 8);  // the record's size after this field
      put(end, MADE_BY, 2);
      put(end, NEEDS_ZIP64, 2);
      put(end, 0, 4);  // this disk
      put(end, 0, 4);  // the directory's disk
      put(end, entries, 8);
      put(end, entries, 8);
      put(end, directory_size, 8);
      put(end, directory_offset, 8);
      put(end, END64_LOCATOR_SIGNATURE, 4);
      put(end, 0, 4);
      put(end, end64_offset, 8);
      put(end, 1, 4);  // disks
    }
    put(end, END_SIGNATURE, 4);
    put(end, 0, 2);
    put(end, 0, 2);
    // Capped values send readers to the ZIP64 record: 70000 entries are written here as 65535 and
    // in full above.
    put(end, std::min(entries, MAX16), 2);
    put(end, std::min(entries, MAX16), 2);
    put(end, std::min(directory_size, MAX32), 4);
    put(end, std::min(directory_offset, MAX32), 4);
    put(end, 0, 2);  // comment
    append(directory.data(), directory.size());
    append(end.data(), end.size());
    flush();
    if (!out_.close()) {
      const int error = errno;
      fail("cannot write the archive", error);
    }
  }

 private:
  // Appends the member's local header and records the member. The CRC of a file member is filled
  // in once its bytes have been read.
  void local_header(const std::string& name, std::uint64_t size, std::uint32_t crc,
                    std::uint32_t when, std::uint32_t mode) {
    // The name's length has a 2-byte field.
    if (name.size() > MAX16) fail("cannot add " + name + ": the name is too long", 0);
    const bool big = size >= MAX32;
    const bool ascii = std::all_of(name.begin(), name.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    const std::uint16_t flags = ascii ? 0 : UTF8_NAME;
    // Recorded before the header is appended, while position_ is still the header's own offset.
    written_.push_back({&name, crc, size, position_, when,
                        (mode & 07777U) | static_cast<std::uint32_t>(S_IFREG), flags});
    std::string header;
    put(header, LOCAL_SIGNATURE, 4);
    put(header, big ? NEEDS_ZIP64 : NEEDS_STORED, 2);
    put(header, flags, 2);
    put(header, 0, 2);  // stored
    put(header, when, 4);
    put(header, crc, 4);
    put(header, big ? MAX32 : size, 4);
    put(header, big ? MAX32 : size, 4);
    put(header, name.size(), 2);
    // 20 bytes of extra field: a 4-byte heading and two 8-byte sizes.
    put(header, big ? 20 : 0, 2);
    header += name;
    if (big) {
      put(header, ZIP64_EXTRA, 2);
      put(header, 16, 2);
      // Uncompressed and compressed size, equal for stored data.
      put(header, size, 8);
      put(header, size, 8);
    }
    append(header.data(), header.size());
  }

  // Appends bytes that are not a file member's data (those are read into the buffer directly).
  void append(const char* data, std::size_t size) {
    position_ += size;
    while (size > 0) {
      if (used_ == BUFFER_SIZE) flush();
      const std::size_t part = std::min(size, BUFFER_SIZE - used_);
      std::memcpy(buffer_.data() + used_, data, part);
      used_ += part;
      data += part;
      size -= part;
    }
  }

  // Four bytes from `offset` must already be written or buffered. They can straddle the border:
  // with flushed_ at offset + 2, two bytes go to the file and two to the start of the buffer.
  // pwrite leaves the file position alone, so the next flush() still continues at the end.
  void patch_crc(std::uint64_t offset, std::uint32_t crc) {
    std::string bytes;
    put(bytes, crc, 4);
    // The bytes already written out ahead of a member larger than the buffer are patched in the
    // file, the others in the buffer.
    const std::size_t out = offset < flushed_ ? std::min<std::size_t>(4, flushed_ - offset) : 0;
    if (out > 0) {
      const ssize_t done = ::pwrite(out_.get(), bytes.data(), out, static_cast<off_t>(offset));
      if (done != static_cast<ssize_t>(out)) {
        const int error = done < 0 ? errno : EIO;
        fail("cannot write the archive", error);
      }
    }
    if (out < 4) {
      std::memcpy(buffer_.data() + (offset + out - flushed_), bytes.data() + out, 4 - out);
    }
  }

  void flush() {
    std::size_t done = 0;
    // A write may take only part of the buffer, so the rest is offered again.
    while (done < used_) {
      const ssize_t put_out = ::write(out_.get(), buffer_.data() + done, used_ - done);
      if (put_out < 0 && errno == EINTR) continue;
      if (put_out <= 0) {
        // A write that takes nothing sets no errno, so it is reported as a full disk.
        const int error = put_out < 0 ? errno : ENOSPC;
        fail("cannot write the archive", error);
      }
      done += static_cast<std::size_t>(put_out);
    }
    flushed_ += used_;
    used_ = 0;
  }

  // `error` is an errno value (0 for none), taken before the text is built.
  [[noreturn]] void fail(const std::string& what, int error) const {
    throw io_failure("Failed to create the archive " + zipfilename_.string() + ".",
                     error == 0 ? what : what + ": " + std::strerror(error));
  }

  std::filesystem::path zipfilename_;
  std::vector<char> buffer_;
  Fd out_;                     // opened last: the constructor reports open's errno
  std::size_t used_ = 0;       // bytes in the buffer
  std::uint64_t flushed_ = 0;  // bytes written out before them
  // The archive offset of the next byte: flushed_ + used_ between calls of add(), but behind it
  // while a file's data is being read.
  std::uint64_t position_ = 0;
  std::vector<Written> written_;
};

}  // namespace

// `zipfilename` is used only in failure messages; the bytes go to `archive`. Members are written
// in the order given.
void write_stored_zip(const std::filesystem::path& archive, const std::vector<ZipMember>& members,
                      const std::filesystem::path& zipfilename) {
  Writer writer(archive, zipfilename);
  for (const ZipMember& member : members) writer.add(member);
  writer.finish();
}

}  // namespace pagelark
