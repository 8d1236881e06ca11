/*
 * Looks up a lower-cased copy in IMAGE_TYPES, so ".JPG" matches ".jpg", while "jpg" without its
 * dot does not.
 */
#include "core/image_types.hpp"

#include <algorithm>
#include <cctype>
#include <string>

namespace pagelark {

bool is_image_extension(std::string_view extension) {
  std::string lower(extension);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::find(IMAGE_TYPES.begin(), IMAGE_TYPES.end(), lower) != IMAGE_TYPES.end();
}

}  // namespace pagelark
