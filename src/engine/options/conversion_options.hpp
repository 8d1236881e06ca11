#pragma once
// The conversion options record: every switch of the command line plus the fields that option
// checking and the conversion steps add. A fresh record with every default comes from
// default_options() (option_table.hpp); the switch defaults live only in the option table.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "options/profiles.hpp"

namespace pagelark {

namespace image {
class Cover;
}

// The cover and the book identifier of one written volume, in volume order. The MOBI step makes
// the uuid the book's ASIN and the cover its device thumbnail.
struct VolumeCover {
  std::shared_ptr<const image::Cover> cover;  // none for a book without cover
  std::string uuid;
};

struct ConversionOptions {
  // ---- switches (see option_table.cpp for switches, defaults and help) ----
  std::vector<std::string> input;
  std::string profile;
  bool righttoleft{};
  bool lightnovel{};
  bool ebok{};
  std::string mobi_builder;  // "auto", "builtin" or "kindlegen"
  bool invertdirection{};
  bool hq{};
  bool autoscale{};
  bool vertical4panel{};
  bool webtoon{};
  std::optional<int> targetsize;  // MB
  bool noprocessing{};
  bool legacyextract{};
  bool pdfwidth{};
  bool smartcovercrop{};
  bool coverfill{};
  bool upscale{};
  bool stretch{};
  int splitter{};
  double gamma{};
  int cropping{};
  double croppingp{};
  int preservemargin{};
  double croppingm{};
  int interpanelcrop{};
  bool black_borders{};
  bool white_borders{};
  bool forcecolor{};
  bool forcepng{};
  bool force_png_rgb{};
  bool webp{};
  bool pnglegacy{};
  bool noquantize{};
  bool mozjpeg{};
  std::optional<int> jpegquality;
  bool maximizestrips{};
  bool delete_{};  // --delete: remove the source once the book is written
  bool tempdir{};
  std::optional<std::string> output;
  std::string title;
  int metadatatitle{};
  int keepcomicinfo{};
  std::string author;
  std::string language;
  std::string format;
  bool epub_passthrough{};
  bool preflight{};
  bool noKepub{};
  int batchsplit{};
  bool spreadshift{};
  bool onepagelandscape{};
  bool norotate{};
  bool rotateright{};
  bool rotatefirst{};
  bool autolevel{};
  bool noautocontrast{};
  bool colorautocontrast{};
  bool filefusion{};
  bool eraserainbow{};
  int customwidth{};
  int customheight{};

  // ---- derived by checkOptions ----
  bool iskindle{};
  bool isKobo{};
  bool panelview{};
  std::optional<std::string> bordersColor;  // "white" or "black"; absent: detect per page
  bool keep_epub{};
  bool kfx{};
  std::map<std::string, std::string> passthrough_destinations;  // staged EPUB -> final MOBI
  ProfileEntry profileData;
  bool kindle_azw3{};
  bool kindle_scribe_azw3{};
  bool webp_output{};

  // ---- filled in by the conversion steps ----
  std::string baseTitle;
  std::vector<std::string> authors;
  std::string summary;
  std::string series;
  std::string volume;
  std::string number;
  std::optional<std::string> comicinfo_xml;
  std::vector<std::pair<int, std::string>> comicinfo_chapters;  // (page index, chapter title)
  std::string uuid;
  std::optional<std::pair<int, int>> kfx_resolution;
  std::vector<VolumeCover> covers;
  std::map<std::string, std::vector<std::string>> imgMetadata;  // page file -> flags
};

}  // namespace pagelark
