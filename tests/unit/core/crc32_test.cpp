#include "core/crc32.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace pagelark {
namespace {

TEST(Crc32, GivesTheCheckValueAndZlibsCrcAtEveryLengthAndAlignment) {
  const std::string check = "123456789";
  EXPECT_EQ(crc32(0, check.data(), check.size()), 0xCBF43926U);
  std::mt19937 random(7);
  std::vector<unsigned char> bytes(300000);
  for (auto& b : bytes) b = static_cast<unsigned char>(random() & 0xFFU);
  // Lengths around the folded blocks (64 bytes, then 16 at a time) and the bytes after them,
  // from every alignment, starting fresh and continuing a CRC; then one long run.
  for (std::size_t length = 0; length < 300; ++length) {
    for (std::size_t offset = 0; offset < 16; ++offset) {
      for (const std::uint32_t start : {0U, 0x9A3F01C7U}) {
        ASSERT_EQ(crc32(start, bytes.data() + offset, length),
                  crc32_portable(start, bytes.data() + offset, length))
            << length << " bytes from " << offset << ", continuing " << start;
      }
    }
  }
  EXPECT_EQ(crc32(0, bytes.data() + 3, bytes.size() - 3),
            crc32_portable(0, bytes.data() + 3, bytes.size() - 3));
  // In pieces of any size, as a packer reads a file.
  std::uint32_t pieces = 0;
  for (std::size_t at = 0, piece = 1; at < bytes.size(); at += piece, piece = piece * 3 + 1) {
    pieces = crc32(pieces, bytes.data() + at, std::min(piece, bytes.size() - at));
  }
  EXPECT_EQ(pieces, crc32_portable(0, bytes.data(), bytes.size()));
}

}  // namespace
}  // namespace pagelark
