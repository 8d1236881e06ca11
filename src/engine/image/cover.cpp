#include "image/cover.hpp"

extern "C" {
#include <mupdf/fitz.h>
}

#include <algorithm>
#include <cmath>
#include <string>

#include "core/errors.hpp"
#include "image/codecs.hpp"
#include "image/resample.hpp"
#include "image/write_atomically.hpp"

namespace pagelark::image {
namespace {

constexpr int SCRIBE_MAX_SIDE = 1920;
constexpr double LABEL_BASELINE = 0.85;
constexpr double LABEL_OUTLINE = 25;

// Stretches the luminance range to 0-255 with one table for every channel, so hues stay.
void autocontrast_preserve(Image& img) {
  const auto h = histogram(convert(img, Mode::L));
  if (const auto table = stretch_table(h)) apply_table(img, *table);
}

}  // namespace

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
  const int y = closest(box_w / aspect,
                        [&](double n) { return n == 0 ? 0.0 : std::abs(aspect - box_w / n); });
  return {box_w, y};
}

Cover::Cover(std::filesystem::path src, const ConversionOptions& opts)
    : Cover(src, read_file(src), opts) {}

Cover::Cover(std::filesystem::path src, const std::vector<std::uint8_t>& data,
             const ConversionOptions& opts)
    : options(opts), source(std::move(src)) {
  try {
    image = decode_image(data);
  } catch (Failure& failure) {
    failure.add_context("while reading " + source.string());
    throw;
  }
  process();
}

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
    if (f.kind() != FailureKind::Io) throw;
    throw io_failure("Failed to save cover.", f.trace());
  }
}

void draw_outlined_text(Image& img, const std::string& text, double size, double center_x,
                        double baseline, double outline) {
  if (img.mode != Mode::L && img.mode != Mode::RGB) {
    throw general_failure("Labels are drawn on gray or RGB pictures only");
  }
  if (img.empty() || size <= 0) return;
  fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
  if (ctx == nullptr) throw general_failure("Cannot draw the cover label: no MuPDF context");
  const bool gray = img.mode == Mode::L;
  unsigned char* samples = img.pixels.data();
  const int w = img.width;
  const int h = img.height;
  const int stride = static_cast<int>(img.stride());
  const char* chars = text.c_str();
  fz_font* font = nullptr;
  fz_text* probe = nullptr;
  fz_text* shaped = nullptr;
  fz_pixmap* pix = nullptr;
  fz_device* dev = nullptr;
  fz_stroke_state* stroke = nullptr;
  int failed = 0;
  fz_var(font);
  fz_var(probe);
  fz_var(shaped);
  fz_var(pix);
  fz_var(dev);
  fz_var(stroke);
  fz_try(ctx) {
    font = fz_new_base14_font(ctx, "Helvetica");
    // Measure the advance first: the middle of the text goes on center_x.
    // Glyphs are drawn flipped: font units grow upwards, pixel rows downwards.
    const fz_matrix scale = fz_scale(static_cast<float>(size), -static_cast<float>(size));
    probe = fz_new_text(ctx);
    const float advance =
        fz_show_string(ctx, probe, font, scale, chars, 0, 0, FZ_BIDI_LTR, FZ_LANG_UNSET).e;
    shaped = fz_new_text(ctx);
    fz_matrix trm = scale;
    trm.e = static_cast<float>(center_x) - advance / 2;
    trm.f = static_cast<float>(baseline);
    fz_show_string(ctx, shaped, font, trm, chars, 0, 0, FZ_BIDI_LTR, FZ_LANG_UNSET);
    pix = fz_new_pixmap_with_data(ctx, gray ? fz_device_gray(ctx) : fz_device_rgb(ctx), w, h,
                                  nullptr, 0, stride, samples);
    dev = fz_new_draw_device(ctx, fz_identity, pix);
    stroke = fz_new_stroke_state(ctx);
    stroke->linewidth = static_cast<float>(2 * outline);
    stroke->linejoin = FZ_LINEJOIN_ROUND;
    stroke->start_cap = FZ_LINECAP_ROUND;
    stroke->end_cap = FZ_LINECAP_ROUND;
    const float black[3] = {0, 0, 0};
    const float white[3] = {1, 1, 1};
    fz_colorspace* cs = gray ? fz_device_gray(ctx) : fz_device_rgb(ctx);
    // The outline first, the fill over it, as a stroked label is drawn.
    fz_stroke_text(ctx, dev, shaped, stroke, fz_identity, cs, black, 1, fz_default_color_params);
    fz_fill_text(ctx, dev, shaped, fz_identity, cs, white, 1, fz_default_color_params);
    fz_close_device(ctx, dev);
  }
  fz_always(ctx) {
    fz_drop_device(ctx, dev);
    fz_drop_stroke_state(ctx, stroke);
    fz_drop_pixmap(ctx, pix);
    fz_drop_text(ctx, shaped);
    fz_drop_text(ctx, probe);
    fz_drop_font(ctx, font);
  }
  fz_catch(ctx) { failed = 1; }
  std::string message = failed ? fz_caught_message(ctx) : "";
  fz_drop_context(ctx);
  if (failed) throw general_failure("Cannot draw the cover label: " + message);
}

}  // namespace pagelark::image
