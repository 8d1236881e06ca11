#pragma once
// Marking two-page artwork by hand: the page list the driver joins marked pairs of, the pairs
// worth showing, and the seam previews a person judges them by.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "image/image.hpp"
#include "options/conversion_context.hpp"

namespace pagelark {

// The pages of a source in the order the driver numbers them when it joins marked pairs.
struct SpreadPages {
  std::filesystem::path workdir;  // the work folder holding them; the caller removes it
  std::vector<std::filesystem::path> pages;
};

// Prepares `source` as a conversion does (work folder, pages only, normalised and flattened
// names) and lists its pages in natural order. Fails like a conversion's preparation does.
[[nodiscard]] SpreadPages prepare_spread_pages(const std::string& source,
                                               ConversionContext& context);

// The first page of each pair worth asking about: every second page from the first page, or
// from the second when the source is a PDF or an EPUB (their first page is a cover); `shift`
// swaps the two. The last page never starts a pair.
[[nodiscard]] std::vector<int> spread_candidates(std::size_t page_count, const std::string& source,
                                                 bool shift);

// The seam of pages `first` and `second` as they meet in a right-to-left book, in black and
// white: the right fifth of `second`, then the left fifth of `first`. Nothing when the strip
// along either inner edge is plain (a gutter margin means the pages stand apart).
[[nodiscard]] std::optional<image::Image> seam_preview(const image::Image& first,
                                                       const image::Image& second);

// The file name of pair `index`'s preview ("label-0004.png"), and back.
[[nodiscard]] std::string spread_preview_name(int index);
[[nodiscard]] std::optional<int> spread_preview_index(const std::string& name);

}  // namespace pagelark
