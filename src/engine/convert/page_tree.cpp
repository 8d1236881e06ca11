/*
 * Turns an unpacked source into a tree that holds only page images under short, ordered, unique
 * names. Deleting what is not a page comes first, because the renaming gives a page number to each
 * file it meets. Renaming then walks the tree recursively with one running counter and records how
 * the new names map back to the source, which messages later look up. Flattening relies on those
 * unique names, since it puts the files of all folders side by side.
 */
#include "convert/page_tree.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <set>
#include <span>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/natural_order.hpp"
#include "core/slug.hpp"
#include "image/codecs.hpp"
#include "image/resample.hpp"

namespace pagelark {

namespace {

// The cast matters for bytes above 127, such as those of UTF-8 names: passing a negative char to
// isdigit is undefined.
bool is_digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// Four digits are a minimum, not a limit: 7 gives "-0007" and 12345 keeps its five digits. The
// buffer has room for any 32-bit number.
std::string page_name(const std::string& prefix, int number, const std::string& ext) {
  std::array<char, 16> digits{};
  std::snprintf(digits.data(), digits.size(), "%04d", number);
  return prefix + "-" + digits.data() + ext;
}

// Puts "0000" before the first two numbers, then trims every number's leading zeros down to
// four digits, so that plain order of such names follows their numbers.
std::string pad_numbers(const std::string& name) {
  std::string out;
  int padded = 0;
  std::size_t i = 0;
  while (i < name.size()) {
    if (!is_digit(name[i])) {
      out += name[i++];
      continue;
    }
    std::size_t end = i;
    while (end < name.size() && is_digit(name[end])) ++end;
    std::string run = name.substr(i, end - i);
    // Only the first two numbers gain zeros: "v2 c13 p7" becomes "v0002 c0013 p7".
    if (padded < 2) {
      run = "0000" + run;
      ++padded;
    }
    // Trimming stops at four digits or at the first non-zero one: "000013" becomes "0013", while
    // "000012345" becomes "12345", so no significant digit is lost.
    std::size_t zeros = 0;
    while (run.size() - zeros > 4 && run[zeros] == '0') ++zeros;
    out += run.substr(zeros);
    i = end;
  }
  return out;
}

// Strips dots from both ends only, so "1.5" keeps its dot. A name of nothing but dots comes back
// empty, which chapter_folder_name replaces.
std::string trim_dots(std::string text) {
  const auto first = text.find_first_not_of('.');
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of('.');
  return text.substr(first, last - first + 1);
}

// Compares byte by byte through tolower. The renaming uses it to recognise a folder whose new name
// differs from the old one in case alone.
bool equal_ignoring_case(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// State shared by the whole recursive walk. The counter is never reset between folders, which is
// what makes page names unique across the tree. `options` and `prefix` are references and must
// outlive the object.
struct Renamer {
  const ConversionOptions& options;
  const std::string& prefix;
  int next_page = 1;
  SanitizedTree result;

  // `source_folder`: the folder's path inside the source, "" or ending in "/".
  void rename_pages(const fs::path& folder, const std::string& source_folder = {}) {
    // The names are collected before anything is renamed, because changing a folder while
    // iterating over it may show entries twice or not at all.
    std::vector<std::string> files;
    std::vector<std::string> folders;
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      (entry.is_directory() && !entry.is_symlink() ? folders : files).push_back(name);
    }
    natural_sort(files);

    // A page may already carry the name another page is about to get, and a plain rename would
    // overwrite it: then every page goes through a temporary name first.
    std::vector<std::pair<fs::path, fs::path>> moves;
    const std::set<std::string> taken(files.begin(), files.end());
    bool clash = false;
    for (const auto& name : files) {
      const fs::path target =
          folder / page_name(prefix, next_page++, getImageFileName(name).second);
      // Only the first page of the whole walk finds this empty, so later folders leave the cover
      // alone.
      if (result.cover.empty()) result.cover = target;
      result.source_names[target.filename().string()] = source_folder + name;
      // A page that already has its target name stays put, but it has used up its number all the
      // same.
      if (folder / name != target) {
        moves.emplace_back(folder / name, target);
        const std::string target_name = target.filename().string();
        clash = clash || taken.contains(target_name) ||
                std::find(folders.begin(), folders.end(), target_name) != folders.end();
      }
    }
    // Example with prefix "tav": "a.jpg" and "tav-0001.jpg" are to become "tav-0001.jpg" and
    // "tav-0002.jpg". Moving the first directly would overwrite the second, so both are staged
    // before either gets its final name.
    if (clash) {
      for (std::size_t i = 0; i < moves.size(); ++i) {
        const fs::path staged = folder / (".pagelark-rename-" + std::to_string(i));
        fs::rename(moves[i].first, staged);
        // The final loop must start from the staged path, as the original one no longer exists.
        moves[i].first = staged;
      }
    }
    for (const auto& [from, target] : moves) fs::rename(from, target);

    std::vector<std::string> plain = folders;
    std::sort(plain.begin(), plain.end());
    natural_sort(folders);
    // Folders "ch 2" and "ch 10" sort the other way round by code points, so the two lists differ
    // and the names get padded numbers.
    const bool is_natural_sorted = plain == folders;
    for (const auto& old_name : folders) {
      std::string new_name = chapter_folder_name(old_name, options, is_natural_sorted);
      // Siblings may end up with the same new name; each "A" added moves on to a free one. The
      // comparison without case covers file systems that ignore it, where exists() would find the
      // folder itself and add a needless "A".
      while (fs::exists(folder / new_name) && new_name != old_name &&
             !equal_ignoring_case(new_name, old_name)) {
        new_name += "A";
      }
      result.chapter_names[new_name] = old_name;
      if (new_name != old_name) fs::rename(folder / old_name, folder / new_name);
      // The walk goes on under the new name, because the old path may be gone, while
      // `source_folder` keeps the old name for messages.
      rename_pages(folder / new_name, source_folder + old_name + "/");
    }
  }
};

// Picture types people put into comic archives that no decoder here reads.
constexpr std::array<std::string_view, 11> OTHER_PICTURE_TYPES = {
    ".bmp", ".tif", ".tiff", ".heic", ".heif", ".jfif", ".jpe", ".psd", ".tga", ".pcx", ".svg"};

// Whether a file that is about to be dropped is a picture a reader would expect as a page.
bool is_picture(const fs::path& file) {
  const std::string extension = getImageFileName(file.filename().string()).second;
  if (std::find(OTHER_PICTURE_TYPES.begin(), OTHER_PICTURE_TYPES.end(), extension) !=
      OTHER_PICTURE_TYPES.end()) {
    return true;
  }
  // Image data under another name, such as "page01.jpg.part" or a name without extension.
  std::array<std::uint8_t, 16> head{};
  std::ifstream in(file, std::ios::binary);
  in.read(reinterpret_cast<char*>(head.data()), head.size());
  // A file shorter than the buffer, or one that cannot be opened, gives fewer bytes; only those
  // actually read are examined.
  const auto got = static_cast<std::size_t>(in.gcount());
  return image::sniff_format(std::span(head.data(), got)) != image::ImageFormat::Unknown;
}

}  // namespace

std::string left_out_message(const fs::path& picture) {
  return picture.generic_string() +
         " is left out: it is not a page image that can be read (PNG, JPEG, GIF, WebP, JPEG "
         "2000, AVIF or JPEG XL with a matching extension).";
}

void removeNonImages(const fs::path& filetree,
                     const std::function<void(const fs::path&)>& left_out) {
  dot_clean(filetree);
  std::vector<fs::path> folders;
  for (auto it = fs::recursive_directory_iterator(filetree);
       it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_directory() && !it->is_symlink()) {
      // Folders are only noted here and removed after the walk, so that the iterator never loses
      // the folder it is in.
      folders.push_back(it->path());
    } else if (!is_image_name(it->path().filename().string()) || it->is_symlink()) {
      // The file's first bytes may be needed to tell whether it is a picture, so this must happen
      // before the removal. Symbolic links are removed without a report.
      if (left_out && !it->is_symlink() && is_picture(it->path())) {
        left_out(fs::relative(it->path(), filetree));
      }
      fs::remove(it->path());
    }
  }
  // Deepest folders first, so that a parent is empty once its children are gone.
  folders.push_back(filetree);
  // The number of path components serves as the depth.
  std::sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) {
    return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
  });
  for (const auto& folder : folders) {
    if (fs::is_empty(folder)) fs::remove(folder);
  }
  // The top folder was itself in the list, so it is gone if no page was left. An empty parent is
  // therefore the sign that nothing remained.
  const fs::path container = filetree.parent_path();
  if (fs::exists(container) && fs::is_empty(container)) {
    throw general_failure(
        "No images detected.\n\nPossible causes:\n\n"
        "1) Unsupported page image such as .heic. Save it as PNG or JPG first.\n"
        "2) An archive inside another archive. Extract it first, or use Join selected chapters.");
  }
}

