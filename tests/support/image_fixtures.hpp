#pragma once
// Encoded page images with the traits real files from cameras and newer tools have.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <cstdio>  // jpeglib.h needs size_t and FILE declared first

#include <jpeglib.h>

#include "image/image.hpp"

namespace pagelark::test {

// A lossless JPEG XL of an L or RGB image, tagged with `orientation` (1-8).
[[nodiscard]] std::vector<std::uint8_t> encode_jxl(const image::Image& image, int orientation = 1);

// The JPEG with an Exif block carrying `orientation` put right after its start marker, in
// Motorola (big-endian) or Intel byte order.
[[nodiscard]] std::vector<std::uint8_t> with_exif_orientation(std::vector<std::uint8_t> jpeg,
                                                              int orientation,
                                                              bool big_endian = false);

// libjpeg's own baseline JPEG of an L or RGB image (RGB as 4:2:0 YCbCr), with optimised Huffman
// tables (what the JPEG writer must give byte for byte) or the standard ones.
[[nodiscard]] std::vector<std::uint8_t> libjpeg_baseline(const image::Image& image, int quality,
                                                         bool optimised = true);

// A valid progressive JPEG of an RGB image whose scans never send the last bit of the AC
// coefficients; libjpeg smooths such blocks when it decodes them.
[[nodiscard]] std::vector<std::uint8_t> unrefined_progressive(const image::Image& rgb);

// How libjpeg is to code a progressive test file.
struct ProgressiveCoding {
  int luma_h = 2;  // the luma's sampling factors (chroma 1 x 1); ignored for gray
  int luma_v = 2;
  int restart_interval = 0;  // in MCUs; 0 for none
  bool optimised = false;    // Huffman tables made for each scan, sent before it
  bool jfif = true;          // a JFIF marker, with 300 dots per inch
  int quality = 85;          // below about 10, steps above 255 (16-bit quantisation tables)
  // The scans: libjpeg's standard progression when empty.
  std::vector<jpeg_scan_info> script;
};

// libjpeg's progressive coding of an L or RGB image as `coding` says.
[[nodiscard]] std::vector<std::uint8_t> libjpeg_progressive(const image::Image& image,
                                                            const ProgressiveCoding& coding);

// What libjpeg's transcoding writes for a progressive file's coefficients: the critical
// parameters copied, jpeg_write_coefficients, default (baseline) coding. Nothing when libjpeg
// fails or warns reading the file, or leaves a coefficient unrefined.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> libjpeg_baseline_transcode(
    std::span<const std::uint8_t> jpeg);

}  // namespace pagelark::test
