/*
 * Carries out separate steps on a book's pages, its chapter names and the written EPUB, mostly by
 * changing files on disk in place. The functions keep no state between calls; what one step leaves
 * in the page tree is what the next one finds. The index list that write_spread_indices stores
 * comes back through read_spread_indices and has the form merge_marked_spreads takes.
 * kfx_page_size gathers the fitted page sizes and leaves the choice to choose_kfx_resolution.
 */
#include "convert/book_steps.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "convert/page_tree.hpp"
#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/natural_order.hpp"
#include "core/text.hpp"
#include "image/codecs.hpp"
#include "image/image_size.hpp"
#include "image/resample.hpp"
#include "image/write_atomically.hpp"
#include "panel/splitter.hpp"
#include "preflight/epub_scan.hpp"
#include "preflight/publish.hpp"

namespace pagelark {

namespace {

// Expects the extension in lower case with its dot. Whatever is not PNG, GIF or WebP is written as
// JPEG, and quality reaches only the WebP and JPEG encoders.
std::vector<std::uint8_t> encode_like(const image::Image& page, const std::string& extension,
                                      int quality) {
  using namespace image;
  if (extension == ".png") return encode_png(page);
  if (extension == ".gif") return encode_gif(page);
  if (extension == ".webp") return encode_webp(page, quality, false);
  // JPEG holds no transparency: the alpha channel goes.
  if (page.mode == Mode::LA) return encode_jpeg(convert(page, Mode::L), quality);
  return encode_jpeg(page, quality);
}

}  // namespace

void shrink_light_novel_pages(const fs::path& tree, const ConversionOptions& options) {
  using namespace image;
  int box_w = options.profileData.width;
  int box_h = options.profileData.height;
  if (options.iskindle) {
    box_w = std::min(box_w, 1920);
    box_h = std::min(box_h, 1920);
  }
  static const std::set<std::string> kinds = {".jpg", ".jpeg", ".png", ".webp", ".gif"};
  // The paths are gathered before any page is saved, because writing into a folder while iterating
  // over it leaves open which entries the iterator visits.
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(tree)) {
    if (!entry.is_regular_file()) continue;
    if (kinds.contains(ascii_lower(entry.path().extension().string()))) {
      files.push_back(entry.path());
    }
  }
  for (const fs::path& file : files) {
    Image page = read_image(file);
    // A page that fits on both sides is skipped before any conversion, so its file is not encoded
    // again and keeps its colours.
    if (page.width <= box_w && page.height <= box_h) continue;
    // Palette indices cannot be blended when resampling, so such pages become RGB first. Without
    // forcecolor the next step then takes them on to gray: P, RGB, L.
    if (page.mode == Mode::P || page.mode == Mode::Bilevel) page = convert(page, Mode::RGB);
    if (!options.forcecolor) {
      if (page.mode == Mode::RGB) page = convert(page, Mode::L);
      if (page.mode == Mode::RGBA) page = convert(page, Mode::LA);
    }
    page = contain(page, box_w, box_h, Filter::Bicubic);
    const std::string extension = ascii_lower(file.extension().string());
    write_atomically(file, encode_like(page, extension, options.jpegquality.value_or(85)));
  }
}

std::vector<int> read_spread_indices(const fs::path& side_file) {
  std::ifstream in(side_file, std::ios::binary);
  // With exceptions turned off, a missing, empty or malformed file yields a discarded value, which
  // ends in the same user warning as a wrong structure.
  const nlohmann::json document = nlohmann::json::parse(in, nullptr, false);
  const auto broken = [&] {
    return user_warning("The spreads file " + side_file.string() +
                        " cannot be read. Mark the spreads again, or delete the file.");
  };
  if (document.is_discarded() || !document.is_object()) throw broken();
  std::vector<int> indices;
  const auto spreads = document.find("spreads");
  // An object without the key counts as no marks, not as a broken file.
  if (spreads == document.end()) return indices;
  if (!spreads->is_array()) throw broken();
  for (const auto& value : *spreads) {
    if (!value.is_number_integer()) throw broken();
    // The range is tested on the wide type before narrowing to int: 3000000000 becomes -1, which
    // merge_marked_spreads skips.
    const auto index = value.get<long long>();
    // Out of range marks are skipped when merging, like any other mark without its pages.
    indices.push_back(index < 0 || index > 1'000'000'000 ? -1 : static_cast<int>(index));
  }
  return indices;
}

void write_spread_indices(const fs::path& side_file, std::vector<int> indices) {
  // Sorting has to come first, since unique drops only neighbouring duplicates: 12, 4, 4 becomes
  // 4, 12.
  std::sort(indices.begin(), indices.end());
  indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
  std::string text = "{\"spreads\": [";
  for (std::size_t i = 0; i < indices.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(indices[i]);
  }
  text += "]}";
  image::write_atomically(side_file, std::vector<std::uint8_t>(text.begin(), text.end()));
}

void merge_marked_spreads(const fs::path& tree, const std::vector<int>& indices,
                          const ConversionContext& context) {
  using namespace image;
  // This list is taken once and not updated after a merge, so later indices still count the
  // original pages although files have gone.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(tree)) {
    if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
  }
  natural_sort(names);
  std::set<int> used;
  // With five pages and the marks 1, 2, 4, pages 1 and 2 are joined, 2 is skipped as already used,
  // and 4 is skipped because page 5 does not exist. The test for negative values is needed: -1
  // cast to size_t plus one wraps to 0 and would pass the size test.
  for (const int i : indices) {
    // The side file belongs to the user's source and may be older than its pages.
    if (i < 0 || static_cast<std::size_t>(i) + 1 >= names.size() || used.contains(i) ||
        used.contains(i + 1)) {
      context.print("Skipping spread mark " + std::to_string(i) + ": no such page pair.");
      continue;
    }
    used.insert(i);
    used.insert(i + 1);
    const fs::path right = tree / names[static_cast<std::size_t>(i)];
    const fs::path left = tree / names[static_cast<std::size_t>(i) + 1];
    const Image right_page = read_image(right);
    const Image left_page = read_image(left);
    // The canvas is as wide as both pages: with a left page of 800 and a right one of 820 it is
    // 1620 wide, and the right page starts at x = 800.
    Image spread(left_page.width + right_page.width, right_page.height, Mode::RGB, 0);
    paste(spread, left_page, 0, 0);
    paste(spread, right_page, left_page.width, 0);
    // The joined image is written before the two pages are removed, so a failed write leaves both
    // in place.
    write_atomically(tree / (right.stem().string() + "-merged.png"), encode_png(spread));
    fs::remove(right);
    fs::remove(left);
  }
}

