/*
 * Supplies the benchmarks with a list of page files. The corpus folder is searched first; if it
 * yields no image, 24 JPEGs are drawn by formula and written below the caller's scratch folder.
 * The drawn pixels depend only on the page's index, so repeated runs work on the same pictures.
 * Corpus paths point at the shared files themselves, not at copies.
 */
#include "bench_pages.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "image/codecs.hpp"
#include "image/write_atomically.hpp"

namespace pagelark::bench {
namespace {

namespace fs = std::filesystem;

bool is_page(const fs::path& p) {
  std::string ext = p.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return ext == ".jpg" || ext == ".jpeg" || ext == ".png" || ext == ".webp" || ext == ".gif";
}

// A manga-like gray page: panels with screentone dots and line art, 1800 x 2560.
image::Image gray_page(int seed) {
  image::Image img(1800, 2560, image::Mode::L, 250);
  for (int y = 0; y < img.height; ++y) {
    for (int x = 0; x < img.width; ++x) {
      const bool gutter = (x % 900) < 40 || (y % 850) < 40;
      const bool dot = ((x / 4 + y / 4 + seed) % 3) == 0 && ((x + y) % 4) < 2;
      // Vertical distance to a sine curve, measured from the top of the 850-row panel. With seed 0
      // and x = 157 the sine is about 1, so the stroke lies near row 400.
      const auto line =
          static_cast<int>(std::abs(std::sin((x + seed * 37) * 0.01) * 400 - (y % 850)));
      // Later tests win: strokes cover dots, and the white gutter covers both.
      std::uint8_t v = 245;
      if (dot) v = 60;
      if (line < 3) v = 10;
      if (gutter) v = 255;
      img.row(y)[x] = v;
    }
  }
  return img;
}

// A colour page with smooth gradients and shapes, 2000 x 3000.
image::Image colour_page(int seed) {
  image::Image img(2000, 3000, image::Mode::RGB);
  for (int y = 0; y < img.height; ++y) {
    for (int x = 0; x < img.width; ++x) {
      auto* p = img.row(y) + 3 * x;
      p[0] = static_cast<std::uint8_t>((x + seed * 11) % 256);
      p[1] = static_cast<std::uint8_t>((y / 3) % 256);
      p[2] = static_cast<std::uint8_t>(((x + y) / 7 + seed) % 256);
    }
  }
  return img;
}

}  // namespace

PageSet load_pages(const fs::path& scratch) {
  PageSet set;
  const fs::path corpus = fs::path(PAGELARK_SHARED_DIR) / "corpus" / "pages";
  std::error_code ec;
  if (fs::is_directory(corpus, ec)) {
    for (const auto& e : fs::recursive_directory_iterator(corpus, ec)) {
      if (e.is_regular_file() && is_page(e.path())) set.files.push_back(e.path());
    }
  }
  // Directory iteration has no specified order; sorting keeps the page order the same between
  // runs.
  std::sort(set.files.begin(), set.files.end());
  if (!set.files.empty()) {
    set.origin = "corpus";
    return set;
  }
  set.origin = "generated";
  const fs::path dir = scratch / "generated";
  fs::create_directories(dir);
  for (int i = 0; i < 24; ++i) {
    const fs::path path = dir / ("page" + std::to_string(i) + ".jpg");
    // Pages 3, 7, 11 and so on up to 23 are in colour: six of the 24.
    const image::Image img = i % 4 == 3 ? colour_page(i) : gray_page(i);
    image::write_atomically(path, image::encode_jpeg(img, 90));
    set.files.push_back(path);
  }
  return set;
}

}  // namespace pagelark::bench
