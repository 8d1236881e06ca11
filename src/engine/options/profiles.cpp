/*
 * Holds the table of reading devices and answers lookups by key. Palettes and device groups are
 * function-local statics built on first use, and builtin_table() merges the groups into one
 * constant map that is read without a lock. The one entry that can change, "Custom", lives outside
 * that map behind a mutex; install_custom_profile() writes it, while Profiles() and
 * lookup_profile() add it to their answers. Both hand out copies, so a later install does not
 * alter what a caller already holds.
 */
#include "options/profiles.hpp"

#include <algorithm>
#include <mutex>

namespace pagelark {

namespace {

// Repeats a level for red, green and blue: {0, 85} becomes {0, 0, 0, 85, 85, 85}.
std::vector<int> gray_palette(const std::vector<int>& levels) {
  std::vector<int> flat;
  flat.reserve(levels.size() * 3);
  for (const int level : levels) flat.insert(flat.end(), {level, level, level});
  return flat;
}

// Step 85 gives 0, 85, 170, 255 and step 17 gives 16 levels. White is reached only when the step
// divides 255, and the step must be positive for the loop to end.
std::vector<int> evenly_spaced_levels(int step) {
  std::vector<int> levels;
  for (int level = 0; level <= 255; level += step) levels.push_back(level);
  return levels;
}

// The values follow the field order of ProfileEntry, so reordering that struct silently swaps
// width and height here. Gamma is 1.0 for the devices built this way.
ProfileEntry entry(const char* name, int width, int height, const std::vector<int>& palette) {
  return {name, width, height, palette, 1.0};
}

// The order of the appends is the order in which builtin_profile_keys() lists the devices, with
// "OTHER" last. That entry has size 0 x 0, so its dimensions cannot serve as a screen size.
const ProfileMap& builtin_table() {
  static const ProfileMap table = [] {
    ProfileMap all;
    all.append(ProfilesKindle());
    all.append(ProfilesKobo());
    all.append(ProfilesRemarkable());
    all.set("OTHER", entry("Other", 0, 0, Palette16()));
    return all;
  }();
  return table;
}

// Guards the one entry that changes at run time.
std::mutex& custom_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Hands out a reference to shared state: hold custom_mutex() for as long as the reference is used.
// Empty until the first install.
std::optional<ProfileEntry>& custom_entry() {
  static std::optional<ProfileEntry> custom;
  return custom;
}

}  // namespace

const std::vector<int>& Palette4() {
  static const std::vector<int> palette = gray_palette(evenly_spaced_levels(85));
  return palette;
}

const std::vector<int>& Palette15() {
  static const std::vector<int> palette = [] {
    std::vector<int> levels = evenly_spaced_levels(17);
    // Removing 238 from the 16 levels leaves 15, or 45 numbers once flattened.
    std::erase(levels, 238);
    return gray_palette(levels);
  }();
  return palette;
}

const std::vector<int>& Palette16() {
  static const std::vector<int> palette = gray_palette(evenly_spaced_levels(17));
  return palette;
}

// Takes the rows as they are, without going through set(): a key listed twice would stay twice,
// and find() would return the first.
ProfileMap::ProfileMap(std::initializer_list<std::pair<std::string, ProfileEntry>> rows)
    : rows_(rows) {}

bool ProfileMap::contains(std::string_view key) const { return find(key) != nullptr; }

// Scans in order and compares keys exactly, so "kv" does not find "KV". The pointer leads into the
// row vector, and a later set() that adds a row may invalidate it.
const ProfileEntry* ProfileMap::find(std::string_view key) const {
  const auto it =
      std::find_if(rows_.begin(), rows_.end(), [&](const auto& row) { return row.first == key; });
  return it == rows_.end() ? nullptr : &it->second;
}

void ProfileMap::set(const std::string& key, ProfileEntry entry) {
  const auto it =
      std::find_if(rows_.begin(), rows_.end(), [&](const auto& row) { return row.first == key; });
  if (it != rows_.end()) {
    it->second = std::move(entry);
  } else {
    rows_.emplace_back(key, std::move(entry));
  }
}

// For a key present in both maps, the entry of `other` wins but the row keeps its old position.
void ProfileMap::append(const ProfileMap& other) {
  for (const auto& [key, value] : other) set(key, value);
}

std::vector<std::string> ProfileMap::keys() const {
  std::vector<std::string> out;
  out.reserve(rows_.size());
  for (const auto& row : rows_) out.push_back(row.first);
  return out;
}

const ProfileMap& ProfilesKindleEBOK() {
  static const ProfileMap group;
  return group;
}

// Row order is what keys() returns. K1 has the 4-level palette and K2 the 15-level one; the other
// rows use 16 levels. Calling the palette functions builds the palettes on demand, so no
// initialisation order between statics matters.
const ProfileMap& ProfilesKindlePDOC() {
  static const ProfileMap group = {
      {"K1", entry("Kindle 1", 600, 670, Palette4())},
      {"K2", entry("Kindle 2", 600, 670, Palette15())},
      {"KDX", entry("Kindle DX/DXG", 824, 1000, Palette16())},
      {"K34", entry("Kindle Keyboard/Touch", 600, 800, Palette16())},
      {"K57", entry("Kindle 5/7", 600, 800, Palette16())},
      {"KPW", entry("Kindle Paperwhite 1/2", 758, 1024, Palette16())},
      {"KV", entry("Kindle Voyage", 1072, 1448, Palette16())},
      {"KPW34", entry("Kindle Paperwhite 3/4/Oasis", 1072, 1448, Palette16())},
      {"K810", entry("Kindle 8/10", 600, 800, Palette16())},
      {"KO", entry("Kindle Oasis 2/3", 1264, 1680, Palette16())},
      {"K11", entry("Kindle 11", 1072, 1448, Palette16())},
      {"KPW5", entry("Kindle Paperwhite 5/Signature Edition", 1236, 1648, Palette16())},
      {"KPW6", entry("Kindle Paperwhite 6", 1272, 1696, Palette16())},
      {"KS1860", entry("Kindle 1860", 1860, 1920, Palette16())},
      {"KS1920", entry("Kindle 1920", 1920, 1920, Palette16())},
      {"KS1240", entry("Kindle 1240", 1240, 1860, Palette16())},
      {"KS1324", entry("Kindle 1324", 1324, 1986, Palette16())},
      {"KS", entry("Kindle Scribe 1/2", 1860, 2480, Palette16())},
      {"KCS", entry("Kindle Colorsoft", 1272, 1696, Palette16())},
      {"KS3", entry("Kindle Scribe 3", 1986, 2648, Palette16())},
      {"KSCS", entry("Kindle Scribe Colorsoft", 1986, 2648, Palette16())},
  };
  return group;
}

const ProfileMap& ProfilesKindle() {
  static const ProfileMap group = [] {
    ProfileMap all;
    all.append(ProfilesKindleEBOK());
    all.append(ProfilesKindlePDOC());
    return all;
  }();
  return group;
}

const ProfileMap& ProfilesKobo() {
  static const ProfileMap group = {
      {"KoMT", entry("Kobo Mini/Touch", 600, 800, Palette16())},
      {"KoG", entry("Kobo Glo", 768, 1024, Palette16())},
      {"KoGHD", entry("Kobo Glo HD", 1072, 1448, Palette16())},
      {"KoA", entry("Kobo Aura", 758, 1024, Palette16())},
      {"KoAHD", entry("Kobo Aura HD", 1080, 1440, Palette16())},
      {"KoAH2O", entry("Kobo Aura H2O", 1080, 1430, Palette16())},
      {"KoAO", entry("Kobo Aura ONE", 1404, 1872, Palette16())},
      {"KoN", entry("Kobo Nia", 758, 1024, Palette16())},
      {"KoC", entry("Kobo Clara HD/Kobo Clara 2E", 1072, 1448, Palette16())},
      {"KoCC", entry("Kobo Clara Colour", 1072, 1448, Palette16())},
      {"KoL", entry("Kobo Libra H2O/Kobo Libra 2", 1264, 1680, Palette16())},
      {"KoLC", entry("Kobo Libra Colour", 1264, 1680, Palette16())},
      {"KoF", entry("Kobo Forma", 1440, 1920, Palette16())},
      {"KoS", entry("Kobo Sage", 1440, 1920, Palette16())},
      {"KoE", entry("Kobo Elipsa", 1404, 1872, Palette16())},
  };
  return group;
}

const ProfileMap& ProfilesRemarkable() {
  static const ProfileMap group = {
      {"Rmk1", entry("reMarkable 1", 1404, 1872, Palette16())},
      {"Rmk2", entry("reMarkable 2", 1404, 1872, Palette16())},
      {"RmkPP", entry("reMarkable Paper Pro", 1620, 2160, Palette16())},
      {"RmkPPMove", entry("reMarkable Paper Pro Move", 954, 1696, Palette16())},
  };
  return group;
}

ProfileMap Profiles() {
  // The constant table is copied before the lock is taken, which keeps the locked part short.
  // "Custom" goes into this local copy, at its end, and the shared table stays unchanged.
  ProfileMap table = builtin_table();
  const std::scoped_lock lock(custom_mutex());
  if (custom_entry()) table.set("Custom", *custom_entry());
  return table;
}

// An unknown key and "Custom" before its first install both give an empty result.
std::optional<ProfileEntry> lookup_profile(std::string_view key) {
  if (key == "Custom") {
    const std::scoped_lock lock(custom_mutex());
    // The return value is copied before the lock is released, so an install on another thread
    // cannot change it halfway through.
    return custom_entry();
  }
  if (const ProfileEntry* found = builtin_table().find(key)) return *found;
  return std::nullopt;
}

void install_custom_profile(const ProfileEntry& entry) {
  const std::scoped_lock lock(custom_mutex());
  custom_entry() = entry;
}

// Needs no lock, since the custom entry is not part of this table.
std::vector<std::string> builtin_profile_keys() { return builtin_table().keys(); }

}  // namespace pagelark