std::string source_name_of(const std::map<std::string, std::string>& source_names,
                           const fs::path& page) {
  const auto known = source_names.find(page.filename().string());
  return known != source_names.end() ? known->second : page.filename().string();
}

SanitizedTree sanitizeTree(const fs::path& filetree, const ConversionOptions& options,
                           const std::string& prefix) {
  Renamer renamer{options, prefix, 1, {}};
  renamer.rename_pages(filetree);
  return std::move(renamer.result);
}

// CBZ keeps the original wording and at most pads its numbers: "Chapter 10" becomes "Chapter 0010"
// when the siblings are out of order. Other formats are slugged first and padded afterwards.
std::string chapter_folder_name(const std::string& name, const ConversionOptions& options,
                                bool is_natural_sorted) {
  const bool cbz = options.format == "CBZ";
  if (cbz && is_natural_sorted) return name;
  std::string out = cbz ? name : trim_dots(slugify(name));
  if (!is_natural_sorted) out = pad_numbers(out);
  // A name made only of symbols slugs to nothing; a folder still needs a name.
  if (out.empty()) out = "chapter";
  return out;
}

// Files already at the top stay where they are. Paths are gathered before the first move, so the
// walk does not see its own changes.
void flattenTree(const fs::path& filetree) {
  std::vector<fs::path> files;
  std::vector<fs::path> folders;
  for (auto it = fs::recursive_directory_iterator(filetree);
       it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_directory() && !it->is_symlink()) {
      folders.push_back(it->path());
    } else if (it.depth() > 0) {
      files.push_back(it->path());
    }
  }
  for (const auto& file : files) {
    const fs::path target = filetree / file.filename();
    // A rename can silently replace an existing file, so a duplicate name must stop the work
    // before a page is lost.
    if (fs::exists(target)) {
      throw general_failure("Two pages are named " + file.filename().string() +
                            "; cannot put them in one folder.");
    }
    fs::rename(file, target);
  }
  // Parents were listed before their children; removing a child that went with its parent is not
  // an error.
  for (const auto& folder : folders) fs::remove_all(folder);
}

std::pair<int, int> get_contain_resolution(int width, int height, std::pair<int, int> size) {
  // The same rule as the resize that fits the page, so the two always agree.
  return image::contain_size(width, height, size.first, size.second);
}

}  // namespace pagelark
