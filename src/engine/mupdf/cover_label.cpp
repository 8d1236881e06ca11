// The volume label of a cover, drawn with MuPDF's outline font.
extern "C" {
#include <mupdf/fitz.h>
}

#include <string>

#include "core/errors.hpp"
#include "mupdf/mupdf_functions.hpp"

namespace pagelark::mupdf::loaded {

using image::Image;
using image::Mode;

// Draws straight into the picture's own pixels: the text is laid out once to measure it, laid out
// again at its final place, then stroked in black and filled in white. `baseline` and `center_x`
// are in pixels; a failure part way may leave some drawing behind.
void draw_outlined_text(Image& img, const std::string& text, double size, double center_x,
                        double baseline, double outline) {
  if (img.mode != Mode::L && img.mode != Mode::RGB) {
    throw general_failure("Labels are drawn on gray or RGB pictures only");
  }
  if (img.empty() || size <= 0) return;
  fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
  if (ctx == nullptr) throw general_failure("Cannot draw the cover label: no MuPDF context");
  const bool gray = img.mode == Mode::L;
  // The pixmap made below wraps this memory instead of copying it, so nothing has to be copied
  // back into `img`.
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
  // These pointers change inside fz_try and are read in fz_always. Without fz_var their values
  // could be lost when MuPDF jumps out with longjmp.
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
    // The advance is already scaled to pixels. With center_x 300 and an advance of 80, the text
    // starts at 260 and ends at 340.
    trm.e = static_cast<float>(center_x) - advance / 2;
    trm.f = static_cast<float>(baseline);
    fz_show_string(ctx, shaped, font, trm, chars, 0, 0, FZ_BIDI_LTR, FZ_LANG_UNSET);
    pix = fz_new_pixmap_with_data(ctx, gray ? fz_device_gray(ctx) : fz_device_rgb(ctx), w, h,
                                  nullptr, 0, stride, samples);
    dev = fz_new_draw_device(ctx, fz_identity, pix);
    stroke = fz_new_stroke_state(ctx);
    // A stroke lies half inside the glyph's contour, where the white fill covers it. An outline of
    // 3 therefore needs a line width of 6 to show 3 pixels outside.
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
    // The drop functions accept null, so this also works when an early step failed and the later
    // objects were not made.
    fz_drop_device(ctx, dev);
    fz_drop_stroke_state(ctx, stroke);
    fz_drop_pixmap(ctx, pix);
    fz_drop_text(ctx, shaped);
    fz_drop_text(ctx, probe);
    fz_drop_font(ctx, font);
  }
  fz_catch(ctx) { failed = 1; }
  // The message belongs to the context and has to be copied before the context is dropped.
  // Throwing waits until both are done, so the context does not leak.
  std::string message = failed ? fz_caught_message(ctx) : "";
  fz_drop_context(ctx);
  if (failed) throw general_failure("Cannot draw the cover label: " + message);
}

}  // namespace pagelark::mupdf::loaded
