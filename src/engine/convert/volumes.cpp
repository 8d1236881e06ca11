#include "convert/volumes.hpp"

#include <algorithm>
#include <set>
#include <string>

#include "convert/page_tree.hpp"
#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/natural_order.hpp"
#include "core/text.hpp"

namespace pagelark {

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t MEGABYTE = 1048576;

// Every page gets a page document in an EPUB (with its manifest and spine lines) and archive
// entries; generous, so that a volume never ends up above its limit.
constexpr std::uintmax_t EPUB_PAGE_OVERHEAD = 3072;
constexpr std::uintmax_t EPUB_BOOK_OVERHEAD = 64 * 1024;  // package, navigation, style sheet
constexpr std::uintmax_t CBZ_PAGE_OVERHEAD = 512;         // local and central ZIP headers
constexpr std::uintmax_t CBZ_BOOK_OVERHEAD = 16 * 1024;   // ComicInfo.xml at most, in practice
constexpr std::uintmax_t PDF_PAGE_OVERHEAD = 2048;        // page, image and content objects
constexpr std::uintmax_t PDF_BOOK_OVERHEAD = 16 * 1024;   // catalogue, outline, trailer

// The size a unit brings into a volume. Tall pages stored as an "above" and a "below" half
// travel together: the "above" half carries both sizes, the "below" half none.
std::uintmax_t unit_size(const fs::path& unit, std::uintmax_t per_page) {
  if (fs::is_directory(unit)) {
    std::uintmax_t pages = 0;
    for (const auto& entry : fs::recursive_directory_iterator(unit)) {
      if (entry.is_regular_file()) ++pages;
    }
    return getDirectorySize(unit) + pages * per_page;
  }
  const std::string name = unit.filename().string();
  if (contains(name, "below")) return 0;
  std::uintmax_t size = fs::file_size(unit) + per_page;
  if (contains(name, "above")) {
    std::error_code error;
    const auto partner =
        fs::file_size(unit.parent_path() / replace_all(name, "above", "below"), error);
    if (!error) size += partner + per_page;
  }
  return size;
}

void move_into(const fs::path& unit, const fs::path& tree) {
  std::error_code error;
  fs::rename(unit, tree / unit.filename(), error);
  if (error) {
    throw io_failure("Cannot move " + unit.string() + " into a new volume: " + error.message() +
                     ".");
  }
}

}  // namespace

std::uintmax_t volume_size_limit(const ConversionOptions& options) {
  if (options.targetsize) return static_cast<std::uintmax_t>(*options.targetsize) * MEGABYTE;
  return (options.webtoon ? 100 : 400) * MEGABYTE;
}

PackingOverhead packing_overhead(const ConversionOptions& options, std::uintmax_t cover_bytes) {
  if (options.format == "CBZ") return {CBZ_BOOK_OVERHEAD + cover_bytes, CBZ_PAGE_OVERHEAD};
  if (options.format == "PDF") return {PDF_BOOK_OVERHEAD + cover_bytes, PDF_PAGE_OVERHEAD};
  return {EPUB_BOOK_OVERHEAD + cover_bytes, EPUB_PAGE_OVERHEAD};
}

std::pair<fs::path, fs::path> createNewTome(const fs::path& parent, ConversionContext& context) {
  TempFolder folder = make_temp_folder("TAV-", parent);
  const fs::path root = folder.path();
  context.held_folders.push_back(std::move(folder));
  const fs::path tree = root / "OEBPS" / "Images";
  std::error_code error;
  fs::create_directories(tree, error);
  if (error) {
    throw io_failure("Cannot create the volume folder " + tree.string() + ": " + error.message() +
                     ".");
  }
  return {tree, root};
}

std::vector<fs::path> chunk_process(const fs::path& path, int mode, const fs::path& parent,
                                    ConversionContext& context, const PackingOverhead& overhead) {
  const ConversionOptions& options = context.options;
  // "Maximal size of output file": the finished file, packing included. A tiny target still
  // leaves room for pages.
  const std::uintmax_t target = volume_size_limit(options);
  const std::uintmax_t limit = target - std::min(overhead.per_volume, target / 2);
  if (options.batchsplit == 2 && mode == 2) mode = 3;
  if (options.batchsplit == 1 && mode == 2) {
    // A chapter too large for one volume is split by pages instead.
    for (const auto& entry : fs::directory_iterator(path)) {
      if (entry.is_directory() && entry.path().filename().string().rfind('.', 0) != 0 &&
          unit_size(entry.path(), overhead.per_page) > limit) {
        flattenTree(path);
        mode = 1;
        break;
      }
    }
  }

  std::vector<std::string> folders;
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(path)) {
    (entry.is_directory() ? folders : files).push_back(entry.path().filename().string());
  }
  walkSort(folders, files);

  std::vector<fs::path> volumes;
  if (mode == 1 || mode == 2) {
    fs::path current = path;
    std::uintmax_t total = 0;
    // A volume only starts once the current one holds something: a first unit larger than the
    // limit stays in the first volume instead of leaving it empty.
    bool current_has_units = false;
    for (const auto& name : mode == 1 ? files : folders) {
      const fs::path unit = path / name;
      const std::uintmax_t size = unit_size(unit, overhead.per_page);
      if (total + size > limit && current_has_units) {
        auto [tree, root] = createNewTome(parent, context);
        current = tree;
        volumes.push_back(root);
        total = size;
      } else {
        total += size;
      }
      if (current != path) move_into(unit, current);
      current_has_units = true;
    }
  } else {
    for (std::size_t i = 1; i < folders.size(); ++i) {
      auto [tree, root] = createNewTome(parent, context);
      move_into(path / folders[i], tree);
      volumes.push_back(root);
    }
  }
  return volumes;
}

std::vector<fs::path> chunk_directory(const fs::path& path, ConversionContext& context,
                                      const PackingOverhead& overhead) {
  const fs::path tree = path / "OEBPS" / "Images";
  std::set<int> depths;
  bool flatten = false;
  if (fs::is_directory(tree)) {
    for (auto it = fs::recursive_directory_iterator(tree); it != fs::recursive_directory_iterator();
         ++it) {
      if (it->is_directory()) continue;
#ifdef _WIN32
      // Deep trees risk the path length limit of the packing tools: keep pages at the top.
      if (it->path().native().size() > 220) flatten = true;
#endif
      depths.insert(it.depth() + 1);
    }
  }
  if (depths.empty()) throw user_warning("Unsupported directory structure.");
  int mode = *depths.begin();
  if (flatten || depths.size() > 1) {
    flattenTree(tree);
    mode = 1;
  }
  std::vector<fs::path> volumes = {path};
  for (auto& volume : chunk_process(tree, mode, path.parent_path(), context, overhead)) {
    volumes.push_back(std::move(volume));
  }
  return volumes;
}

}  // namespace pagelark
