#pragma once
// Shared by the codec files and the header reader only.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "image/codecs.hpp"

namespace pagelark::image::detail {

// Fails unless width x height is a positive size within the limit.
void check_size(std::int64_t width, std::int64_t height, const DecodeOptions& options);
[[noreturn]] void decode_failure(const std::string& format, const std::string& reason);
// Notes in options.damage (the first reason only) that the file decoded only partly.
void report_damage(const DecodeOptions& options, const std::string& reason);

Image decode_jpeg(std::span<const std::uint8_t> data, const DecodeOptions& options);
// A baseline JPEG with optimised Huffman tables, gray (one sample a pixel) or 4:2:0 YCbCr from
// RGB, the same bytes libjpeg writes for the page with optimize_coding, made in one pass over the
// pixels. False with libjpeg's reason in `error` when it fails; the buffer, if any, is the
// caller's to free. `portable` keeps to the transform that runs on every processor (the tests
// compare it with the vector one).
bool encode_optimised_jpeg(const std::uint8_t* pixels, int width, int height, bool colour,
                           int quality, unsigned char** out, unsigned long* out_size,
                           std::string& error, bool portable = false);
// The baseline copy of `data`, an 8-bit progressive Huffman JPEG that is gray (`gray`) or
// three-component YCbCr: the same coefficients and quantisation tables, byte for byte the file
// libjpeg's transcoding writes, made a band of rows at a time without holding the whole page's
// coefficients. Nothing for any other file, for files that leave a coefficient unrefined or hold
// one the baseline tables cannot code, and at the first irregularity (a bad code, an unexpected
// marker, data missing or left over, a scan out of order): such files are decoded as they are.
std::optional<std::vector<std::uint8_t>> progressive_baseline_copy(
    std::span<const std::uint8_t> data, bool gray);
// The same copy made a band of rows at a time, for a reader that takes its first rows before the
// rest is made: every marker of the source has been read and checked once start() has said yes,
// so all the source still holds is its scans' coded data, which libjpeg never fails on.
class BaselineCopyMaker {
 public:
  BaselineCopyMaker();
  ~BaselineCopyMaker();
  BaselineCopyMaker(const BaselineCopyMaker&) = delete;
  BaselineCopyMaker& operator=(const BaselineCopyMaker&) = delete;
  // Reads the source's markers and writes the copy's header; false for a file
  // progressive_baseline_copy gives nothing for as far as its markers tell.
  bool start(std::span<const std::uint8_t> data, bool gray);
  // Adds the next band's coded rows, or the end of the file after the last band; false at an
  // irregularity, after which the copy is worth nothing.
  bool next();
  [[nodiscard]] bool complete() const;
  // The copy as far as it is made; it may move when more is made.
  [[nodiscard]] std::span<const std::uint8_t> made() const;
  // The whole copy, once complete.
  [[nodiscard]] std::vector<std::uint8_t> take();

 private:
  struct State;
  std::unique_ptr<State> state_;
};
Image decode_png(std::span<const std::uint8_t> data, const DecodeOptions& options);
Image decode_gif(std::span<const std::uint8_t> data, const DecodeOptions& options);
Image decode_webp(std::span<const std::uint8_t> data, const DecodeOptions& options);
Image decode_jpeg2000(std::span<const std::uint8_t> data, const DecodeOptions& options);
// OpenJPEG, told to decode cut-short files as far as they go, allocates what a tile-part
// declares, even gigabytes more than the file holds. A tile-part that runs past the end of the
// data is the last one there is: a copy with its length set to 0 ("to the end of the
// codestream"); nothing when no tile-part needs it.
std::optional<std::vector<std::uint8_t>> bounded_jpeg2000_tile_parts(
    std::span<const std::uint8_t> data);
// AVIF and JPEG XL: kept in a module of their own (image/extra), loaded on the first such image.
// These forward to it; they fail with a general failure when it cannot be loaded.
Image decode_avif(std::span<const std::uint8_t> data, const DecodeOptions& options);
Image decode_jxl(std::span<const std::uint8_t> data, const DecodeOptions& options);
// The size of a JPEG XL image as decoded; nothing while `data` is too short to tell.
std::optional<std::pair<int, int>> jxl_size(std::span<const std::uint8_t> data);

// What the module hands the engine: its entry point "pagelark_extra_codecs" returns this (as
// EngineModule takes it).
struct ExtraCodecs {
  Image (*decode_avif)(std::span<const std::uint8_t> data, const DecodeOptions& options);
  Image (*decode_jxl)(std::span<const std::uint8_t> data, const DecodeOptions& options);
  std::optional<std::pair<int, int>> (*jxl_size)(std::span<const std::uint8_t> data);
};

// The module's own decoders, under names of their own so that they never bind to the
// forwarders above.
namespace loaded {
Image decode_avif(std::span<const std::uint8_t> data, const DecodeOptions& options);
Image decode_jxl(std::span<const std::uint8_t> data, const DecodeOptions& options);
std::optional<std::pair<int, int>> jxl_size(std::span<const std::uint8_t> data);
}  // namespace loaded

}  // namespace pagelark::image::detail
