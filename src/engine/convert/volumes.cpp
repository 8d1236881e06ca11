#include "convert/volumes.hpp"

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

// The size a unit brings into a volume. Tall pages stored as an "above" and a "below" half
// travel together: the "above" half carries both sizes, the "below" half none.
std::uintmax_t unit_size(const fs::path& unit) {
  if (fs::is_directory(unit)) return getDirectorySize(unit);
  const std::string name = unit.filename().string();
  if (contains(name, "below")) return 0;
  std::uintmax_t size = fs::file_size(unit);
  if (contains(name, "above")) {
    std::error_code error;
    const auto partner =
        fs::file_size(unit.parent_path() / replace_all(name, "above", "below"), error);
    if (!error) size += partner;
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
                                    ConversionContext& context) {
  const ConversionOptions& options = context.options;
  const std::uintmax_t limit = volume_size_limit(options);
  if (options.batchsplit == 2 && mode == 2) mode = 3;
  if (options.batchsplit == 1 && mode == 2) {
    // A chapter too large for one volume is split by pages instead.
    for (const auto& entry : fs::directory_iterator(path)) {
      if (entry.is_directory() && entry.path().filename().string().rfind('.', 0) != 0 &&
          getDirectorySize(entry.path()) > limit) {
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
      const std::uintmax_t size = unit_size(unit);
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

std::vector<fs::path> chunk_directory(const fs::path& path, ConversionContext& context) {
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
  for (auto& volume : chunk_process(tree, mode, path.parent_path(), context)) {
    volumes.push_back(std::move(volume));
  }
  return volumes;
}

}  // namespace pagelark
