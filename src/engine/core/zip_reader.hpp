#pragma once
// Read-only access to a ZIP archive's members in memory, without extracting anything.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

  // Receives a member's bytes as they are read; false stops the reading ("too large").
  using Sink = std::function<bool(const char* bytes, std::size_t size)>;

  // Fails with an I/O failure carrying the library's reason when the file is not a readable ZIP.
  explicit ZipReader(const std::filesystem::path& path);
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;
  ~ZipReader();

  // Every member in archive order, folders included.
  [[nodiscard]] const std::vector<Entry>& entries() const { return entries_; }

  // What read() holds in memory at most: far above any page or document of a book, far below
  // what a hostile member can declare or inflate to.
  static constexpr std::uint64_t MAX_READ_BYTES = 256ULL << 20U;

  // Reads entries()[position] whole; the checksum is verified at its end. A member larger than
  // `max_bytes` (declared or found while reading) is not read: the error says so.
  [[nodiscard]] Read read(std::size_t position, std::uint64_t max_bytes = MAX_READ_BYTES) const;
  // Reads the first member called `name` (exact match).
  [[nodiscard]] Read read(const std::string& name, std::uint64_t max_bytes = MAX_READ_BYTES) const;
  // Reads entries()[position] to its end to verify its checksum, keeping nothing.
  [[nodiscard]] Read verify(std::size_t position) const;

 private:
  // Streams the member to `sink` (false from it stops with `error` "too large").
  Read stream(std::size_t position, const Sink& sink) const;

  void* archive_ = nullptr;  // the archive as the ZIP module holds it
  std::vector<Entry> entries_;
};

}  // namespace pagelark
