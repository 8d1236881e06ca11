/*
 * Provides two orders for file names and a folder walk that uses the second. natural_less relies
 * on Unicode collation, whose data preload_natural_order can load in the background beforehand.
 * alphanumeric_less needs no such data: it compares runs of digits by value and the rest as
 * ASCII-lower-cased bytes, and walkLevel lists each folder in that order.
 */
#include "core/natural_order.hpp"

#include <algorithm>
#include <cctype>
#include <future>
#include <mutex>

#include "core/errors.hpp"
#include "core/text.hpp"
#include "core/unicode_text.hpp"

namespace pagelark {

namespace {

bool is_digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// Compares digit runs by value: strip leading zeros, then longer is larger.
int compare_numbers(std::string_view a, std::string_view b) {
  const auto strip = [](std::string_view s) {
    while (s.size() > 1 && s.front() == '0') s.remove_prefix(1);
    return s;
  };
  // The runs stay text, so numbers of any length compare without overflow: "007" becomes "7" and
  // is less than "10" by length. One zero is kept, so "000" equals "0".
  a = strip(a);
  b = strip(b);
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

}  // namespace

// "scans/Page01.JPG" gives "Page01" and ".jpg": the folder is dropped and only the extension is
// lower-cased. A name like ".png" is all stem with an empty extension.
std::pair<std::string, std::string> getImageFileName(const std::string& imgfile) {
  const std::filesystem::path path(imgfile);
  std::string ext = ascii_lower(path.extension().string());
  std::string stem = path.filename().string();
  stem.resize(stem.size() - path.extension().string().size());
  return {stem, ext};
}

bool is_image_name(const std::string& name) {
  return is_image_extension(getImageFileName(name).second);
}

bool natural_less(std::string_view a, std::string_view b) {
  const int order = unicode::collate(a, b);
  if (order != 0) return order < 0;
  // Names that collate as equal are ordered by their bytes, so sorting gives the same result
  // whatever the input order.
  return a < b;
}

void preload_natural_order() {
  static std::once_flag once;
  // Static because the destructor of a future from std::async waits for its task; a local one
  // would make this call block until loading ends.
  static std::future<void> loading;
  std::call_once(once, [] {
    loading = std::async(std::launch::async, [] {
      // The data is shared by every collator of the process; this thread's own is made with it.
      try {
        unicode::load_collation();
      } catch (...) {
      }
    });
  });
}

void natural_sort(std::vector<std::string>& names) {
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return natural_less(a, b); });
}

// For "Page2.jpg" and "page10.jpg" the runs "page" are equal, then 2 is less than 10, so the first
// sorts first.
bool alphanumeric_less(std::string_view a_in, std::string_view b_in) {
  const std::string a = ascii_lower(a_in);
  const std::string b = ascii_lower(b_in);
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    const bool digits = is_digit(a[i]);
    if (digits != is_digit(b[j])) return digits;  // a number sorts before text
    std::size_t ei = i;
    std::size_t ej = j;
    while (ei < a.size() && is_digit(a[ei]) == digits) ++ei;
    while (ej < b.size() && is_digit(b[ej]) == digits) ++ej;
    const std::string_view ra(a.data() + i, ei - i);
    const std::string_view rb(b.data() + j, ej - j);
    const int c = digits ? compare_numbers(ra, rb) : ra.compare(rb);
    if (c != 0) return c < 0;
    i = ei;
    j = ej;
  }
  // The name with less text left sorts first. If both are used up, as with "a01" and "a1", the
  // original spelling decides, and "a01" comes first.
  if ((a.size() - i) != (b.size() - j)) return (a.size() - i) < (b.size() - j);
  return a_in < b_in;
}

void walkSort(std::vector<std::string>& dirnames, std::vector<std::string>& filenames) {
  const auto less = [](const std::string& x, const std::string& y) {
    return alphanumeric_less(x, y);
  };
  std::sort(dirnames.begin(), dirnames.end(), less);
  std::sort(filenames.begin(), filenames.end(), less);
}

std::vector<WalkEntry> walkLevel(const std::filesystem::path& some_dir, int level) {
  namespace fs = std::filesystem;
  // A trailing slash leaves an empty last component; the loop steps up until there is a name, so
  // "book/" becomes "book".
  fs::path top = some_dir;
  while (top.has_relative_path() && !top.has_filename()) top = top.parent_path();
  if (!fs::is_directory(top)) {
    throw io_failure("Not a folder: " + some_dir.string());
  }
  std::vector<WalkEntry> out;
  // The lambda receives itself as `self` in order to recurse. Each folder is recorded before its
  // subfolders, and a `level` of 0 lists the top folder alone.
  const auto visit = [&](const auto& self, const fs::path& folder, int depth) -> void {
    WalkEntry entry{folder, {}, {}};
    for (const auto& item : fs::directory_iterator(folder)) {
      const std::string name = item.path().filename().string();
      // A link to a folder is listed among the files and not entered, so links cannot lead the
      // walk in circles.
      if (item.is_directory() && !item.is_symlink()) {
        entry.dirnames.push_back(name);
      } else {
        entry.filenames.push_back(name);
      }
    }
    walkSort(entry.dirnames, entry.filenames);
    // Copied because the next line moves `entry` away, while the names are still needed for the
    // descent.
    const std::vector<std::string> subfolders = entry.dirnames;
    out.push_back(std::move(entry));
    if (depth >= level) return;
    for (const auto& name : subfolders) self(self, folder / name, depth + 1);
  };
  visit(visit, top, 0);
  return out;
}

}  // namespace pagelark
