/*
 * Compares lists of page file names taken at different stages of a conversion and throws when a
 * later stage lacks one. Folders are stripped from disk paths and archive entries alike, so a page
 * may move between folders without counting as lost. Both checks gather what they find into one
 * set and look up each expected name in it.
 */
#include "convert/page_check.hpp"

#include <algorithm>
#include <set>

#include "core/errors.hpp"
#include "core/zip_directory.hpp"

namespace pagelark {

namespace fs = std::filesystem;

namespace {

// The pages of `expected` that `found` lacks, in order.
std::vector<std::string> missing_pages(const std::vector<std::string>& expected,
                                       const std::set<std::string>& found) {
  std::vector<std::string> missing;
  for (const auto& page : expected) {
    if (!found.contains(page)) missing.push_back(page);
  }
  return missing;
}

// `missing` must hold at least one name, because the message reads its first element; both callers
// test for that.
[[noreturn]] void fail_missing(const std::vector<std::string>& missing, std::size_t total,
                               const std::string& where) {
  throw general_failure(
      "Pages went missing during the conversion: " + std::to_string(missing.size()) + " of the " +
      std::to_string(total) + " pages are not in " + where + " (the first is " + missing.front() +
      "). Another program may have cleaned the temporary folder meanwhile. "
      "Convert the source again.");
}

}  // namespace

std::vector<std::string> page_names(const fs::path& tree) {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error code a folder that cannot be opened ends the walk instead of throwing. Its
  // pages are then absent from the result, and a check reports them as missing.
  for (auto it = fs::recursive_directory_iterator(tree, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file()) names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

void check_volumes_hold_pages(const std::vector<std::string>& produced,
                              const std::vector<fs::path>& volumes) {
  std::set<std::string> found;
  for (const auto& volume : volumes) {
    for (auto& name : page_names(volume / "OEBPS" / "Images")) found.insert(std::move(name));
  }
  const auto missing = missing_pages(produced, found);
  if (!missing.empty()) fail_missing(missing, produced.size(), "the work folder");
}

void check_book_holds_pages(const fs::path& book, const std::vector<std::string>& pages) {
  std::set<std::string> found;
  for (const auto& entry : read_zip_directory(book)) {
    // Entries ending in a slash are folders. For the rest only the last part counts:
    // "OEBPS/Images/tav-0001.jpg" is stored as "tav-0001.jpg".
    if (!entry.name.ends_with('/')) found.insert(fs::path(entry.name).filename().string());
  }
  const auto missing = missing_pages(pages, found);
  if (!missing.empty()) fail_missing(missing, pages.size(), book.filename().string());
}

}  // namespace pagelark
