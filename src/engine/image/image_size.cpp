/*
 * Recognises the format of encoded image data by its leading bytes and takes width and height from
 * fixed header offsets, or from a walk over JPEG segments or nested boxes. A header that is cut
 * short and one that is malformed both end in the same kind of exception. The file reader relies
 * on this: it tries a growing prefix of the file and takes a failure as a reason to read more,
 * until the file ends. For JPEGs a second walk looks for the Exif orientation, which can exchange
 * the two sides.
 */
#include "image/image_size.hpp"

#include <array>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "image/codec_internal.hpp"
#include "image/image.hpp"

namespace pagelark::image {

namespace {

using Bytes = std::span<const std::uint8_t>;

// None of these readers checks its range: the caller must have made sure that the bytes from `at`
// on exist.
std::uint32_t be16(Bytes d, std::size_t at) {
  return (static_cast<std::uint32_t>(d[at]) << 8) | d[at + 1];
}
std::uint32_t be32(Bytes d, std::size_t at) { return (be16(d, at) << 16) | be16(d, at + 2); }
std::uint32_t le16(Bytes d, std::size_t at) {
  return d[at] | (static_cast<std::uint32_t>(d[at + 1]) << 8);
}
std::uint32_t le24(Bytes d, std::size_t at) {
  return le16(d, at) | (static_cast<std::uint32_t>(d[at + 2]) << 16);
}
std::uint32_t le32(Bytes d, std::size_t at) { return le16(d, at) | (le16(d, at + 2) << 16); }

// False when the data is too short, so it can be asked at any offset without a prior size check.
// The length comes from strlen, so `magic` cannot contain a zero byte.
bool starts_with(Bytes d, std::size_t at, const char* magic) {
  const std::size_t n = std::strlen(magic);
  return d.size() >= at + n && std::memcmp(d.data() + at, magic, n) == 0;
}

[[noreturn]] void damaged(const char* format) {
  throw general_failure(std::string("The ") + format + " header is damaged or incomplete.");
}

// Takes 64-bit values so that the range test happens before the narrowing to int. The argument
// order is width, height, which matters because some formats store the height first.
std::pair<int, int> checked(std::uint64_t width, std::uint64_t height, const char* format) {
  if (width == 0 || height == 0 || width > 0x7fffffff || height > 0x7fffffff) {
    throw general_failure(std::string("The ") + format + " image has an invalid size.");
  }
  return {static_cast<int>(width), static_cast<int>(height)};
}

// Where a JPEG's frame header (SOFn) starts; nothing when the data comes first.
std::optional<std::size_t> jpeg_frame_at(Bytes d) {
  // Starts after the two-byte SOI marker, which is not checked here.
  std::size_t at = 2;
  while (at + 4 <= d.size()) {
    if (d[at] != 0xFF) damaged("JPEG");
    const std::uint8_t marker = d[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    // SOI, the restart markers and TEM have no length field; reading one would take the following
    // bytes for a length.
    if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
      at += 2;
      continue;
    }
    // The length counts its own two bytes but not the marker: a segment at 2 with length 16 is
    // followed by one at 2 + 2 + 16 = 20.
    const std::uint32_t length = be16(d, at + 2);
    if (length < 2) damaged("JPEG");
    // C4, C8 and CC lie in the SOF range but are not frame headers (Huffman tables, a reserved
    // code, arithmetic conditioning).
    const bool frame =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) return at;
    if (marker == 0xD9 || marker == 0xDA) break;  // no frame header before the data
    at += 2 + length;
  }
  // Also reached when a segment runs past the end of the data, as happens with a prefix that stops
  // inside large metadata.
  return std::nullopt;
}

std::pair<int, int> jpeg_size(Bytes d) {
  const auto at = jpeg_frame_at(d);
  // The frame header holds marker, length and one precision byte, then height at +5 and width at
  // +7.
  if (!at || *at + 9 > d.size()) damaged("JPEG");
  return checked(be16(d, *at + 7), be16(d, *at + 5), "JPEG");
}

// The Orientation tag (0x0112) of IFD0 in the TIFF structure of an Exif block, or 1.
int tiff_orientation(Bytes tiff) {
  if (tiff.size() < 8) return 1;
  const bool little = starts_with(tiff, 0, "II");
  if (!little && !starts_with(tiff, 0, "MM")) return 1;
  const auto u16 = [&](std::size_t at) { return little ? le16(tiff, at) : be16(tiff, at); };
  const auto u32 = [&](std::size_t at) { return little ? le32(tiff, at) : be32(tiff, at); };
  if (u16(2) != 42) return 1;
  const std::size_t ifd = u32(4);
  // The size test above keeps this subtraction from wrapping, and the entry count at `ifd` is then
  // readable.
  if (ifd > tiff.size() - 2) return 1;
  const std::size_t entries = u16(ifd);
  for (std::size_t i = 0; i < entries; ++i) {
    // Entries are 12 bytes after a two-byte count: with the IFD at 8, entry 1 starts at 8 + 2 + 12
    // = 22. Inside an entry the tag is at 0, the type at 2 and the value at 8.
    const std::size_t entry = ifd + 2 + 12 * i;
    if (entry + 12 > tiff.size()) return 1;
    // A SHORT whose value sits in the entry itself.
    if (u16(entry) == 0x0112 && u16(entry + 2) == 3) {
      const int value = static_cast<int>(u16(entry + 8));
      return value >= 1 && value <= 8 ? value : 1;
    }
  }
  return 1;
}

std::pair<int, int> webp_size(Bytes d) {
  // 30 bytes cover the furthest read of the three variants, the 24-bit height at 27.
  if (d.size() < 30) damaged("WebP");
  if (starts_with(d, 12, "VP8 ")) {
    if (d[23] != 0x9D || d[24] != 0x01 || d[25] != 0x2A) damaged("WebP");
    // The low 14 bits are the size; the top two are a scaling hint for display.
    return checked(le16(d, 26) & 0x3FFF, le16(d, 28) & 0x3FFF, "WebP");
  }
  if (starts_with(d, 12, "VP8L")) {
    if (d[20] != 0x2F) damaged("WebP");
    const std::uint32_t bits = le32(d, 21);
    // Both sides are packed as 14-bit values, each stored less one: a stored 799 means 800.
    return checked((bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1, "WebP");
  }
  if (starts_with(d, 12, "VP8X")) {
    return checked(le24(d, 24) + 1, le24(d, 27) + 1, "WebP");
  }
  damaged("WebP");
}

// Looks for a box of `type` among the boxes in [begin, end), descending into the containers
// named in `containers`. Returns the offset of its payload.
std::optional<std::size_t> find_box(
    Bytes d, std::size_t begin, std::size_t end, const char* type,
    const std::vector<std::pair<const char*, std::size_t>>& containers, int depth = 0) {
  std::size_t at = begin;
  // The depth limit bounds the recursion on deeply nested data.
  while (depth < 8 && at + 8 <= end) {
    std::uint64_t size = be32(d, at);
    std::size_t header = 8;
    // A size of 1 announces a 64-bit size after the type, and 0 means the box reaches to the end
    // of the enclosing range.
    if (size == 1) {
      if (at + 16 > end) return std::nullopt;
      size = (static_cast<std::uint64_t>(be32(d, at + 8)) << 32) | be32(d, at + 12);
      header = 16;
    } else if (size == 0) {
      size = end - at;
    }
    if (size < header || at + size > end)
      size = end - at;  // a cut-off last box: read what is there
    // The payload may be cut off or empty, so callers check its length before reading.
    if (starts_with(d, at + 4, type)) return at + header;
    for (const auto& [name, skip] : containers) {
      if (starts_with(d, at + 4, name)) {
        // `skip` passes over the container's own fields, which would otherwise be read as a
        // child's size and type.
        if (auto found = find_box(d, at + header + skip, at + size, type, containers, depth + 1)) {
          return found;
        }
      }
    }
    at += size;
  }
  return std::nullopt;
}

std::pair<int, int> jpeg2000_size(Bytes d) {
  if (starts_with(d, 0, "\xFF\x4F\xFF\x51")) {  // bare codestream: SIZ follows SOC
    if (d.size() < 24) damaged("JPEG 2000");
    // The image area is the extent of the reference grid less the image's offset in it: an extent
    // of 1000 with an offset of 200 gives 800.
    return checked(be32(d, 8) - be32(d, 16), be32(d, 12) - be32(d, 20), "JPEG 2000");
  }
  const auto ihdr = find_box(d, 0, d.size(), "ihdr", {{"jp2h", 0}});
  if (!ihdr || *ihdr + 8 > d.size()) damaged("JPEG 2000");
  // ihdr stores the height before the width.
  return checked(be32(d, *ihdr + 4), be32(d, *ihdr), "JPEG 2000");
}

std::pair<int, int> avif_size(Bytes d) {
  // meta is a full box (4 bytes of version and flags before its children).
  const auto ispe = find_box(d, 0, d.size(), "ispe", {{"meta", 4}, {"iprp", 0}, {"ipco", 0}});
  if (!ispe || *ispe + 12 > d.size()) damaged("AVIF");
  // ispe is a full box too, so the width comes after four bytes of version and flags.
  return checked(be32(d, *ispe + 4), be32(d, *ispe + 8), "AVIF");
}

}  // namespace

// Unlike the frame search, this walk never throws: damage ends it with 1, the upright orientation.
int jpeg_orientation(Bytes d) {
  if (d.size() < 3 || d[0] != 0xFF || d[1] != 0xD8) return 1;
  std::size_t at = 2;
  while (at + 4 <= d.size() && d[at] == 0xFF) {
    const std::uint8_t marker = d[at + 1];
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) break;  // the metadata comes before the image data
    const std::size_t length = be16(d, at + 2);
    if (length < 2 || at + 2 + length > d.size()) break;
    const Bytes payload = d.subspan(at + 4, length - 2);
    if (marker == 0xE1 && starts_with(payload, 0, "Exif")) {
      // The TIFF structure starts after the six bytes of "Exif" and two zeros, and its offsets
      // count from there. The first Exif segment decides, even when it has no usable tag.
      return payload.size() > 6 ? tiff_orientation(payload.subspan(6)) : 1;
    }
    at += 2 + length;
  }
  return 1;
}

