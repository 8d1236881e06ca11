/*
 * Checks the table of device profiles: its keys and their order, how vendor groups divide it, the
 * data of sample entries and the gray palettes. The last test runs options with custom dimensions
 * through checkOptions and looks up the "Custom" entry that this leaves in the table. That table
 * is shared by the whole process and the entry outlives the test, so checks on the full key list
 * must hold with or without it.
 */
#include "options/profiles.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "options/check_options.hpp"
#include "options/option_table.hpp"

namespace pagelark {
namespace {

using ::testing::ElementsAreArray;

// The order matters: 21 Kindle keys, 15 Kobo, 4 reMarkable, then OTHER, 41 in all. The tests
// compare position by position.
const std::vector<std::string> EXPECTED_KEYS = {
    "K1",   "K2",   "KDX",   "K34",       "K57",    "KPW",    "KV",     "KPW34",  "K810",
    "KO",   "K11",  "KPW5",  "KPW6",      "KS1860", "KS1920", "KS1240", "KS1324", "KS",
    "KCS",  "KS3",  "KSCS",  "KoMT",      "KoG",    "KoGHD",  "KoA",    "KoAHD",  "KoAH2O",
    "KoAO", "KoN",  "KoC",   "KoCC",      "KoL",    "KoLC",   "KoF",    "KoS",    "KoE",
    "Rmk1", "Rmk2", "RmkPP", "RmkPPMove", "OTHER"};

// Reduces a palette of red, green, blue triples to one gray level per color, and reports a failure
// for any triple whose three parts differ.
std::vector<int> levels(const std::vector<int>& palette) {
  std::vector<int> out;
  // Written as i + 2 < size because size() - 2 would wrap around for an empty palette. An
  // incomplete triple at the end is left out.
  for (std::size_t i = 0; i + 2 < palette.size(); i += 3) {
    EXPECT_EQ(palette[i], palette[i + 1]);
    EXPECT_EQ(palette[i], palette[i + 2]);
    out.push_back(palette[i]);
  }
  return out;
}

TEST(Profiles, KeysComeInTableOrderAndGroupsPartitionThem) {
  EXPECT_THAT(builtin_profile_keys(), ElementsAreArray(EXPECTED_KEYS));
  const auto all = Profiles().keys();
  // Must stop the test when the list is too short: std::equal below takes no end for its second
  // range and would read past it. A longer list is fine, as "Custom" may follow the built-in keys.
  ASSERT_GE(all.size(), EXPECTED_KEYS.size());
  EXPECT_TRUE(std::equal(EXPECTED_KEYS.begin(), EXPECTED_KEYS.end(), all.begin()));

  EXPECT_TRUE(ProfilesKindleEBOK().empty());
  EXPECT_EQ(ProfilesKindlePDOC().size(), 21U);
  EXPECT_EQ(ProfilesKindle().keys(), ProfilesKindlePDOC().keys());
  EXPECT_EQ(ProfilesKobo().size(), 15U);
  EXPECT_EQ(ProfilesRemarkable().size(), 4U);

  // Joining the groups must give the expected list exactly, which shows at once that no key is
  // missing, in two groups or out of order.
  std::vector<std::string> joined = ProfilesKindle().keys();
  for (const auto* group : {&ProfilesKobo(), &ProfilesRemarkable()}) {
    const auto keys = group->keys();
    joined.insert(joined.end(), keys.begin(), keys.end());
  }
  // OTHER belongs to no vendor group, so it is added by hand.
  joined.emplace_back("OTHER");
  EXPECT_EQ(joined, EXPECTED_KEYS);
}

TEST(Profiles, EntriesCarryTheirDeviceData) {
  struct Case {
    const char* key;
    const char* name;
    int width;
    int height;
    const std::vector<int>* palette;
  };
  const Case cases[] = {
      {"K1", "Kindle 1", 600, 670, &Palette4()},
      {"K2", "Kindle 2", 600, 670, &Palette15()},
      {"KDX", "Kindle DX/DXG", 824, 1000, &Palette16()},
      {"KV", "Kindle Voyage", 1072, 1448, &Palette16()},
      {"KPW5", "Kindle Paperwhite 5/Signature Edition", 1236, 1648, &Palette16()},
      {"KS", "Kindle Scribe 1/2", 1860, 2480, &Palette16()},
      {"KSCS", "Kindle Scribe Colorsoft", 1986, 2648, &Palette16()},
      {"KoAH2O", "Kobo Aura H2O", 1080, 1430, &Palette16()},
      {"KoE", "Kobo Elipsa", 1404, 1872, &Palette16()},
      {"RmkPPMove", "reMarkable Paper Pro Move", 954, 1696, &Palette16()},
      {"OTHER", "Other", 0, 0, &Palette16()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const auto entry = lookup_profile(c.key);
    // Stops the test before an empty optional is dereferenced.
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->name, c.name);
    EXPECT_EQ(entry->width, c.width);
    EXPECT_EQ(entry->height, c.height);
    EXPECT_EQ(entry->palette, *c.palette);
    EXPECT_DOUBLE_EQ(entry->gamma, 1.0);
  }
  // Keys match by exact case: "KV" exists, "kv" does not.
  EXPECT_FALSE(lookup_profile("kv").has_value());
  EXPECT_FALSE(lookup_profile("").has_value());
}

TEST(Profiles, PalettesAreAscendingNeutralGrays) {
  EXPECT_THAT(levels(Palette4()), ElementsAreArray({0, 85, 170, 255}));
  const auto p15 = levels(Palette15());
  EXPECT_EQ(p15.size(), 15U);
  // The 15 levels are the 16 even steps of 17 without 238, which is 14 x 17. Index 13 is therefore
  // still 221, and the next level is already 255.
  EXPECT_EQ(std::count(p15.begin(), p15.end(), 238), 0);
  EXPECT_EQ(p15.back(), 255);
  EXPECT_EQ(p15[13], 221);
  const auto p16 = levels(Palette16());
  ASSERT_EQ(p16.size(), 16U);
  for (std::size_t i = 0; i < p16.size(); ++i) EXPECT_EQ(p16[i], static_cast<int>(i) * 17);
}

// Passes default options with the given base profile and size through checkOptions. A dimension of
// 0 means not given. Besides returning the checked options, the call changes the shared profile
// table.
ConversionOptions custom(const char* profile, int width, int height) {
  ConversionOptions o = default_options();
  o.profile = profile;
  o.format = "EPUB";
  o.customwidth = width;
  o.customheight = height;
  return checkOptions(o);
}

TEST(Profiles, CustomEntryKeepsUnsetDimensionAndAlwaysUsesPalette16) {
  struct Case {
    const char* base;
    int width;
    int height;
    int expected_width;
    int expected_height;
  };
  // KV is 1072 x 1448, so a width of 800 alone gives 800 x 1448. K1 and K2 are included because
  // their own palettes have 4 and 15 levels, yet the custom entry must have 16.
  const Case cases[] = {
      {"KV", 800, 0, 800, 1448}, {"KV", 0, 900, 1072, 900},       {"K1", 640, 0, 640, 670},
      {"K2", 0, 700, 600, 700},  {"KoC", 1000, 1400, 1000, 1400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    const auto o = custom(c.base, c.width, c.height);
    EXPECT_EQ(o.profile, "Custom");
    const auto entry = lookup_profile("Custom");
    ASSERT_TRUE(entry.has_value());
    // The entry in the table and the copy in the returned options must agree.
    EXPECT_EQ(*entry, o.profileData);
    EXPECT_EQ(entry->name, "Custom");
    EXPECT_EQ(entry->width, c.expected_width);
    EXPECT_EQ(entry->height, c.expected_height);
    EXPECT_EQ(entry->palette, Palette16());
    EXPECT_EQ(Profiles().keys().back(), "Custom");
    // A custom profile stays out of the Kindle groups even when its base is a Kindle.
    EXPECT_FALSE(ProfilesKindle().contains("Custom"));
    EXPECT_FALSE(ProfilesKindlePDOC().contains("Custom"));
  }
  // One "Custom" entry, replaced by each custom conversion.
  const auto keys = Profiles().keys();
  // Five conversions have run by now, so an entry added each time would be counted five times.
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "Custom"), 1);
}

}  // namespace
}  // namespace pagelark
