#pragma once
// Normalising the page tree of a work folder: only pages remain, each with a short ordered name,
// chapter folders with names whose plain order is their natural order.
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include "options/conversion_context.hpp"
#include "options/conversion_options.hpp"

namespace pagelark {

// Deletes everything that is not a page image and every folder left empty (the tree's top
// included). Fails with "No images detected." and its likely causes when nothing is left.
// Each picture among the deleted files (a picture type no decoder here reads, or image data under
// a name that is not a page type) is handed to `left_out` first, as a path relative to
// `filetree`: the user must hear of a page that will be missing.
void removeNonImages(const std::filesystem::path& filetree,
                     const std::function<void(const std::filesystem::path&)>& left_out = {});

// The line that tells the user a picture of the source was left out.
[[nodiscard]] std::string left_out_message(const std::filesystem::path& picture);

// Checks every page of `tmppath` (the page tree of a work folder made from `orgpath`): an empty
// or unreadable page deletes the work folder and fails naming the page inside the source; pages
// converted before and mostly small pages are warned about.
void detectSuboptimalProcessing(const std::filesystem::path& tmppath, const std::string& orgpath,
                                const ConversionContext& context);

struct SanitizedTree {
  std::map<std::string, std::string> chapter_names;  // new folder name -> former name
  std::filesystem::path cover;                       // first page in walk order
  // New page file name -> the page's path inside the source: messages name a page the way
  // the user knows it.
  std::map<std::string, std::string> source_names;
};

// The name of `page` (a page file of the work folder) in the source, from `source_names`; its
// own file name when it has no entry there.
[[nodiscard]] std::string source_name_of(const std::map<std::string, std::string>& source_names,
                                         const std::filesystem::path& page);

// Renames every page to prefix + "-" + running number (at least four digits) + extension and
// every chapter folder by chapter_folder_name; pages are numbered across the whole tree, each
// folder's own pages before its sub-folders.
SanitizedTree sanitizeTree(const std::filesystem::path& filetree, const ConversionOptions& options,
                           const std::string& prefix = "tav");

// The new name of a chapter folder. `is_natural_sorted`: the folder's siblings are in the same
// order naturally and by code points.
[[nodiscard]] std::string chapter_folder_name(const std::string& name,
                                              const ConversionOptions& options,
                                              bool is_natural_sorted);

// Moves every file of the tree into its top folder and removes the sub-folders.
void flattenTree(const std::filesystem::path& filetree);

// The size of a w x h image fitted inside a W x H box keeping its aspect ratio; halves round to
// the even neighbour.
[[nodiscard]] std::pair<int, int> get_contain_resolution(int width, int height,
                                                         std::pair<int, int> size);

}  // namespace pagelark