// Damaged data counts as not progressive, so the failure of the frame search is swallowed here.
bool jpeg_is_progressive(Bytes d) {
  try {
    const auto at = jpeg_frame_at(d);
    return at && d[*at + 1] == 0xC2;
  } catch (const Failure&) {
    return false;
  }
}

std::pair<int, int> image_size(Bytes d) {
  if (starts_with(d, 0, "\x89PNG\r\n\x1a\n")) {
    if (d.size() < 24 || !starts_with(d, 12, "IHDR")) damaged("PNG");
    return checked(be32(d, 16), be32(d, 20), "PNG");
  }
  if (d.size() >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) {
    // Reported as the page is shown, the same as the decoder gives it.
    const auto [width, height] = jpeg_size(d);
    // An Exif segment ahead of the frame header is complete by now, since the frame search has
    // already stepped over it.
    if (orientation_swaps_sides(jpeg_orientation(d))) return {height, width};
    return {width, height};
  }
  if (starts_with(d, 0, "GIF87a") || starts_with(d, 0, "GIF89a")) {
    if (d.size() < 10) damaged("GIF");
    return checked(le16(d, 6), le16(d, 8), "GIF");
  }
  if (starts_with(d, 0, "RIFF") && starts_with(d, 8, "WEBP")) return webp_size(d);
  if (starts_with(d, 4, "jP  ") || starts_with(d, 0, "\xFF\x4F\xFF\x51")) return jpeg2000_size(d);
  // Other formats built on ftyp boxes get here as well and fail as damaged when no ispe box is
  // found.
  if (starts_with(d, 4, "ftyp")) return avif_size(d);
  if (starts_with(d, 0, "\xFF\x0A") || starts_with(d, 4, "JXL ")) {
    if (const auto size = detail::jxl_size(d)) return *size;
    damaged("JPEG XL");
  }
  throw general_failure("cannot identify image file");
}

std::pair<int, int> read_image_size(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw io_failure("Cannot read " + path.string() + ".");
  // Headers sit at the start, mostly within the first few kilobytes, but a JPEG may carry large
  // metadata (EXIF thumbnails, ICC profiles) before its frame header: read more until the size
  // is found.
  std::vector<std::uint8_t> data;
  std::size_t chunk = 4 * 1024;
  while (true) {
    const std::size_t old = data.size();
    data.resize(old + chunk);
    in.read(reinterpret_cast<char*>(data.data() + old), static_cast<std::streamsize>(chunk));
    // Trimmed to what was really read, so that padding zeros are not parsed as header bytes.
    data.resize(old + static_cast<std::size_t>(in.gcount()));
    try {
      return image_size(data);
    } catch (const Failure&) {
      // A short read sets the stream's fail state, so the last failure is passed on only once the
      // whole file has been tried. Unrecognised files are therefore read to their end.
      if (!in) throw;
    }
    // The prefix grows from 4096 to 20480 to 86016 bytes, which keeps the number of parses from
    // the start small.
    chunk *= 4;
  }
}

}  // namespace pagelark::image
