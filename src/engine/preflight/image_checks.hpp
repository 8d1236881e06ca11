#pragma once
// Preflight scans of page images: folders, comic ZIP archives, single files.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "preflight/report.hpp"

namespace pagelark {

// Kindle Scribe and Colorsoft devices, whose firmware may show PNG pages blank.
inline const std::vector<std::string> KINDLE_RISK_PROFILES = {
    "KS", "KCS", "KS3", "KSCS", "KS1240", "KS1324", "KS1860", "KS1920"};
inline const std::vector<std::string> KINDLE_OUTPUTS = {"MOBI-PASSTHROUGH", "KFX", "EPUB", "MOBI"};
inline constexpr std::uint64_t MAX_IMAGE_PIXELS_WARNING = 40000000;
inline constexpr std::uint64_t MAX_IMAGE_BYTES_WARNING = 16777216;

// Picks the scan by the kind of source: folder, EPUB, CBZ/ZIP, single image; anything else is
// scanned once its pages are extracted.
[[nodiscard]] PreflightReport scan_source(const std::filesystem::path& source,
                                          const std::string& profile,
                                          const std::string& output_format);
[[nodiscard]] PreflightReport scan_image_tree(const std::filesystem::path& source,
                                              const std::string& profile,
                                              const std::string& output_format);
[[nodiscard]] PreflightReport scan_zip_images(const std::filesystem::path& source,
                                              const std::string& profile,
                                              const std::string& output_format);

// Checks one image file; the location is its path relative to `relative_to`, else its name.
void _check_image_file(const std::filesystem::path& image_path, PreflightReport& report,
                       const std::string& profile, const std::string& output_format,
                       const std::optional<std::filesystem::path>& relative_to = {});
// Checks one image held in memory.
void _check_image_bytes(std::string_view data, const std::string& location,
                        PreflightReport& report);

// What a decoder tells about an image, and what blank detection finds on its copy reduced to fit
// 256 x 256 in 8-bit gray (any transparency laid on white).
struct ImageFacts {
  int width = 0;
  int height = 0;
  std::string format;        // "JPEG", "PNG", "GIF", "WEBP", "JPEG2000", "AVIF"
  std::string blank_reason;  // as _blank_reason gives it for the reduced copy
};
// The facts of an encoded image, or nothing with `reason` set when it cannot be decoded.
[[nodiscard]] std::optional<ImageFacts> probe_image(std::string_view data, std::string& reason);

// "nearly uniform", "almost entirely white", "almost entirely black" or empty.
[[nodiscard]] std::string _blank_reason(const std::vector<std::uint8_t>& gray_pixels);

// What blank detection counts on gray pixels, taken a row at a time.
struct BlankTally {
  std::size_t pixels = 0;
  std::size_t white = 0;  // 250-255
  std::size_t black = 0;  // 0-5
  int darkest = 255;
  int brightest = 0;

  void add(const std::uint8_t* gray, std::size_t count);
  // _blank_reason of an image of `total` pixels, these being all of them.
  [[nodiscard]] std::string reason(std::size_t total) const;
  // True when the pixels still to come of an image of `total` could not make it blank.
  [[nodiscard]] bool never_blank(std::size_t total) const;
};

// Device warnings; only the extensions of `images` count.
void _add_png_device_warning(PreflightReport& report, const std::vector<std::string>& images,
                             const std::string& profile, const std::string& output_format);
void _add_png_device_warning(PreflightReport& report, int png_count, const std::string& profile,
                             const std::string& output_format);
void _add_device_format_warning(PreflightReport& report, const std::string& profile,
                                const std::string& output_format);

// The last element of a path, trailing separators ignored.
[[nodiscard]] std::string path_name(const std::string& value);

// Lower-cased extension with its dot.
[[nodiscard]] std::string lower_extension(const std::string& name);

}  // namespace pagelark
