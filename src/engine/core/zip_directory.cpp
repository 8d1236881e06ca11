#include "core/zip_directory.hpp"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string_view>

#include "core/errors.hpp"
#include "core/zip_records.hpp"

namespace pagelark {

namespace {

using namespace zip_records;
constexpr std::size_t MAX_COMMENT = 0xFFFF;
// Far above the directory of any book; a larger one is not read into memory.
constexpr std::uint64_t MAX_DIRECTORY_BYTES = 64ULL << 20U;

std::uint64_t little_endian(std::string_view bytes, std::size_t at, int size) {
  std::uint64_t value = 0;
  for (int i = size - 1; i >= 0; --i) {
    value = (value << 8U) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  }
  return value;
}

class File {
 public:
  explicit File(const std::filesystem::path& path) : path_(path), in_(path, std::ios::binary) {
    std::error_code ec;
    size_ = std::filesystem::file_size(path, ec);
    if (!in_ || ec) fail("cannot be read");
  }

  [[nodiscard]] std::uint64_t size() const { return size_; }

  // `size` bytes from `offset`, which the caller has checked lie within the file.
  std::string read(std::uint64_t offset, std::uint64_t size) {
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in_.seekg(static_cast<std::streamoff>(offset));
    in_.read(bytes.data(), static_cast<std::streamsize>(size));
    if (!in_) fail("cannot be read");
    return bytes;
  }

  [[noreturn]] void fail(const std::string& what) const {
    throw io_failure("The ZIP archive " + path_.string() + " " + what + ".");
  }

 private:
  std::filesystem::path path_;
  std::ifstream in_;
  std::uint64_t size_ = 0;
};

struct Directory {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t entries = 0;
};

// The directory's place from the end records: the last end record whose comment reaches the
// end of the file, and the ZIP64 end record where the classic one says its fields overflowed.
Directory find_directory(File& file) {
  const std::uint64_t tail_size = std::min<std::uint64_t>(file.size(), END_SIZE + MAX_COMMENT);
  if (tail_size < END_SIZE) file.fail("is too short to be one");
  const std::uint64_t tail_offset = file.size() - tail_size;
  const std::string tail = file.read(tail_offset, tail_size);
  std::size_t at = tail.size() - END_SIZE;
  while (true) {
    if (little_endian(tail, at, 4) == END_SIGNATURE &&
        at + END_SIZE + little_endian(tail, at + 20, 2) == tail.size()) {
      break;
    }
    if (at == 0) file.fail("has no central directory");
    --at;
  }
  Directory directory{little_endian(tail, at + 16, 4), little_endian(tail, at + 12, 4),
                      little_endian(tail, at + 10, 2)};
  const std::uint64_t end_offset = tail_offset + at;
  // A field at its largest value stands for the ZIP64 record, when a locator points at one; a
  // writer may also just have had that many members (65535) and no ZIP64 records.
  const bool maybe_zip64 =
      directory.entries == 0xFFFF || directory.size == 0xFFFFFFFF || directory.offset == 0xFFFFFFFF;
  const std::string locator = maybe_zip64 && end_offset >= END64_LOCATOR_SIZE
                                  ? file.read(end_offset - END64_LOCATOR_SIZE, END64_LOCATOR_SIZE)
                                  : std::string();
  if (!locator.empty() && little_endian(locator, 0, 4) == END64_LOCATOR_SIGNATURE) {
    const std::uint64_t end64_offset = little_endian(locator, 8, 8);
    if (end64_offset > end_offset - END64_LOCATOR_SIZE ||
        end_offset - END64_LOCATOR_SIZE - end64_offset < END64_SIZE) {
      file.fail("has a damaged ZIP64 directory");
    }
    const std::string end64 = file.read(end64_offset, END64_SIZE);
    if (little_endian(end64, 0, 4) != END64_SIGNATURE) file.fail("has a damaged ZIP64 directory");
    directory = {little_endian(end64, 48, 8), little_endian(end64, 40, 8),
                 little_endian(end64, 32, 8)};
  }
  if (directory.offset > end_offset || directory.size > end_offset - directory.offset ||
      directory.size > MAX_DIRECTORY_BYTES) {
    file.fail("has a damaged central directory");
  }
  return directory;
}

}  // namespace

std::vector<ZipDirectoryEntry> read_zip_directory(const std::filesystem::path& path) {
  File file(path);
  const Directory directory = find_directory(file);
  const std::string bytes = file.read(directory.offset, directory.size);
  std::vector<ZipDirectoryEntry> entries;
  std::size_t at = 0;
  for (std::uint64_t i = 0; i < directory.entries; ++i) {
    if (bytes.size() - at < ENTRY_SIZE || little_endian(bytes, at, 4) != ENTRY_SIGNATURE) {
      file.fail("has a damaged central directory");
    }
    const std::uint64_t name_size = little_endian(bytes, at + 28, 2);
    const std::uint64_t record = ENTRY_SIZE + name_size + little_endian(bytes, at + 30, 2) +
                                 little_endian(bytes, at + 32, 2);
    if (bytes.size() - at < record) file.fail("has a damaged central directory");
    entries.push_back(
        {bytes.substr(at + ENTRY_SIZE, name_size), little_endian(bytes, at + 10, 2) == 0});
    at += record;
  }
  return entries;
}

}  // namespace pagelark
