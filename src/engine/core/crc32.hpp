#pragma once
// The CRC-32 of ZIP, PNG and gzip (zlib's crc32): folded with carry-less multiplication on
// processors that have it, sixteen bytes at a time, and by zlib elsewhere.
#include <cstddef>
#include <cstdint>

namespace pagelark {

// The CRC of `size` bytes at `data` continued from `crc` (0 to start), as zlib's crc32_z gives
// it.
[[nodiscard]] std::uint32_t crc32(std::uint32_t crc, const void* data, std::size_t size);

// The same always through zlib, for the tests to compare with.
[[nodiscard]] std::uint32_t crc32_portable(std::uint32_t crc, const void* data, std::size_t size);

}  // namespace pagelark
