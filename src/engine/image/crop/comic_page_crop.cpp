// The page's crop operations over the algorithms of crop.cpp.
#include "image/comic_page.hpp"
#include "image/crop/crop.hpp"

namespace pagelark::image {

namespace {
// The share of each empty gap that stays, half of it at either end.
constexpr double INTER_PANEL_KEEP = 0.04;
}

// `minimum` is the share of the page's area that must remain; below it nothing changes. The stored
// luma is dropped only on a real crop, because it would no longer match the pixels.
void ComicPage::maybeCrop(const Box& box, double minimum) {
  const auto clamped = cropping::clamp_box(box, image.width, image.height, opt.preservemargin);
  if (auto cropped = cropping::crop_if_large_enough(image, clamped, minimum)) {
    luma_ = {};
    image = std::move(*cropped);
  }
}

void ComicPage::cropMargin(double power, double minimum) {
  if (auto box = cropping::get_bbox_crop_margin(image, power, page_background_color)) {
    maybeCrop(*box, minimum);
  }
}

void ComicPage::cropPageNumber(double power, double minimum) {
  if (auto box = cropping::get_bbox_crop_margin_page_number(image, power, page_background_color)) {
    maybeCrop(*box, minimum);
  }
}

void ComicPage::cropInterPanelEmptySections(const std::string& direction) {
  // Dropped unconditionally, as the image is replaced whatever was found.
  luma_ = {};
  image =
      cropping::crop_empty_inter_panel(image, direction, INTER_PANEL_KEEP, page_background_color);
}

}  // namespace pagelark::image
