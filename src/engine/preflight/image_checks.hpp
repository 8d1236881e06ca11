#pragma once
// Preflight scans of page images: folders, comic ZIP archives, single files.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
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
void _check_image_bytes(const std::string& data, const std::string& location,
                        PreflightReport& report);

// What a decoder tells about an image, with a copy reduced to fit 256 x 256 in 8-bit gray (any
// transparency laid on white).
struct ImageFacts {
  int width = 0;
  int height = 0;
  std::string format;  // "JPEG", "PNG", "GIF", "WEBP", "JPEG2000", "AVIF"
  std::vector<std::uint8_t> gray_thumbnail;
};
// The facts of an encoded image, or nothing with `reason` set when it cannot be decoded.
[[nodiscard]] std::optional<ImageFacts> probe_image(const std::string& data, std::string& reason);

// "nearly uniform", "almost entirely white", "almost entirely black" or empty.
[[nodiscard]] std::string _blank_reason(const std::vector<std::uint8_t>& gray_pixels);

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
