/*
 * Builds small image headers byte by byte and checks the size reported for them. Each sample goes
 * through image_size in memory and then, written to a temporary file, through read_image_size, so
 * both entry points must agree. Samples stop at or soon after the size fields, so no pixel data is
 * needed; broken ones must end in Failure.
 */
#include "image/image_size.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.hpp"
#include "support/temp_dir.hpp"

namespace pagelark::image {
namespace {

std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Most significant byte first: 1072 (0x430) becomes 00 00 04 30. The braced list keeps the zero
// bytes, so the result has four characters for every value.
std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

TEST(ImageSize, ReadsHeadersOfEveryFormat) {
  struct Case {
    const char* what;
    std::string data;
    int width;
    int height;
  };
  // Literals with embedded zeros need an explicit length, or the string would end at the first
  // one. Byte order and bias vary: GIF stores 40 01 for 320, JPEG and jp2 put height before width,
  // extended WebP stores 1071 for 1072, and the codestream's width is 110 - 10 = 100. The big JPEG
  // segment's length 65535 counts its own two bytes, leaving 65533 to skip.
  const Case cases[] = {
      {"png", std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + "IHDR" + be32(1072) + be32(1448),
       1072, 1448},
      {"gif", std::string("GIF89a\x40\x01\xF0\x00", 10), 320, 240},
      {"jpeg", std::string("\xFF\xD8\xFF\xE0\x00\x04xx\xFF\xC0\x00\x11\x08\x05\xA8\x04\x30", 17),
       1072, 1448},
      {"jpeg with big metadata",
       std::string("\xFF\xD8\xFF\xE1\xFF\xFF", 6) + std::string(65533, 'x') +
           std::string("\xFF\xC2\x00\x11\x08\x00\x02\x00\x03", 9),
       3, 2},
      {"webp lossy",
       std::string("RIFF\0\0\0\0WEBPVP8 \0\0\0\0\0\0\0\x9D\x01\x2A\x30\x04\xA8\x05", 30), 1072,
       1448},
      {"webp lossless",
       std::string("RIFF\0\0\0\0WEBPVP8L\0\0\0\0\x2F", 21) +
           std::string("\x2F\x44\x6A\x00\0\0\0\0\0", 9),
       1072, 426},
      {"webp extended",
       std::string("RIFF\0\0\0\0WEBPVP8X\0\0\0\0\0\0\0\0\x2F\x04\x00\xA7\x05\x00", 30), 1072, 1448},
      {"jpeg 2000 codestream",
       std::string("\xFF\x4F\xFF\x51\x00\x29\x00\x00", 8) + be32(110) + be32(60) + be32(10) +
           be32(0),
       100, 60},
      {"jp2",
       be32(12) + "jP  \r\n\x87\n" + be32(20) + "ftypjp2 " + be32(0) + be32(0) + be32(45) + "jp2h" +
           be32(22) + "ihdr" + be32(1448) + be32(1072) + std::string(6, '\0'),
       1072, 1448},
      {"avif",
       be32(16) + "ftypavif" + be32(0) + be32(48) + "meta" + be32(0) + be32(36) + "iprp" +
           be32(28) + "ipco" + be32(20) + "ispe" + be32(0) + be32(640) + be32(480),
       640, 480},
  };
  testing::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(image_size(bytes(c.data)), std::make_pair(c.width, c.height));
    const auto path = dir.write("page.bin", c.data);
    EXPECT_EQ(read_image_size(path), std::make_pair(c.width, c.height));
  }
}

TEST(ImageSize, DamagedOrUnknownHeadersFailClearly) {
  // Besides truncated data, this covers a zero PNG width and a JPEG scan marker that comes before
  // any frame header.
  const std::vector<std::string> bad = {
      "",
      "not an image",
      std::string("\x89PNG\r\n\x1a\n", 8),
      std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + "IHDR" + be32(0) + be32(10),
      std::string("\xFF\xD8\xFF\xE0\x00\x10", 6),
      std::string("\xFF\xD8\xFF\xDA\x00\x02", 6),
      std::string("RIFF\0\0\0\0WEBPVP8 ", 16),
      be32(16) + "ftypavif" + be32(0),
  };
  testing::TempDir dir;
  for (const auto& data : bad) {
    EXPECT_THROW((void)image_size(bytes(data)), Failure);
    EXPECT_THROW((void)read_image_size(dir.write("bad.bin", data)), Failure);
  }
  // A file that cannot be opened must raise the same exception type as damaged content.
  EXPECT_THROW((void)read_image_size(dir.path() / "missing.png"), Failure);
}

}  // namespace
}  // namespace pagelark::image
