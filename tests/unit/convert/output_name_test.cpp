/*
 * Checks the path getOutputFilename picks for a converted book from the options, the source path,
 * an optional wanted name, an extension and a suffix. The tests work with real files in a
 * temporary folder of their own, because the answer depends on what is already on disk.
 * options_for supplies the settings, and one source is tried with several profiles and formats to
 * show where the names part ways.
 */
#include "convert/output_name.hpp"

#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "options/option_table.hpp"
#include "support/temp_dir.hpp"

namespace pagelark {
namespace {

namespace fs = std::filesystem;

ConversionOptions options_for(const char* profile, const char* format, bool no_kepub = false) {
  ConversionOptions o = default_options();
  o.profile = profile;
  o.format = format;
  o.noKepub = no_kepub;
  return o;
}

TEST(OutputFilename, BesideTheSource) {
  testing::TempDir dir;
  const std::string folder = (dir.path() / "Book").string();
  fs::create_directories(folder);
  const std::string file = dir.write("My Comic #1 (2020).cbz", "z").string();
  const auto kv = options_for("KV", "EPUB");
  const auto koc = options_for("KoC", "EPUB");
  const auto koc_plain = options_for("KoC", "EPUB", true);
  const auto cbz = options_for("KV", "CBZ");

  // A folder source lends its own name to the output, which lands beside the folder and not inside
  // it.
  EXPECT_EQ(getOutputFilename(kv, folder, std::nullopt, ".epub", ""), folder + ".epub");
  // A trailing slash must not lead to an empty base name, so both spellings give the same file.
  EXPECT_EQ(getOutputFilename(kv, folder + "/", std::nullopt, ".epub", ""), folder + ".epub");
  EXPECT_EQ(getOutputFilename(cbz, folder, std::nullopt, ".cbz", " 3"), folder + " 3.cbz");
  EXPECT_EQ(getOutputFilename(kv, file, std::nullopt, ".epub", ""),
            (dir.path() / "My Comic #1 (2020).epub").string());
  // For KoC the base name is rewritten: a run such as " #" or " (" becomes a single underscore, so
  // "My Comic #1 (2020)" turns into "My_Comic_1_2020_".
  EXPECT_EQ(getOutputFilename(koc, file, std::nullopt, ".epub", ""),
            (dir.path() / "My_Comic_1_2020_.kepub.epub").string());
  // noKepub takes away ".kepub" but not the rewriting. The suffix is added after it, so the space
  // in " 2" survives.
  EXPECT_EQ(getOutputFilename(koc_plain, file, std::nullopt, ".epub", " 2"),
            (dir.path() / "My_Comic_1_2020_ 2.epub").string());
}

TEST(OutputFilename, NeverOverwrites) {
  testing::TempDir dir;
  const std::string folder = (dir.path() / "Book").string();
  fs::create_directories(folder);
  const auto kv = options_for("KV", "EPUB");
  dir.write("Book.epub", "old");
  // The counter starts at 0 and moves on to the first free name, here past Book.epub and then past
  // Book_tav0.epub.
  EXPECT_EQ(getOutputFilename(kv, folder, std::nullopt, ".epub", ""), folder + "_tav0.epub");
  dir.write("Book_tav0.epub", "old");
  EXPECT_EQ(getOutputFilename(kv, folder, std::nullopt, ".epub", ""), folder + "_tav1.epub");

  // The KEPUB base keeps ".kepub": the counter lands between the two.
  const auto koc = options_for("KoC", "EPUB");
  dir.write("Book.kepub.epub", "old");
  EXPECT_EQ(getOutputFilename(koc, folder, std::nullopt, ".epub", ""),
            folder + ".kepub_tav0.kepub.epub");
}

TEST(OutputFilename, MobiConversionsKeepTheExistingMobi) {
  testing::TempDir dir;
  const std::string file = dir.write("Vol.cbz", "z").string();
  const auto mobi = options_for("KV", "MOBI");
  dir.write("Vol.mobi", "old");
  // The extension asked for is .epub, yet with MOBI as the format an existing .mobi with the same
  // base also makes the name taken.
  EXPECT_EQ(getOutputFilename(mobi, file, std::nullopt, ".epub", ""),
            (dir.path() / "Vol_tav0.epub").string());
  dir.write("Vol_tav0.mobi", "old");
  dir.write("Vol_tav1.epub", "old");
  // Either extension blocks a number: 0 is taken by the .mobi and 1 by the .epub, which leaves 2.
  EXPECT_EQ(getOutputFilename(mobi, file, std::nullopt, ".epub", ""),
            (dir.path() / "Vol_tav2.epub").string());
}

TEST(OutputFilename, WantedNameAsFileOrFolder) {
  testing::TempDir dir;
  const std::string file = dir.write("src/Vol 1.cbz", "z").string();
  const auto kv = options_for("KV", "EPUB");
  const auto mobi = options_for("KV", "MOBI");
  const auto koc = options_for("KoC", "EPUB");
  const fs::path out = dir.path() / "out";

  EXPECT_EQ(getOutputFilename(kv, file, (out / "x.epub").string(), ".epub", ""),
            (out / "x.epub").string());
  // A wanted .mobi name is accepted as a file name, but the result carries the extension passed
  // in.
  EXPECT_EQ(getOutputFilename(mobi, file, (out / "x.mobi").string(), ".epub", ""),
            (out / "x.epub").string());
  // Choosing a file name creates no folder, even when the parent is missing.
  EXPECT_FALSE(fs::exists(out));

  // Without the output extension the wanted name is a folder: it is created, and the source's base
  // name plus the suffix goes inside.
  EXPECT_EQ(getOutputFilename(kv, file, out.string(), ".epub", " 2"),
            (out / "Vol 1 2.epub").string());
  EXPECT_TRUE(fs::is_directory(out));

  // "x.epub" is not ".kepub.epub": on a Kobo it names a folder.
  EXPECT_EQ(getOutputFilename(koc, file, (out / "x.epub").string(), ".epub", ""),
            (out / "x.epub" / "Vol 1.kepub.epub").string());
  EXPECT_TRUE(fs::is_directory(out / "x.epub"));

  // A wanted folder needs an existing parent. "out" could be created above, but here "no/such" is
  // absent too.
  EXPECT_THROW(
      (void)getOutputFilename(kv, file, (dir.path() / "no/such/folder").string(), ".epub", ""),
      Failure);

  // A relative wanted name is made absolute.
  const auto relative = getOutputFilename(kv, file, std::string("rel.epub"), ".epub", "");
  EXPECT_TRUE(fs::path(relative).is_absolute());
}

}  // namespace
}  // namespace pagelark
