// Fitting a page to the screen and writing it into the page tree.
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>

#include "core/errors.hpp"
#include "core/fs.hpp"
#include "image/codecs.hpp"
#include "image/comic_page.hpp"
#include "image/write_atomically.hpp"

namespace pagelark::image {
namespace {

// The largest gap between two height-to-width ratios at which resizeImage still treats the shapes
// as equal; the KDX profile allows three times as much, 0.045.
constexpr double AUTO_CROP_THRESHOLD = 0.015;
constexpr int KINDLE_MAX_SIDE = 1920;
constexpr int SCRIBE_SPLIT_ROW = 1920;

}  // namespace

// The rename comes last, so a write that fails partway leaves whatever already stood at the target
// untouched. Each failure path removes the temporary before throwing.
void write_atomically(const std::filesystem::path& target, const std::vector<std::uint8_t>& bytes) {
  const auto temporary = partial_path_beside(target);
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (out)
      out.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffered bytes, so a full disk shows up in the test below; the stream's
    // destructor would drop that error silently.
    if (out) out.close();
    if (!out) {
      // Saved first, because removing the temporary can overwrite errno.
      const int error = errno;
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      throw io_failure(std::string("Cannot save image. ") + std::strerror(error != 0 ? error : EIO),
                       "while writing " + target.string());
    }
  }
  std::error_code ec;
  std::filesystem::rename(temporary, target, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    throw io_failure("Cannot save image. " + ec.message(), "while writing " + target.string());
  }
}

// Bicubic means that the page exceeds the screen on neither side, Lanczos that at least one side
// has to shrink. resizeImage also relies on this answer as its test for a small page.
Filter ComicPage::resize_method() const {
  return image.width <= size.first && image.height <= size.second ? Filter::Bicubic
                                                                  : Filter::Lanczos;
}

void ComicPage::resizeImage() {
  const auto [sw, sh] = size;
  const int w = image.width;
  const int h = image.height;
  const bool whole_spread = targetPathOrder == "-tav-a" || targetPathOrder == "-tav-d";
  if (opt.norotate && whole_spread && !opt.kindle_scribe_azw3) {
    // A landscape spread shown unturned: only ever shrunk.
    if (opt.kindle_azw3 && (w > KINDLE_MAX_SIDE || h > KINDLE_MAX_SIDE)) {
      image = contain(image, KINDLE_MAX_SIDE, KINDLE_MAX_SIDE, Filter::Lanczos);
    } else if (w > 2 * sw || h > sh) {
      // The box is two screens wide and one high: for a 1000x1500 screen, a 2400x1400 spread is
      // contained in 2000x1500, while an 1800x1400 one stays as it is.
      image = contain(image, 2 * sw, sh, Filter::Lanczos);
    }
    return;
  }
  // Both ratios are height over width. A 1000x1500 screen gives 1.5 and an 800x1208 page 1.51; the
  // gap of 0.01 is below 0.015, so such a page takes the fit branch further down.
  const double rd = static_cast<double>(sh) / sw;
  const double ri = static_cast<double>(h) / w;
  const Filter method = resize_method();
  if (opt.kfx) {
    const auto [kw, kh] = opt.kfx_resolution.value_or(size);
    const double rk = static_cast<double>(kh) / kw;
    if (std::fabs(ri - rk) < AUTO_CROP_THRESHOLD) {
      // The page's size within the screen, not within the KFX resolution, decides here: if it
      // exceeds the KFX resolution on either side the page is fitted, otherwise padded.
      const auto [cw, ch] = contain_size(w, h, sw, sh);
      image = cw > kw || ch > kh ? fit(image, kw, kh, method)
                                 : pad(image, kw, kh, method, fill_value());
    } else {
      image = pad(image, kw, kh, method, fill_value());
    }
    return;
  }
  if (opt.stretch) {
    image = resize(image, sw, sh, method);
    return;
  }
  // Small pages stop here unless upscaling is on. The KFX and stretch branches must stay above
  // this line, since they apply to small pages too.
  if (method == Filter::Bicubic && !opt.upscale) return;
  if (opt.profile == "KDX" && std::fabs(ri - rd) < 3 * AUTO_CROP_THRESHOLD) {
    image = fit(image, sw, sh, method);
    return;
  }
  if (std::fabs(ri - rd) < AUTO_CROP_THRESHOLD) {
    image = fit(image, sw, sh, method);
    return;
  }
  if ((opt.format == "CBZ" || opt.format == "PDF") && !opt.white_borders) {
    image = pad(image, sw, sh, method, fill_value());
    return;
  }
  image = contain(image, sw, sh, method);
}

// Picks the codec from the options, appends its extension to `target` and returns the path
// actually written, which the caller cannot know beforehand.
std::filesystem::path ComicPage::save_with_codec(const Image& img,
                                                 const std::filesystem::path& target) {
  // A colour page needs force_png_rgb besides forcepng; a gray one needs forcepng alone.
  const bool lossless = opt.forcepng && (!colorOutput || opt.force_png_rgb);
  const int quality = opt.jpegquality.value_or(85);
  std::string extension;
  std::vector<std::uint8_t> bytes;
  if (lossless && opt.webp_output) {
    extension = ".webp";
    bytes = encode_webp(img, quality, true);
  } else if (lossless && opt.kindle_azw3) {
    extension = ".gif";
    bytes = encode_gif(img);
  } else if (lossless) {
    extension = ".png";
    bytes = encode_png(img);
  } else if (opt.webp_output) {
    extension = ".webp";
    bytes = encode_webp(img, quality, false);
  } else {
    extension = ".jpg";
    bytes = encode_jpeg(img, quality);
    if (opt.mozjpeg) bytes = optimize_jpeg(bytes);
  }
  std::filesystem::path path = target;
  // Appends to the name as it stands, so a dot within the name is not taken for an old extension.
  path += extension;
  write_atomically(path, bytes);
  return path;
}

// Writes the page at its present size, so any resizing has to come before. Returns the name of the
// written file, the upper one when the page is split, with the flags for that page.
std::pair<std::string, std::vector<std::string>> ComicPage::saveToDir() {
  std::vector<std::string> flags;
  if (rotated) flags.emplace_back("Rotated");
  if (fill != "white") flags.emplace_back("BlackBackground");
  std::filesystem::path base = targetPathStart;
  base += targetPathOrder;
  std::filesystem::path reported;
  // A page 2480 rows high becomes "-above" with rows 0 to 1919 and "-below" with the remaining
  // 560. One of exactly 1920 rows stays "-whole".
  if (opt.kindle_scribe_azw3 && image.height > SCRIBE_SPLIT_ROW) {
    std::filesystem::path above = base;
    above += "-above";
    std::filesystem::path below = base;
    below += "-below";
    reported = save_with_codec(crop(image, {0, 0, image.width, SCRIBE_SPLIT_ROW}), above);
    save_with_codec(crop(image, {0, SCRIBE_SPLIT_ROW, image.width, image.height}), below);
  } else if (opt.kindle_scribe_azw3) {
    std::filesystem::path whole = base;
    whole += "-whole";
    reported = save_with_codec(image, whole);
  } else {
    reported = save_with_codec(image, base);
  }
  // The first of several pages cut from one source removes it; the others find it gone.
  std::error_code ec;
  // Reached only after saving succeeded, as a failed save throws and keeps the source. Errors from
  // these two calls land in `ec` and do not fail the page.
  if (std::filesystem::exists(orgPath, ec)) std::filesystem::remove(orgPath, ec);
  return {reported.filename().string(), flags};
}

}  // namespace pagelark::image
