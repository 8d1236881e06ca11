#pragma once
// The first step for every source page: decode it, tell a white from a black background, and
// decide whether the file is one page, the two halves of a spread, the whole spread turned, or
// halves and whole together.
#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "image/codecs.hpp"
#include "image/image.hpp"
#include "options/conversion_options.hpp"

namespace pagelark::image {

// A source page file: its folder and its name within it.
struct SourceFile {
  std::filesystem::path directory;
  std::string name;
};

// A quarter turn a page still has to make.
enum class Turn { None, Clockwise, CounterClockwise };

// One output page the file becomes.
struct ParsedPage {
  std::string mode;  // "N" ordinary, "S1"/"S2" halves of a spread, "R" whole spread
  SourceFile source;
  Image image;             // in the decoded file's own mode
  std::string background;  // "white" or "black", detected once per file
  std::string fill;        // the background, or the border colour the options force
  Turn turn = Turn::None;  // set only when the parser was asked to leave turns to the page
  // The luma of an RGB `image`, when the parser made it on the way (the background test reads
  // every pixel's luma): the page's gray form, as long as its pixels stay as they are.
  Image luma{};
  // Set when `image` is already that gray form: a colour page the page stage will only turn gray,
  // read a band of rows at a time and never held whole. The lowest and highest chroma of its
  // colour pixels, and how to decode those should the colour test need more than that.
  std::optional<ChromaExtremes> chroma{};
  std::function<Image()> colour{};
};

class ComicPageParser {
 public:
  // Does all the work; fails when the file cannot be read or decoded. With `defer_turns`, a
  // whole spread ("R") is handed on unturned with its `turn` set: the page stage turns it once
  // it is gray, when there are a third of the bytes to move.
  ComicPageParser(SourceFile source, const ConversionOptions& options, bool defer_turns = false);

  std::vector<ParsedPage> payload;
  // Why the file decoded only partly (cut short, damaged data); empty for an intact file.
  std::string damage;

  [[nodiscard]] std::string fillCheck() const { return background(nullptr); }
  // For a bilevel strip: -1 without black pixels, +1 without white pixels, else 0.
  [[nodiscard]] static int getImageHistogram(const Image& strip);
  // Hands the decoded image on to the payload (moved, not copied): call it once.
  void splitCheck();

 private:
  // fillCheck, also writing the page's luma into `luma` when it is not null and the page is RGB.
  std::string background(Image* luma) const;
  // Reads a colour JPEG as its gray form (see ParsedPage::chroma); false for any other file.
  bool read_gray_form(std::span<const std::uint8_t> data, const DecodeOptions& decode);

  const ConversionOptions& opt_;
  bool defer_turns_ = false;
  SourceFile source_;
  Image image_;
  Image luma_;  // see ParsedPage::luma; empty unless the page stage will want it
  // With a gray form in `image_`: the chroma of the page's two halves.
  std::optional<std::array<ChromaRange, 2>> halves_chroma_;
  DecodeOptions decode_;  // how the file was decoded, and is decoded again for its colour
  std::string background_;
  std::string fill_;
};

}  // namespace pagelark::image
