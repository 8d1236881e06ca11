/*
 * Prepares a source's pages for judging by eye which neighbours form one picture across two pages.
 * The pages go through the same cleaning, renaming and flattening steps as the page tree code
 * offers, and are then listed in order. Candidate pairs are indices into such a list, and a pair's
 * index is carried in its preview's file name, from which it can be read back. Seam previews are
 * built from image data alone and touch no files.
 */
#include "convert/spread_marks.hpp"

#include <charconv>

#include "convert/page_tree.hpp"
#include "convert/work_folder.hpp"
#include "core/fs.hpp"
#include "core/natural_order.hpp"
#include "core/text.hpp"

namespace pagelark {

namespace {

namespace fs = std::filesystem;
using image::Image;
using image::Mode;

// Columns [from, to) of `page`, given as fractions of its width.
Image column_strip(const Image& page, double from, double to) {
  // Fractions are cut down to whole columns: on a page 1000 wide, 0.01 to 0.04 means columns 10 to
  // 39. On a very narrow page both ends can fall on the same column, and the empty strip then
  // counts as plain.
  const auto column = [&](double fraction) { return static_cast<int>(page.width * fraction); };
  return image::crop(page, {column(from), 0, column(to), page.height});
}

// True when the image holds only black or only white (or nothing at all).
bool plain(const Image& bilevel) {
  bool black = false;
  bool white = false;
  for (const std::uint8_t value : bilevel.pixels) {
    (value == 0 ? black : white) = true;
    // Both colours have been seen, so the remaining pixels cannot change the answer.
    if (black && white) return false;
  }
  return true;
}

}  // namespace

// The work folder passes to the caller only on success. If a later step throws, it is removed
// here, since the caller never receives its path.
SpreadPages prepare_spread_pages(const std::string& source, ConversionContext& context) {
  SpreadPages prepared;
  prepared.workdir = getWorkFolder(source, context);
  try {
    const fs::path tree = prepared.workdir / "OEBPS" / "Images";
    removeNonImages(tree);
    (void)sanitizeTree(tree, context.options);
    // Flattening has to follow the renaming: the numbers run across all folders, so the flat list
    // keeps the order of the chapters.
    flattenTree(tree);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(tree)) {
      if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no defined order, so the page order comes from this sort.
    natural_sort(names);
    for (const std::string& name : names) prepared.pages.push_back(tree / name);
  } catch (...) {
    remove_quietly(prepared.workdir);
    throw;
  }
  return prepared;
}

std::vector<int> spread_candidates(std::size_t page_count, const std::string& source, bool shift) {
  const std::string extension = ascii_lower(fs::path(source).extension().string());
  const bool cover_first = extension == ".pdf" || extension == ".epub";
  std::vector<int> candidates;
  // The inequality acts as an exclusive or. With six pages, a PDF gives 1 and 3, and with `shift`
  // 0, 2 and 4. Adding to `i` rather than subtracting from the unsigned count keeps zero pages
  // from wrapping round.
  for (std::size_t i = cover_first != shift ? 1 : 0; i + 1 < page_count; i += 2) {
    candidates.push_back(static_cast<int>(i));
  }
  return candidates;
}

std::optional<Image> seam_preview(const Image& first, const Image& second) {
  const Image left = image::convert(first, Mode::Bilevel);
  const Image right = image::convert(second, Mode::Bilevel);
  // The strips start one percent in from the edge, so the outermost columns do not affect the
  // verdict.
  if (plain(column_strip(left, 0.01, 0.04)) || plain(column_strip(right, 0.96, 0.99))) {
    return std::nullopt;
  }
  const Image outer = column_strip(right, 0.8, 1.0);
  const Image inner = column_strip(left, 0.0, 0.2);
  // For two pages 1000 wide the preview is 400 wide, 200 columns from each. Its height is that of
  // `first`, and both parts are aligned at the top.
  Image preview(outer.width + inner.width, left.height, Mode::Bilevel, 0);
  image::paste(preview, outer, 0, 0);
  image::paste(preview, inner, outer.width, 0);
  return preview;
}

std::string spread_preview_name(int index) {
  std::string digits = std::to_string(index);
  if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
  return "label-" + digits + ".png";
}

// Padding is not required, so "label-4.png" also gives 4.
std::optional<int> spread_preview_index(const std::string& name) {
  const std::string_view prefix = "label-";
  const std::string_view suffix = ".png";
  if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) ||
      !name.ends_with(suffix)) {
    return std::nullopt;
  }
  const char* begin = name.data() + prefix.size();
  const char* end = name.data() + name.size() - suffix.size();
  int index = 0;
  const auto [stop, error] = std::from_chars(begin, end, index);
  // Rejects numbers too large for an int, text left after the digits as in "label-12x.png", and
  // negative values, which from_chars would accept.
  if (error != std::errc() || stop != end || index < 0) return std::nullopt;
  return index;
}

}  // namespace pagelark
