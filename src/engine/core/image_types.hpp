#pragma once
// File extensions accepted as page images, compared in lower case.
#include <array>
#include <string_view>

namespace pagelark {

inline constexpr std::array<std::string_view, 8> IMAGE_TYPES = {".png",  ".jpg", ".jpeg", ".gif",
                                                                ".webp", ".jp2", ".avif", ".jxl"};

// True when `extension` (with its dot, any letter case) is one of IMAGE_TYPES.
[[nodiscard]] bool is_image_extension(std::string_view extension);

}  // namespace pagelark
