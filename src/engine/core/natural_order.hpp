#pragma once
// Orderings of file names and walks over page trees.
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/image_types.hpp"

namespace pagelark {

// (name without extension, lower-cased extension with its dot).
[[nodiscard]] std::pair<std::string, std::string> getImageFileName(const std::string& imgfile);

// True when the lower-cased extension of `name` is one of IMAGE_TYPES.
[[nodiscard]] bool is_image_name(const std::string& name);

// The order a file manager shows names in: case-insensitive, numbers by value ("Page 2" before
// "Page 10"), accents after their base letter. Ties are broken by code points so the order is
// total.
[[nodiscard]] bool natural_less(std::string_view a, std::string_view b);
void natural_sort(std::vector<std::string>& names);
// Loads what natural_less needs (ICU's module and the collation data, a few milliseconds) on a
// thread of its own, once a process; the process waits for it at its end. A program calls it as
// early as it may start threads, so that the loading overlaps its own start. A failure is met
// again, and reported, by the first comparison.
void preload_natural_order();

// Sorts both lists by the alphanumeric key: lower-cased, digit runs compared as numbers.
void walkSort(std::vector<std::string>& dirnames, std::vector<std::string>& filenames);
[[nodiscard]] bool alphanumeric_less(std::string_view a, std::string_view b);

struct WalkEntry {
  std::filesystem::path folder;
  std::vector<std::string> dirnames;
  std::vector<std::string> filenames;
};

// Walks `some_dir` top-down (each folder before its sub-folders, sub-folders in walkSort order),
// descending at most `level` levels below it; both name lists are sorted by walkSort.
[[nodiscard]] std::vector<WalkEntry> walkLevel(const std::filesystem::path& some_dir,
                                               int level = 1);

}  // namespace pagelark
