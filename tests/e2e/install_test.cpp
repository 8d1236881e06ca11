// `cmake --install` into a staging folder, and the installed programs and documents at work.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "core/subprocess.hpp"
#include "image/image.hpp"
#include "options/option_table.hpp"
#include "support/archive_fixtures.hpp"
#include "support/image_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace pagelark {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Where the dynamic loader finds `library` for `program`, as ldd reports it.
fs::path loaded_from(const fs::path& program, const std::string& library) {
  const auto ldd = subprocess_run({"ldd", program.string()});
  EXPECT_EQ(ldd.returncode, 0) << ldd.output;
  for (const auto& line : testing::lines_of(ldd.output)) {
    const auto arrow = line.find(library + " => ");
    if (arrow == std::string::npos) continue;
    const auto start = arrow + library.size() + 4;
    return fs::weakly_canonical(line.substr(start, line.find(" (", start) - start));
  }
  ADD_FAILURE() << library << " not loaded by " << program << ":\n" << ldd.output;
  return {};
}

template <typename Def>
void expect_man_page_names_every_switch(const fs::path& page, const std::vector<Def>& table) {
  SCOPED_TRACE(page.string());
  // Plain ASCII text, so that switches read as typed.
  const auto man =
      subprocess_run({"env", "LC_ALL=C", "MANWIDTH=100", "man", "-l", "-P", "cat", page.string()});
  ASSERT_FALSE(man.program_not_found) << "man (Debian package man-db) is a test dependency";
  ASSERT_EQ(man.returncode, 0) << man.output;
  EXPECT_THAT(man.output, HasSubstr("SYNOPSIS"));
  for (const auto& def : table) {
    for (const auto& name : def.switches) EXPECT_THAT(man.output, HasSubstr(name)) << name;
  }
}

TEST(Install, AStagedInstallConvertsTheSampleAndDocumentsEverySwitch) {
  testing::TempDir dir;
  const fs::path stage = dir.path() / "stage";
  const auto install = subprocess_run({"env", "DESTDIR=" + stage.string(), CMAKE_COMMAND_PATH,
                                       "--install", PAGELARK_BINARY_DIR, "--prefix", "/usr"});
  ASSERT_EQ(install.returncode, 0) << install.output;
  const fs::path usr = stage / "usr";
  const fs::path libdir = usr / PAGELARK_INSTALL_LIBDIR;

  // The usual places of the prefix, and nothing of the build or the tests.
  std::vector<std::string> expected = {
      "bin/pagelark",
      "bin/tav-c2e",
      "bin/tav-c2p",
      (fs::path(PAGELARK_INSTALL_LIBDIR) / "libpagelark-extra-codecs.so").string(),
      (fs::path(PAGELARK_INSTALL_LIBDIR) / "libpagelark-libarchive.so").string(),
      (fs::path(PAGELARK_INSTALL_LIBDIR) / "libpagelark-libzip.so").string(),
      (fs::path(PAGELARK_INSTALL_LIBDIR) / "libpagelark-mupdf.so").string(),
      (fs::path(PAGELARK_INSTALL_LIBDIR) / "libpagelark-rainbow.so").string(),
      (fs::path(PAGELARK_INSTALL_LIBDIR) / "libpagelark-unicode.so").string(),
      (fs::path(PAGELARK_INSTALL_LIBDIR) / "libpagelark.so").string(),
      "share/applications/org.pagelark.Pagelark.desktop",
      "share/icons/hicolor/256x256/apps/pagelark.png",
      "share/metainfo/org.pagelark.Pagelark.metainfo.xml",
      "share/bash-completion/completions/tav-c2e",
      "share/bash-completion/completions/tav-c2p",
      "share/fish/vendor_completions.d/tav-c2e.fish",
      "share/fish/vendor_completions.d/tav-c2p.fish",
      "share/man/man1/tav-c2e.1",
      "share/man/man1/tav-c2p.1",
      "share/zsh/site-functions/_tav-c2e",
      "share/zsh/site-functions/_tav-c2p",
  };
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(testing::files_below(usr), expected);

  // The desktop entry and its AppStream metadata pass their validators.
  const auto entry =
      subprocess_run({"desktop-file-validate",
                      (usr / "share/applications/org.pagelark.Pagelark.desktop").string()});
  EXPECT_EQ(entry.returncode, 0) << entry.output;
  EXPECT_EQ(entry.output, "");
  const auto metainfo =
      subprocess_run({"appstreamcli", "validate", "--no-net",
                      (usr / "share/metainfo/org.pagelark.Pagelark.metainfo.xml").string()});
  EXPECT_EQ(metainfo.returncode, 0) << metainfo.output;

  // The installed programs load the installed engine, through their run path.
  for (const char* program : {"tav-c2e", "tav-c2p", "pagelark"}) {
    EXPECT_EQ(loaded_from(usr / "bin" / program, "libpagelark.so"),
              fs::canonical(libdir / "libpagelark.so"));
  }

  // The installed tav-c2e converts the sample comic.
  const fs::path sample = dir.path() / "sample-comic";
  fs::copy(fs::path(PAGELARK_SOURCE_DIR) / "samples" / "sample-comic", sample,
           fs::copy_options::recursive);
  const auto converted = subprocess_run(
      {(usr / "bin" / "tav-c2e").string(), "-p", "KPW5", "-f", "EPUB", sample.string()});
  ASSERT_EQ(converted.returncode, 0) << converted.output;
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "sample-comic.epub")) << converted.output;

  // A JPEG XL page in a CB7 made into a PDF with the rainbow filter: the modules the engine loads
  // from its own folder on first use read the archive, decode and filter the page and write the
  // book.
  image::Image page(300, 400, image::Mode::L, 255);
  for (int y = 100; y < 300; ++y) page.pixels[static_cast<std::size_t>(y) * 300 + 150] = 0;
  const std::vector<std::uint8_t> jxl = test::encode_jxl(page);
  testing::write_archive(dir.path() / "JXL.cb7", testing::ArchiveFormat::SevenZip,
                         {{"page 01.jxl", std::string(jxl.begin(), jxl.end())}});
  fs::create_directories(dir.path() / "jxl-out");
  const auto jxl_book =
      subprocess_run({(usr / "bin" / "tav-c2e").string(), "-p", "KV", "-f", "PDF", "--eraserainbow",
                      "-o", (dir.path() / "jxl-out").string(), (dir.path() / "JXL.cb7").string()});
  EXPECT_EQ(jxl_book.returncode, 0) << jxl_book.output;
  EXPECT_EQ(testing::files_below(dir.path() / "jxl-out"), std::vector<std::string>{"JXL.pdf"})
      << jxl_book.output;

  expect_man_page_names_every_switch(usr / "share/man/man1/tav-c2e.1", option_table());
  expect_man_page_names_every_switch(usr / "share/man/man1/tav-c2p.1", panel_option_table());
}

}  // namespace
}  // namespace pagelark
