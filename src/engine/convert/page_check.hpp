#pragma once
// The last line of defence against a book that silently lost pages: what the page stage
// produced must be in the volumes, and what a volume held must be in its book. Another program
// cleaning the temporary folder while a conversion runs is enough to lose pages otherwise.
#include <filesystem>
#include <string>
#include <vector>

namespace pagelark {

// The names of the page files below `tree`, sorted. Page names are unique across a converted
// tree, so they identify pages wherever volume splitting moves them.
[[nodiscard]] std::vector<std::string> page_names(const std::filesystem::path& tree);

// Fails with a general failure naming the first missing page unless the page trees of
// `volumes` (work folders) together hold every page of `produced`.
void check_volumes_hold_pages(const std::vector<std::string>& produced,
                              const std::vector<std::filesystem::path>& volumes);

// Fails the same way unless the packed book (an EPUB or CBZ) has an entry for every page of
// `pages`.
void check_book_holds_pages(const std::filesystem::path& book,
                            const std::vector<std::string>& pages);

}  // namespace pagelark
