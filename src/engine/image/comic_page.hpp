#pragma once
// One output page in the making: colour decision, tone corrections, fitting and saving.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "image/comic_page_parser.hpp"
#include "image/image.hpp"
#include "image/resample.hpp"
#include "options/conversion_options.hpp"

namespace pagelark::image {

class ComicPage {
 public:
  // `opt` must outlive the page. The image becomes RGB; with `keep_gray`, a gray or bilevel
  // source stays gray (L) instead: it never becomes colour output, and every page step gives
  // the same values on it as on its RGB form, in a third of the memory and time.
  ComicPage(const ConversionOptions& opt, ParsedPage item, bool keep_gray = false);

  const ConversionOptions& opt;
  std::pair<int, int> size;
  std::vector<std::uint8_t> palette;
  double gamma;
  Mode original_color_mode;
  Image image;
  bool color = false;
  bool colorOutput = false;
  std::string page_background_color;
  std::string fill;
  bool rotated = false;
  Turn pending_turn = Turn::None;
  std::filesystem::path orgPath;
  std::filesystem::path targetPathStart;
  std::string targetPathOrder;

  [[nodiscard]] bool colorCheck() const;
  [[nodiscard]] bool calculate_color() const;
  // Decides one pass of the chroma test from trimmed Cb and Cr histograms: colour, not colour,
  // or nothing when the pass cannot tell.
  [[nodiscard]] std::optional<bool> color_precision(const std::vector<std::uint64_t>& cb,
                                                    const std::vector<std::uint64_t>& cr,
                                                    int threshold) const;
  // The same from the lowest and highest chroma of a histogram pair.
  [[nodiscard]] std::optional<bool> color_precision(const ChromaExtremes& extremes,
                                                    int threshold) const;
  // Removes numerator / denominator of the histogram's total count from each end.
  [[nodiscard]] static std::vector<std::uint64_t> histograms_cutoff(
      std::vector<std::uint64_t> histogram, std::uint64_t numerator, std::uint64_t denominator);

  // Makes the quarter turn the parser left to this page, if any; once.
  void makePendingTurn();
  void gammaCorrectImage();
  void convertToGrayscale();
  void autocontrastImage();
  void autolevelImage();
  void quantizeImage();
  // Rainbow-artifact erasing when `eraserainbow` is true and both sides exceed 1.
  void optimizeForDisplay(bool eraserainbow, bool is_color);
  // Crops: a found box is clamped to 10 % per side, softened by `preservemargin` and
  // applied unless it keeps less than `minimum` of the page's area.
  void maybeCrop(const Box& box, double minimum);
  void cropMargin(double power, double minimum);
  void cropPageNumber(double power, double minimum);
  // direction: "horizontal", "vertical" or "both".
  void cropInterPanelEmptySections(const std::string& direction);

  void resizeImage();
  [[nodiscard]] Filter resize_method() const;
  // Writes the page (split in two for tall Scribe pages), deletes the source file and returns
  // (file name, flags).
  std::pair<std::string, std::vector<std::string>> saveToDir();
  // Writes one image in the codec the output wants; returns the path written, with extension.
  std::filesystem::path save_with_codec(const Image& img, const std::filesystem::path& target);

 private:
  [[nodiscard]] std::uint8_t fill_value() const { return fill == "white" ? 255 : 0; }

  // The parser's luma of `image` (ParsedPage::luma), and the pixel buffer it was made from: it
  // is the gray form only while `image` still holds those very pixels.
  Image luma_;
  const std::uint8_t* luma_source_ = nullptr;
  // For a page that came as its gray form (ParsedPage::chroma): its colour pixels' chroma
  // extremes, and how to decode those pixels.
  std::optional<ChromaExtremes> chroma_;
  std::function<Image()> colour_;
};

}  // namespace pagelark::image