void strip_fusion_prefixes(std::map<std::string, std::string>& chapter_names) {
  // "fusion_" + four digits + "_"
  const auto prefixed = [](const std::string& name) {
    // The length test guards the fixed positions after it. "fusion_0012_Intro" becomes "Intro";
    // the map's keys stay as they are.
    return name.size() >= 12 && name.starts_with("fusion_") && name[11] == '_' &&
           std::all_of(name.begin() + 7, name.begin() + 11,
                       [](char c) { return c >= '0' && c <= '9'; });
  };
  for (auto& [folder, name] : chapter_names) {
    if (prefixed(name)) name.erase(0, 12);
  }
}

void run_webtoon_splitter(const fs::path& workdir, int x, int y, const ConversionContext& context) {
  // The page tree rather than the whole work folder: nothing but pages lies there (the work
  // folder's own top holds its lock file, which is no image to merge).
  const std::vector<std::string> args = {"-y " + std::to_string(y), "-x" + std::to_string(x), "-i",
                                         "-m", (workdir / "OEBPS" / "Images").string()};
  // The throw for a non-zero result sits inside the try on purpose: the catch then deletes the
  // whole work folder for it too, as for an exception from the splitter, before passing the error
  // on.
  try {
    if (panel::main(args, context) != 0) {
      throw general_failure("The panel splitter found nothing to split in " + workdir.string());
    }
  } catch (...) {
    remove_quietly(workdir);
    throw;
  }
}

std::pair<int, int> choose_kfx_resolution(const std::vector<std::pair<int, int>>& fitted) {
  if (fitted.empty()) return {0, 0};
  std::map<std::pair<int, int>, std::size_t> counts;
  for (const auto& size : fitted) ++counts[size];
  // Most frequent; the first met wins a tie.
  std::pair<int, int> common = fitted.front();
  for (const auto& size : fitted) {
    if (counts[size] > counts[common]) common = size;
  }
  // The share must exceed 60 %: 6 pages of 10 are not enough, 7 are.
  if (static_cast<double>(counts[common]) > 0.6 * static_cast<double>(fitted.size())) {
    return common;
  }
  std::optional<std::pair<int, int>> largest;
  for (const auto& size : fitted) {
    const double ratio = static_cast<double>(size.second) / size.first;
    // Pairs compare by width first and height second, so 1000x1400 beats 990x1600 despite its
    // smaller area.
    if (ratio > 1.3 && ratio < 1.7 && (!largest || size > *largest)) largest = size;
  }
  return largest.value_or(common);
}

std::pair<int, int> kfx_page_size(const fs::path& tree, int x, int y) {
  std::vector<std::pair<int, int>> fitted;
  for (const auto& entry : walkLevel(tree, 1 << 20)) {
    for (const auto& name : entry.filenames) {
      const auto [w, h] = image::read_image_size(entry.folder / name);
      fitted.push_back(get_contain_resolution(w, h, {x, y}));
    }
  }
  // Without pages the requested size stands, so the 0x0 that choose_kfx_resolution gives for an
  // empty list is not returned from here.
  if (fitted.empty()) return {x, y};
  return choose_kfx_resolution(fitted);
}

std::string volume_title(const std::string& base, int n, int count) {
  if (count <= 1) return base;
  std::array<char, 32> tag{};
  // Volume 3 of 12 gets " [03/12]", volume 3 of 5 gets " [3/5]". The zero keeps titles in order
  // when sorted as text.
  if (count > 9) {
    std::snprintf(tag.data(), tag.size(), " [%02d/%02d]", n, count);
  } else {
    std::snprintf(tag.data(), tag.size(), " [%d/%d]", n, count);
  }
  return base + tag.data();
}

void check_output_epub(const fs::path& epub, const ConversionContext& context) {
  PreflightReport report = scan_epub(epub, context.options.profile, context.options.format);
  check_documents_well_formed(epub, report);
  // The file is deleted before the report is published, because publishing errors ends the
  // conversion. A failed deletion is ignored so that it cannot take the report's place.
  if (!report.errors().empty()) {
    std::error_code ignored;
    fs::remove(epub, ignored);
  }
  publish_preflight_report(report, context.job_progress + "Output EPUB", context);
}

}  // namespace pagelark
