#pragma once
// The table of target reading devices.
//
// Each entry gives the portrait screen size pages are fitted to, the gray palette black-and-white
// pages are quantised to, and the gamma used when gamma is automatic. The table is constant
// except for the "Custom" entry that option checking installs for custom screen sizes.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pagelark {

struct ProfileEntry {
  std::string name;          // display name, e.g. "Kindle Voyage"
  int width = 0;             // screen width in pixels
  int height = 0;            // screen height in pixels
  std::vector<int> palette;  // flat R, G, B triples of ascending neutral grays
  double gamma = 1.0;

  bool operator==(const ProfileEntry&) const = default;
};

// Gray palettes, stored flat as R, G, B, R, G, B, ...
[[nodiscard]] const std::vector<int>& Palette4();   // 0, 85, 170, 255
[[nodiscard]] const std::vector<int>& Palette15();  // 0, 17, ..., 221, 255 (no 238)
[[nodiscard]] const std::vector<int>& Palette16();  // 0, 17, ..., 255

// A map from profile key to entry that keeps insertion order.
class ProfileMap {
 public:
  ProfileMap() = default;
  ProfileMap(std::initializer_list<std::pair<std::string, ProfileEntry>> rows);

  [[nodiscard]] bool contains(std::string_view key) const;
  [[nodiscard]] const ProfileEntry* find(std::string_view key) const;
  // Adds the entry, or replaces the entry of an existing key in place.
  void set(const std::string& key, ProfileEntry entry);
  void append(const ProfileMap& other);

  [[nodiscard]] std::vector<std::string> keys() const;
  [[nodiscard]] std::size_t size() const { return rows_.size(); }
  [[nodiscard]] bool empty() const { return rows_.empty(); }
  [[nodiscard]] auto begin() const { return rows_.begin(); }
  [[nodiscard]] auto end() const { return rows_.end(); }

 private:
  std::vector<std::pair<std::string, ProfileEntry>> rows_;
};

// The groups of the table.
[[nodiscard]] const ProfileMap& ProfilesKindleEBOK();  // empty
[[nodiscard]] const ProfileMap& ProfilesKindlePDOC();  // every Kindle device
[[nodiscard]] const ProfileMap& ProfilesKindle();      // EBOK followed by PDOC
[[nodiscard]] const ProfileMap& ProfilesKobo();
[[nodiscard]] const ProfileMap& ProfilesRemarkable();

// The whole process-wide table: Kindle, Kobo, reMarkable, "OTHER", and "Custom" once installed.
// Returns a snapshot; safe to call from any thread.
[[nodiscard]] ProfileMap Profiles();

// The entry for `key` in the process-wide table, or nothing for an unknown key.
[[nodiscard]] std::optional<ProfileEntry> lookup_profile(std::string_view key);

// Stores `entry` under the key "Custom", replacing any earlier custom entry. It belongs to none
// of the groups.
void install_custom_profile(const ProfileEntry& entry);

// The keys the command-line help lists: the constant table without "Custom".
[[nodiscard]] std::vector<std::string> builtin_profile_keys();

}  // namespace pagelark
