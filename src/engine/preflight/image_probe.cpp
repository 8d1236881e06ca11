#include "preflight/image_checks.hpp"

namespace pagelark {

std::optional<ImageFacts> probe_image(const std::string& /*data*/, std::string& reason) {
  reason = "no image decoder in this build";
  return std::nullopt;
}

}  // namespace pagelark
