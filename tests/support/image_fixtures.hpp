#pragma once
// Encoded page images with the traits real files from cameras and newer tools have.
#include <cstdint>
#include <vector>

namespace pagelark::test {

// The JPEG with an Exif block carrying `orientation` put right after its start marker, in
// Motorola (big-endian) or Intel byte order.
[[nodiscard]] std::vector<std::uint8_t> with_exif_orientation(std::vector<std::uint8_t> jpeg,
                                                              int orientation,
                                                              bool big_endian = false);

}  // namespace pagelark::test
