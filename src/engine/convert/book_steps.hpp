#pragma once
// The smaller steps of a book conversion that work on the page tree: light-novel page shrinking,
// spreads marked by the user, fusion chapter names, the webtoon split, the Send to Kindle page
// size, and volume titles.
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "options/conversion_context.hpp"

namespace pagelark {

// Light novel mode: every JPEG, PNG, WebP or GIF page larger than the screen (sides capped at
// 1920 on Kindle profiles) is shrunk into it, gray unless colour is forced, and saved over
// itself; every other file stays as it is.
void shrink_light_novel_pages(const std::filesystem::path& tree, const ConversionOptions& options);

// The page indices listed under "spreads" in a spreads side file. Fails with a user warning
// naming the file when it is not such a file.
[[nodiscard]] std::vector<int> read_spread_indices(const std::filesystem::path& side_file);

// Writes the spreads side file: `indices` ascending, each once, as {"spreads": [4, 12]}. The
// file is replaced only once the new one is complete.
void write_spread_indices(const std::filesystem::path& side_file, std::vector<int> indices);

// For every index i, joins pages i and i+1 (natural order of the flat page tree) into one image,
// page i+1 on the left, saved as PNG under page i's stem + "-merged.png"; both pages are
// deleted. Indices without a following page, or naming a page already merged, are skipped with
// a note.
void merge_marked_spreads(const std::filesystem::path& tree, const std::vector<int>& indices,
                          const ConversionContext& context);

// Removes a leading "fusion_" + four digits + "_" from every chapter display name.
void strip_fusion_prefixes(std::map<std::string, std::string>& chapter_names);

// Cuts the pages of the work folder into screen-sized panels (width x, height y) in place.
void run_webtoon_splitter(const std::filesystem::path& workdir, int x, int y,
                          const ConversionContext& context);

// The one page size of a Send to Kindle book, from the pages' sizes fitted into (x, y) in page
// order: the most frequent when it covers more than 60 % of the pages; else the largest with a
// height-to-width ratio strictly between 1.3 and 1.7; else the most frequent.
[[nodiscard]] std::pair<int, int> choose_kfx_resolution(
    const std::vector<std::pair<int, int>>& fitted);
[[nodiscard]] std::pair<int, int> kfx_page_size(const std::filesystem::path& tree, int x, int y);

// The title of volume n of count: "[n/count]" behind the base title, two digits each beyond
// nine volumes; a single volume keeps the base title.
[[nodiscard]] std::string volume_title(const std::string& base, int n, int count);

// The blank-page safety scan of a written EPUB. An EPUB with errors is deleted, and the
// conversion stops with the report ("Output EPUB failed the blank-page safety scan: ...").
void check_output_epub(const std::filesystem::path& epub, const ConversionContext& context);

}  // namespace pagelark
