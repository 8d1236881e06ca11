#include <algorithm>
#include <exception>
#include <vector>

#include "convert/page_tree.hpp"
#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/natural_order.hpp"
#include "core/thread_pool.hpp"
#include "image/image_size.hpp"

namespace pagelark {

namespace {

// Where a page of the work folder came from: the source path plus its place in the page tree
// (found by walking the tree, so its path starts with the tree's).
std::string source_location(const fs::path& page, const fs::path& tree,
                            const std::string& orgpath) {
  return orgpath + "/" + page.lexically_relative(tree).string();
}

// A page that, fitted to the screen, would come out less than a third of the screen's width:
// a strip meant to be scrolled, not a page.
bool is_long_strip(std::pair<int, int> size, const ProfileEntry& screen) {
  if (screen.width <= 0 || screen.height <= 0) return false;
  const auto [width, height] = size;
  return height > screen.height && static_cast<double>(height) * screen.width >
                                       3.0 * static_cast<double>(width) * screen.height;
}

void add_warning(const ConversionContext& context, const std::vector<std::string>& lines) {
  if (context.qtgui == nullptr) return;
  for (const auto& line : lines) context.qtgui->addMessage(line, "warning", false);
  context.qtgui->addMessage("", "info", false);
}

}  // namespace

void detectSuboptimalProcessing(const fs::path& tmppath, const std::string& orgpath,
                                const ConversionContext& context) {
  const ConversionOptions& options = context.options;
  const fs::path work_folder = tmppath.parent_path().parent_path();
  const auto fail = [&](const std::string& message) {
    std::error_code ec;
    fs::remove_all(work_folder, ec);
    return general_failure(message);
  };

  std::vector<fs::path> pages;
  for (auto it = fs::recursive_directory_iterator(tmppath);
       it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_regular_file()) pages.push_back(it->path());
  }
  // Deepest pages first, as a bottom-up walk visits them.
  std::stable_sort(pages.begin(), pages.end(), [](const fs::path& a, const fs::path& b) {
    return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
  });

  // The headers are read on every processor; what they show is then taken page by page in the
  // order above, so the first page that fails is the one named.
  struct Header {
    std::exception_ptr unreadable;  // the file's size could not be taken: passed on as it is
    bool empty = false;
    std::pair<int, int> size;
    std::exception_ptr corrupt;  // its header could not be read
  };
  std::vector<Header> headers(pages.size());
  {
    ThreadPool pool(ThreadPool::default_size(pages.size()));
    for (std::size_t i = 0; i < pages.size(); ++i) {
      pool.submit([&pages, &headers, i] {
        Header& header = headers[i];
        try {
          header.empty = fs::file_size(pages[i]) == 0;
        } catch (...) {
          header.unreadable = std::current_exception();
          return;
        }
        if (header.empty) return;
        try {
          header.size = image::read_image_size(pages[i]);
        } catch (...) {
          header.corrupt = std::current_exception();
        }
      });
    }
    pool.wait();
  }

  bool converted_before = false;
  int images = 0;
  int small = 0;
  std::vector<std::string> strips;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const fs::path& page = pages[i];
    if (getImageFileName(page.filename().string()).first.find("-tav") != std::string::npos) {
      converted_before = true;
    }
    const std::string location = source_location(page, tmppath, orgpath);
    const Header& header = headers[i];
    if (header.unreadable) std::rethrow_exception(header.unreadable);
    if (header.empty) throw fail("Image file " + location + " is corrupted.");
    if (header.corrupt) {
      try {
        std::rethrow_exception(header.corrupt);
      } catch (const std::exception& error) {
        throw fail("Image file " + location + " is corrupted. Error: " + error.what());
      }
    }
    const std::pair<int, int> size = header.size;
    ++images;
    if (size.first < options.profileData.width && size.second < options.profileData.height) ++small;
    if (!options.webtoon && is_long_strip(size, options.profileData)) strips.push_back(location);
  }

  if (converted_before) {
    context.print(
        "WARNING: These source files appear to have been converted already. Converting twice can "
        "reduce quality.");
    add_warning(context, {"These source files appear to have been converted already. Converting "
                          "twice can reduce quality."});
  }
  if (small > 0.25 * images && !options.upscale && !options.stretch &&
      !options.profile.starts_with("KS")) {
    context.print(
        "WARNING: More than 25% of images are smaller than target device resolution. Consider "
        "enabling stretching or upscaling to improve readability.");
    add_warning(context, {"More than 25% of images are smaller than target device resolution.",
                          "Consider enabling stretching or upscaling to improve readability."});
  }
  if (!strips.empty()) {
    natural_sort(strips);
    const std::string found =
        "Pages much taller than the screen would be shrunk to thin slivers (" +
        std::to_string(strips.size()) + (strips.size() == 1 ? " page" : " pages") +
        ", the first is " + strips.front() + ").";
    const std::string advice = "For a webtoon or another long strip, convert with --webtoon.";
    context.print("WARNING: " + found + " " + advice);
    add_warning(context, {found, advice});
  }
}

}  // namespace pagelark
