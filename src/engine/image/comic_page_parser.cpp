#include "image/comic_page_parser.hpp"

#include <algorithm>

#include "image/codecs.hpp"

namespace pagelark::image {

ComicPageParser::ComicPageParser(SourceFile source, const ConversionOptions& options)
    : opt_(options), source_(std::move(source)) {
  DecodeOptions decode;
  decode.max_pixels = MAX_IMAGE_PIXELS;
  // Big JPEG scans may be decoded reduced, but only while they stay at least twice the screen's
  // longer side in both directions: spread halves, turned spreads and cropped pages are then
  // still shrunk, never enlarged, when they are fitted.
  const double scale = options.hq ? 1.5 : 1.0;
  const int longer =
      static_cast<int>(std::max(options.profileData.width, options.profileData.height) * scale);
  if (longer > 0) {
    decode.min_width = 2 * longer;
    decode.min_height = 2 * longer;
  }
  decode.damage = &damage;
  image_ = read_image(source_.directory / source_.name, decode);
  background_ = fillCheck();
  fill_ = opt_.bordersColor.value_or(background_);
  splitCheck();
}

int ComicPageParser::getImageHistogram(const Image& strip) {
  bool black = false;
  bool white = false;
  for (auto v : strip.pixels) {
    (v == 0 ? black : white) = true;
    if (black && white) return 0;
  }
  if (!black) return -1;
  return white ? 0 : 1;
}

std::string ComicPageParser::fillCheck() const {
  const Image bw = convert(convert(image_, Mode::L), Mode::Bilevel);
  Image inverted = bw;
  for (auto& v : inverted.pixels) v = static_cast<std::uint8_t>(255 - v);
  Box white_box;
  Box black_box;
  const bool has_white = bbox(bw, white_box);
  const bool has_black = bbox(inverted, black_box);
  if (has_white && has_black) {
    const double white_area = static_cast<double>(white_box.area());
    const double black_area = static_cast<double>(black_box.area());
    const double larger = std::max(white_area, black_area);
    const double smaller = std::min(white_area, black_area);
    if ((larger - smaller) / smaller * 100.0 > 0.5) {
      return black_area < white_area ? "white" : "black";
    }
  }
  // Too close to call from the boxes: let strips along both axes vote. A page under five pixels
  // on a side is one strip of its real pixels; nothing outside the page counts.
  int score = 0;
  const int w = bw.width;
  const int h = bw.height;
  for (int y = 0; y < h; y += 5) {
    const int top = std::max(0, std::min(y, h - 5));
    score += getImageHistogram(crop(bw, {0, top, w, std::min(top + 5, h)}));
  }
  for (int x = 0; x < w; x += 5) {
    const int left = std::max(0, std::min(x, w - 5));
    score += getImageHistogram(crop(bw, {left, 0, std::min(left + 5, w), h}));
  }
  return score > 0 ? "black" : "white";
}

void ComicPageParser::splitCheck() {
  const int w = image_.width;
  const int h = image_.height;
  const int dw = opt_.profileData.width;
  const int dh = opt_.profileData.height;
  auto item = [&](const char* mode, Image img) {
    payload.push_back({mode, source_, std::move(img), background_, fill_});
  };
  auto turned = [&]() {
    if (opt_.norotate) return image_;
    return opt_.rotateright ? rotate_clockwise(image_) : rotate_counter_clockwise(image_);
  };
  const int half = w / 2;
  // For odd widths the right half is one column wider.
  auto left = [&] { return crop(image_, {0, 0, half, h}); };
  auto right = [&] { return crop(image_, {half, 0, w, h}); };

  if (opt_.maximizestrips) {
    // Two columns of panels become one tall column.
    Image canvas(half, 2 * h, Mode::RGB, 0);
    paste(canvas, opt_.righttoleft ? right() : left(), 0, 0);
    paste(canvas, opt_.righttoleft ? left() : right(), 0, h);
    item("N", std::move(canvas));
    return;
  }
  if (opt_.webtoon) {
    item("N", image_);
    return;
  }
  const bool orientation_differs = (w > h) != (dw > dh);
  const double ratio = static_cast<double>(w) / h;
  if (orientation_differs && w <= dh && h <= dw && opt_.splitter == 1) {
    item("R", turned());
    return;
  }
  if (orientation_differs && ratio > 1.16) {
    if (opt_.splitter != 1 && ratio < 1.8) {
      item("S1", opt_.righttoleft ? right() : left());
      item("S2", opt_.righttoleft ? left() : right());
    }
    if (opt_.splitter > 0 || (opt_.splitter == 0 && ratio >= 1.8)) item("R", turned());
    return;
  }
  item("N", image_);
}

}  // namespace pagelark::image
