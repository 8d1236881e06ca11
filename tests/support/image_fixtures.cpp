#include "support/image_fixtures.hpp"

namespace pagelark::test {

std::vector<std::uint8_t> with_exif_orientation(std::vector<std::uint8_t> jpeg, int orientation,
                                                bool big_endian) {
  auto u16 = [&](std::vector<std::uint8_t>& out, unsigned value) {
    const auto hi = static_cast<std::uint8_t>(value >> 8);
    const auto lo = static_cast<std::uint8_t>(value & 0xFF);
    out.insert(out.end(), big_endian ? std::initializer_list<std::uint8_t>{hi, lo}
                                     : std::initializer_list<std::uint8_t>{lo, hi});
  };
  std::vector<std::uint8_t> tiff = {big_endian ? std::uint8_t{'M'} : std::uint8_t{'I'},
                                    big_endian ? std::uint8_t{'M'} : std::uint8_t{'I'}};
  u16(tiff, 42);
  u16(tiff, big_endian ? 0 : 8);  // IFD0 at offset 8, written as a 32-bit value
  u16(tiff, big_endian ? 8 : 0);
  // Two entries, the orientation after an unrelated one, as cameras write them.
  u16(tiff, 2);
  u16(tiff, 0x010F);  // Make, ASCII, 4 bytes inline
  u16(tiff, 2);
  u16(tiff, big_endian ? 0 : 4);
  u16(tiff, big_endian ? 4 : 0);
  tiff.insert(tiff.end(), {'c', 'a', 'm', 0});
  u16(tiff, 0x0112);  // Orientation, SHORT, one value
  u16(tiff, 3);
  u16(tiff, big_endian ? 0 : 1);
  u16(tiff, big_endian ? 1 : 0);
  u16(tiff, static_cast<unsigned>(orientation));
  u16(tiff, 0);
  tiff.insert(tiff.end(), 4, 0);  // no next IFD

  std::vector<std::uint8_t> segment = {0xFF, 0xE1};
  const std::size_t length = 2 + 6 + tiff.size();
  segment.push_back(static_cast<std::uint8_t>(length >> 8));
  segment.push_back(static_cast<std::uint8_t>(length & 0xFF));
  segment.insert(segment.end(), {'E', 'x', 'i', 'f', 0, 0});
  segment.insert(segment.end(), tiff.begin(), tiff.end());
  jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
  return jpeg;
}

}  // namespace pagelark::test
