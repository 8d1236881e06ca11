#pragma once
// The pixel size of an encoded image, read from its header alone (no pixel is decoded), for
// surveys of whole page trees.
#include <cstdint>
#include <filesystem>
#include <span>
#include <utility>

namespace pagelark::image {

// (width, height) of a PNG, JPEG, GIF, WebP, JPEG 2000, AVIF or JPEG XL image, as the decoder gives
// it (a JPEG's EXIF orientation applied). Fails with a general failure saying what is wrong when
// the data is not such an image or its header is damaged.
[[nodiscard]] std::pair<int, int> image_size(std::span<const std::uint8_t> data);
// The EXIF orientation (1-8) a JPEG's header carries; 1 when it has none or it cannot be read.
[[nodiscard]] int jpeg_orientation(std::span<const std::uint8_t> data);
// True when a JPEG's frame is progressive with Huffman coding (SOF2); false for anything else.
[[nodiscard]] bool jpeg_is_progressive(std::span<const std::uint8_t> data);
// The same for a file; reads only as much of it as the header needs.
[[nodiscard]] std::pair<int, int> read_image_size(const std::filesystem::path& path);

}  // namespace pagelark::image
