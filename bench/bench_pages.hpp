#pragma once
// The pages the benchmarks work on: every image of the shared corpus, or generated pages when
// the corpus is absent.
#include <filesystem>
#include <string>
#include <vector>

namespace pagelark::bench {

struct PageSet {
  std::vector<std::filesystem::path> files;
  std::string origin;  // "corpus" or "generated"
};

// The corpus pages below PAGELARK_SHARED_DIR/corpus/pages; generated pages (written into
// `scratch`) when there are none.
[[nodiscard]] PageSet load_pages(const std::filesystem::path& scratch);

}  // namespace pagelark::bench
