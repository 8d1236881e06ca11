/*
 * Turns a decoded picture into a finished cover and writes it as JPEG. Construction does all the
 * preparation: decoding, then `process`, which stretches contrast, drops colour, cuts out the
 * front and sizes the result, leaving it in `image`. Encoding and saving only read that state, so
 * one cover can be written repeatedly with different volume labels.
 */
#include "image/cover.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/errors.hpp"
#include "image/codecs.hpp"
#include "image/resample.hpp"
#include "image/write_atomically.hpp"
#include "mupdf/mupdf_module.hpp"

namespace pagelark::image {
namespace {

constexpr int SCRIBE_MAX_SIDE = 1920;
constexpr double LABEL_BASELINE = 0.85;
constexpr double LABEL_OUTLINE = 25;

// Stretches the luminance range to 0-255 with one table for every channel, so hues stay.
void autocontrast_preserve(Image& img) {
  const auto h = histogram(convert(img, Mode::L));
  // Without a table the picture keeps its contrast.
  if (const auto table = stretch_table(h)) apply_table(img, *table);
}

}  // namespace

// The side that limits the picture takes the box's full length and the other follows from the
// aspect. For 1000x1500 in 600x800 the height limits: 800 * 0.667 = 533.3, and 533 is closer to
// the true aspect than 534, giving 533x800.
std::pair<int, int> shrink_size(int w, int h, int box_w, int box_h) {
  if (box_w >= w && box_h >= h) return {w, h};
  const double aspect = static_cast<double>(w) / h;
  auto closest = [](double number, auto key) {
    const double f = std::floor(number);
    const double c = std::ceil(number);
    return static_cast<int>(std::max(key(c) < key(f) ? c : f, 1.0));
  };
  if (static_cast<double>(box_w) / box_h >= aspect) {
    const int x = closest(box_h * aspect, [&](double n) { return std::abs(aspect - n / box_h); });
    return {x, box_h};
  }
  // When the height comes out below 1, floor yields 0; the guard avoids dividing by it, and
  // `closest` then raises the result to 1.
  const int y = closest(box_w / aspect,
                        [&](double n) { return n == 0 ? 0.0 : std::abs(aspect - box_w / n); });
  return {box_w, y};
}

// `src` is passed on as a copy because read_file needs it in the same call, where the order of
// evaluation is not fixed.
Cover::Cover(std::filesystem::path src, const ConversionOptions& opts)
    : Cover(src, read_file(src), opts) {}

Cover::Cover(std::filesystem::path src, const std::vector<std::uint8_t>& data,
             const ConversionOptions& opts)
    : options(opts), source(std::move(src)) {
  try {
    image = decode_image(data);
  } catch (Failure& failure) {
    // Uses the member, as `src` has been moved from by now.
    failure.add_context("while reading " + source.string());
    throw;
  }
  process();
}

// The order matters: the contrast table is applied while the picture is RGB, and the crop precedes
// sizing because it judges the scan by its own proportions.
void Cover::process() {
  image = convert(image, Mode::RGB);
  autocontrast_preserve(image);
  if (!options.forcecolor) image = convert(image, Mode::L);
  if (options.smartcovercrop) crop_main_cover();
  int tw = options.profileData.width;
  int th = options.profileData.height;
  if (options.kindle_scribe_azw3) {
    tw = std::min(tw, SCRIBE_MAX_SIDE);
    th = std::min(th, SCRIBE_MAX_SIDE);
  }
  if (options.coverfill && !options.kindle_scribe_azw3) {
    image = fit(image, tw, th, Filter::Lanczos);
  } else {
    const auto [w, h] = shrink_size(image.width, image.height, tw, th);
    if (w != image.width || h != image.height) image = resize(image, w, h, Filter::Lanczos);
  }
}

// The ratios are tested from the widest down, so each branch covers the range up to the one
// before. A 3000x2000 scan has ratio 1.5: columns 1590 to 3000 are kept, or 0 to 1410 when reading
// right to left. Square and upright pictures return unchanged.
void Cover::crop_main_cover() {
  const double w = image.width;
  const double h = image.height;
  if (h <= 0) return;
  const double ratio = w / h;
  const bool rtl = options.righttoleft;
  double left = 0;
  double right = 0;
  if (ratio > 2) {
    left = rtl ? w / 6 : w / 2 + 0.02 * w;
    right = rtl ? w / 2 - 0.02 * w : 0.8333333333333334 * w;
  } else if (ratio > 1.83) {
    left = rtl ? 0.19 * w : 0.425 * w;
    right = rtl ? 0.575 * w : 0.81 * w;
  } else if (ratio > 1.7) {
    left = rtl ? 0.2 * w : 0.417 * w;
    right = rtl ? 0.583 * w : 0.8 * w;
  } else if (ratio > 1.34) {
    left = rtl ? 0 : w / 2 + 0.03 * w;
    right = rtl ? w / 2 - 0.03 * w : w;
  } else if (ratio > 1.0) {
    left = rtl ? 0.36 * w : 0;
    right = rtl ? w : 0.64 * w;
  } else {
    return;
  }
  image = crop(image, {static_cast<int>(std::nearbyint(left)), 0,
                       static_cast<int>(std::nearbyint(right)), image.height});
  smartcover = true;
}

// The label's size and place follow the height: at 1400 rows the text is 200 high with its
// baseline at 1190.
std::vector<std::uint8_t> Cover::encoded(int tomeid, int len_tomes) const {
  const int quality = options.jpegquality.value_or(85);
  if (tomeid == 0) return encode_jpeg(image, quality);
  Image labelled = image;
  draw_outlined_text(labelled, std::to_string(tomeid) + "/" + std::to_string(len_tomes),
                     labelled.height / 7, labelled.width / 2.0, LABEL_BASELINE * labelled.height,
                     LABEL_OUTLINE);
  return encode_jpeg(labelled, quality);
}

void Cover::save_to_folder(const std::filesystem::path& target, int tomeid, int len_tomes) const {
  try {
    write_atomically(target, encoded(tomeid, len_tomes));
  } catch (const Failure& f) {
    // Only I/O failures get the cover message, keeping their trace; others pass through unchanged.
    if (f.kind() != FailureKind::Io) throw;
    throw io_failure("Failed to save cover.", f.trace());
  }
}

void draw_outlined_text(Image& img, const std::string& text, double size, double center_x,
                        double baseline, double outline) {
  mupdf_module().draw_outlined_text(img, text, size, center_x, baseline, outline);
}

}  // namespace pagelark::image
