#pragma once
// The book's cover picture, made from the source's first page: stretched, gray unless colour is
// forced, optionally cut out of a wide wrap-around scan, and sized for the screen.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "image/image.hpp"
#include "options/conversion_options.hpp"

namespace pagelark::image {

class Cover {
 public:
  // Opens the file and prepares the picture; fails with the decoder's message.
  Cover(std::filesystem::path source, const ConversionOptions& options);
  // The same from the file's bytes, read beforehand; `source` names the file in messages.
  Cover(std::filesystem::path source, const std::vector<std::uint8_t>& data,
        const ConversionOptions& options);

  ConversionOptions options;
  std::filesystem::path source;
  Image image;
  bool smartcover = false;  // cut out of a wider scan

  void process();
  // Cuts the front cover out of a wide scan by its width-to-height ratio; sets `smartcover`.
  void crop_main_cover();
  // The picture as JPEG; a non-zero tomeid draws "tomeid/len_tomes" on a copy first.
  [[nodiscard]] std::vector<std::uint8_t> encoded(int tomeid, int len_tomes) const;
  // Writes `encoded`. Fails with "Failed to save cover.".
  void save_to_folder(const std::filesystem::path& target, int tomeid, int len_tomes) const;
};

// The size a picture of (w, h) shrinks to inside (box_w, box_h), keeping its aspect ratio as
// closely as whole pixels allow; never enlarged, never below 1.
[[nodiscard]] std::pair<int, int> shrink_size(int w, int h, int box_w, int box_h);

// Draws `text` centred on x = center_x with its baseline at `baseline`, white with a black
// outline `outline` pixels wide, in a sans-serif face `size` pixels high (L or RGB images).
void draw_outlined_text(Image& image, const std::string& text, double size, double center_x,
                        double baseline, double outline);

}  // namespace pagelark::image
