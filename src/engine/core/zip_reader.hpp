#pragma once
// Read-only access to a ZIP archive's members in memory, without extracting anything.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct zip;

namespace pagelark {

class ZipReader {
 public:
  struct Entry {
    std::string name;
    bool is_dir = false;
    bool stored = false;  // no compression
    bool encrypted = false;
    std::uint64_t size = 0;   // uncompressed
    std::uint64_t index = 0;  // position in the archive's directory
  };

  // The outcome of reading one member: its bytes, or why they could not be read.
  struct Read {
    std::optional<std::string> data;
    std::string error;
    bool crc_error = false;
  };

  // Fails with an I/O failure carrying the library's reason when the file is not a readable ZIP.
  explicit ZipReader(const std::filesystem::path& path);
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;
  ~ZipReader();

  // Every member in archive order, folders included.
  [[nodiscard]] const std::vector<Entry>& entries() const { return entries_; }

  // Reads entries()[position] whole; the checksum is verified at its end.
  [[nodiscard]] Read read(std::size_t position) const;
  // Reads the first member called `name` (exact match).
  [[nodiscard]] Read read(const std::string& name) const;

 private:
  zip* archive_ = nullptr;
  std::vector<Entry> entries_;
};

}  // namespace pagelark
