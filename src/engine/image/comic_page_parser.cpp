#include "image/comic_page_parser.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "core/errors.hpp"
#include "core/vector_clones.hpp"
#include "image/codecs.hpp"

namespace pagelark::image {

ComicPageParser::ComicPageParser(SourceFile source, const ConversionOptions& options,
                                 bool defer_turns)
    : opt_(options), defer_turns_(defer_turns), source_(std::move(source)) {
  decode_.max_pixels = MAX_IMAGE_PIXELS;
  // Big JPEG scans may be decoded reduced, but only while they stay at least twice the screen's
  // longer side in both directions: spread halves, turned spreads and cropped pages are then
  // still shrunk, never enlarged, when they are fitted.
  const double scale = options.hq ? 1.5 : 1.0;
  const int longer =
      static_cast<int>(std::max(options.profileData.width, options.profileData.height) * scale);
  if (longer > 0) {
    decode_.min_width = 2 * longer;
    decode_.min_height = 2 * longer;
  }
  decode_.damage = &damage;
  // A page the page stage will only turn gray: its luma comes with the background test, and a
  // colour JPEG is read as nothing more than that (with its chroma extremes for the colour test)
  // when no step before the gray conversion changes its pixels.
  const bool gray_next = defer_turns_ && !opt_.forcecolor && !opt_.webtoon &&
                         !opt_.maximizestrips && opt_.cropping == 0 && opt_.interpanelcrop <= 0;
  const bool gamma_unchanged = opt_.gamma < 0.1 ? opt_.profileData.gamma == 1.0 : opt_.gamma == 1.0;
  const auto path = source_.directory / source_.name;
  const auto data = read_file(path);
  try {
    if (!(gray_next && gamma_unchanged && read_gray_form(data, decode_))) {
      image_ = decode_image(data, decode_);
      background_ = background(gray_next && image_.mode == Mode::RGB ? &luma_ : nullptr);
    }
  } catch (Failure& failure) {
    failure.add_context("while reading " + path.string());
    throw;
  }
  decode_.damage = nullptr;  // kept for decoding again, after the parser may have moved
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

namespace {

constexpr std::uint8_t BLACK = 1;
constexpr std::uint8_t WHITE = 2;

// Which of black and white (luma below 128, or not) each row and each column holds: everything
// the background test asks of the bilevel page, in one pass and without making it.
struct Occupancy {
  std::vector<std::uint8_t> rows;
  std::vector<std::uint8_t> columns;
};

std::uint8_t shade(std::uint8_t gray) { return gray < 128 ? BLACK : WHITE; }

PAGELARK_VECTOR_CLONES std::uint8_t occupy_gray(const std::uint8_t* p, int width,
                                                std::uint8_t* columns) {
  std::uint8_t seen = 0;
  for (int x = 0; x < width; ++x) {
    const std::uint8_t s = shade(p[x]);
    columns[x] |= s;
    seen |= s;
  }
  return seen;
}

// With `luma` not null and an RGB `source`, also its luma (the gray image `convert` makes).
Occupancy occupancy(const Image& source, Image* luma) {
  const Image converted =
      source.mode == Mode::L || source.mode == Mode::RGB ? Image{} : convert(source, Mode::L);
  const Image& image = converted.empty() ? source : converted;
  Occupancy o{std::vector<std::uint8_t>(image.height, 0),
              std::vector<std::uint8_t>(image.width, 0)};
  if (image.mode == Mode::L) {
    for (int y = 0; y < image.height; ++y) {
      o.rows[y] = occupy_gray(image.row(y), image.width, o.columns.data());
    }
    return o;
  }
  // RGB: each row's luma, into the kept plane or into one row used again.
  std::vector<std::uint8_t> row;
  if (luma != nullptr) {
    luma->width = image.width;
    luma->height = image.height;
    luma->mode = Mode::L;
    luma->pixels.resize(static_cast<std::size_t>(image.width) * image.height);
  } else {
    row.resize(static_cast<std::size_t>(image.width));
  }
  for (int y = 0; y < image.height; ++y) {
    std::uint8_t* gray = luma != nullptr ? luma->row(y) : row.data();
    luma_of_pixels(image.row(y), gray, static_cast<std::size_t>(image.width));
    o.rows[y] = occupy_gray(gray, image.width, o.columns.data());
  }
  return o;
}

// The span [first, last + 1) of the entries holding `wanted`, or nothing.
std::optional<std::pair<int, int>> span_of(const std::vector<std::uint8_t>& flags,
                                           std::uint8_t wanted) {
  const auto has = [wanted](std::uint8_t f) { return (f & wanted) != 0; };
  const auto first = std::find_if(flags.begin(), flags.end(), has);
  if (first == flags.end()) return std::nullopt;
  const auto last = std::find_if(flags.rbegin(), flags.rend(), has);
  return std::pair{static_cast<int>(first - flags.begin()), static_cast<int>(flags.rend() - last)};
}

// The bounding box of the pixels of one shade, as `bbox` gives it on the bilevel page.
std::optional<Box> box_of(const Occupancy& o, std::uint8_t wanted) {
  const auto across = span_of(o.columns, wanted);
  const auto down = span_of(o.rows, wanted);
  if (!across || !down) return std::nullopt;
  return Box{across->first, down->first, across->second, down->second};
}

// The vote of strips five entries wide: what `getImageHistogram` says of each strip.
int strip_votes(const std::vector<std::uint8_t>& flags) {
  const int n = static_cast<int>(flags.size());
  int score = 0;
  for (int i = 0; i < n; i += 5) {
    // A side under five pixels is one strip of its real pixels; nothing outside the page counts.
    const int first = std::max(0, std::min(i, n - 5));
    const int end = std::min(first + 5, n);
    std::uint8_t seen = 0;
    for (int j = first; j < end; ++j) seen |= flags[j];
    if (seen == WHITE) --score;
    if (seen == BLACK) ++score;
  }
  return score;
}

// The background test's verdict on the page's occupancy.
std::string background_of(const Occupancy& o) {
  const auto white_box = box_of(o, WHITE);
  const auto black_box = box_of(o, BLACK);
  if (white_box && black_box) {
    const double white_area = static_cast<double>(white_box->area());
    const double black_area = static_cast<double>(black_box->area());
    const double larger = std::max(white_area, black_area);
    const double smaller = std::min(white_area, black_area);
    if ((larger - smaller) / smaller * 100.0 > 0.5) {
      return black_area < white_area ? "white" : "black";
    }
  }
  // Too close to call from the boxes: let strips along both axes vote.
  const int score = strip_votes(o.rows) + strip_votes(o.columns);
  return score > 0 ? "black" : "white";
}

// A colour JPEG taken a band of rows at a time: its luma, the background test's occupancy, and
// the chroma extremes of the halves a spread is cut into.
class GrayForm final : public JpegRows {
 public:
  Image luma;
  Occupancy occupancy;
  std::array<ChromaRange, 2> halves;

  void size(int width, int height) override {
    luma.width = width;
    luma.height = height;
    luma.mode = Mode::L;
    luma.pixels.resize(static_cast<std::size_t>(width) * height);
    occupancy.rows.assign(static_cast<std::size_t>(height), 0);
    occupancy.columns.assign(static_cast<std::size_t>(width), 0);
  }
  void rows(int first, int count, const std::uint8_t* rgb) noexcept override {
    const int width = luma.width;
    const int half = width / 2;
    for (int r = 0; r < count; ++r, rgb += 3 * static_cast<std::size_t>(width)) {
      std::uint8_t* gray = luma.row(first + r);
      luma_of_pixels(rgb, gray, static_cast<std::size_t>(width));
      occupancy.rows[static_cast<std::size_t>(first) + static_cast<std::size_t>(r)] =
          occupy_gray(gray, width, occupancy.columns.data());
      halves[0].add(rgb, static_cast<std::size_t>(half));
      halves[1].add(rgb + 3 * static_cast<std::size_t>(half),
                    static_cast<std::size_t>(width - half));
    }
  }
};

}  // namespace

std::string ComicPageParser::background(Image* luma) const {
  return background_of(occupancy(image_, luma));
}

bool ComicPageParser::read_gray_form(std::span<const std::uint8_t> data,
                                     const DecodeOptions& decode) {
  GrayForm form;
  if (!decode_jpeg_rows(data, decode, form)) return false;
  background_ = background_of(form.occupancy);
  image_ = std::move(form.luma);
  halves_chroma_ = form.halves;
  return true;
}

void ComicPageParser::splitCheck() {
  const int w = image_.width;
  const int h = image_.height;
  const int dw = opt_.profileData.width;
  const int dh = opt_.profileData.height;
  const Box whole_box{0, 0, w, h};
  // `part`: where the item's pixels lie on the page, for a gray form's colour test.
  auto item = [&](const char* mode, Image img, const Box& part) {
    payload.push_back({mode, source_, std::move(img), background_, fill_});
    if (halves_chroma_) {
      ChromaRange range;
      if (part.left == 0) range.add((*halves_chroma_)[0]);
      if (part.right == w) range.add((*halves_chroma_)[1]);
      payload.back().chroma = range.extremes();
      payload.back().colour = [path = source_.directory / source_.name, decode = decode_, part,
                               whole = part == whole_box] {
        Image rgb = read_image(path, decode);
        return whole ? rgb : crop(rgb, part);
      };
    }
  };
  // The whole spread, turned now or left for the page stage; always the last item.
  auto whole_turned = [&] {
    if (opt_.norotate) {
      item("R", image_, whole_box);
    } else if (defer_turns_) {
      item("R", std::move(image_), whole_box);
      payload.back().turn = opt_.rotateright ? Turn::Clockwise : Turn::CounterClockwise;
      payload.back().luma = std::move(luma_);
    } else {
      item("R", opt_.rotateright ? rotate_clockwise(image_) : rotate_counter_clockwise(image_),
           whole_box);
    }
  };
  const int half = w / 2;
  // For odd widths the right half is one column wider.
  const Box left_box{0, 0, half, h};
  const Box right_box{half, 0, w, h};
  auto left = [&] { return crop(image_, left_box); };
  auto right = [&] { return crop(image_, right_box); };
  auto half_item = [&](const char* mode, const Box& box) {
    item(mode, crop(image_, box), box);
    if (!luma_.empty()) payload.back().luma = crop(luma_, box);
  };

  if (opt_.maximizestrips) {
    // Two columns of panels become one tall column.
    Image canvas(half, 2 * h, Mode::RGB, 0);
    paste(canvas, opt_.righttoleft ? right() : left(), 0, 0);
    paste(canvas, opt_.righttoleft ? left() : right(), 0, h);
    item("N", std::move(canvas), whole_box);
    return;
  }
  if (opt_.webtoon) {
    item("N", std::move(image_), whole_box);
    return;
  }
  const bool orientation_differs = (w > h) != (dw > dh);
  const double ratio = static_cast<double>(w) / h;
  if (orientation_differs && w <= dh && h <= dw && opt_.splitter == 1) {
    whole_turned();
    return;
  }
  if (orientation_differs && ratio > 1.16) {
    if (opt_.splitter != 1 && ratio < 1.8) {
      half_item("S1", opt_.righttoleft ? right_box : left_box);
      half_item("S2", opt_.righttoleft ? left_box : right_box);
    }
    if (opt_.splitter > 0 || (opt_.splitter == 0 && ratio >= 1.8)) whole_turned();
    return;
  }
  item("N", std::move(image_), whole_box);
  payload.back().luma = std::move(luma_);
}

}  // namespace pagelark::image
