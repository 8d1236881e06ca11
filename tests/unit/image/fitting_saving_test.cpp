/*
 * Checks how a page is fitted to the screen and written to disk, then runs real pages through the
 * whole chain. The fitting tests stay in memory and look at the resulting size, fill and filter.
 * The saving tests share a fixture that puts a source file into a temporary folder, because
 * saveToDir removes the source once its page is written; they read the output back to check codec,
 * bit depth, names and flags. The corpus test keeps the order parse, gray, contrast, resize,
 * quantise, save.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "core/errors.hpp"
#include "image/codecs.hpp"
#include "image/comic_page.hpp"
#include "image/comic_page_parser.hpp"
#include "options/option_table.hpp"
#include "options/profiles.hpp"
#include "support/temp_dir.hpp"

namespace pagelark::image {
namespace {

// The format is set explicitly because the fitting rules depend on it: CBZ and PDF can pad a page
// where EPUB only contains it.
ConversionOptions options_for(const std::string& profile) {
  ConversionOptions o = default_options();
  o.profile = profile;
  o.profileData = *lookup_profile(profile);
  o.format = "EPUB";
  o.jpegquality = 85;
  return o;
}

// The saving tests pass a real folder as dir, while the fitting tests keep a path that need not
// exist. fill goes into both colour fields.
ParsedPage item(Image img, const std::string& mode = "N", const std::string& fill = "white",
                const std::filesystem::path& dir = "/nowhere") {
  return {mode, {dir, "tav-0007.png"}, std::move(img), fill, fill};
}

TEST(Fitting, ResizeRulesInOrder) {
  struct Case {
    const char* name;
    std::string profile;
    int w, h;
    std::string mode;
    void (*tweak)(ConversionOptions&);
    int out_w, out_h;
  };
  auto none = [](ConversionOptions&) {};
  // A contained page is scaled by its tighter side: 600x800 becomes 1072 wide and 800 * 1072 / 600
  // = 1429 high. Whether a page is fitted exactly instead depends on height / width. 2900 / 2144
  // is 0.002 away from the KV screen's 1.351 and is fitted, while 2285 / 1648 is 0.036 away and is
  // contained as 1044x1448. KDX still fits a page at that distance (1.250 against 1.214).
  const Case cases[] = {
      {"small page left alone", "KV", 600, 800, "N", none, 600, 800},
      {"upscale contains", "KV", 600, 800, "N", [](ConversionOptions& o) { o.upscale = true; },
       1072, 1429},
      {"upscale pads for CBZ", "KV", 600, 800, "N",
       [](ConversionOptions& o) {
         o.upscale = true;
         o.format = "CBZ";
       },
       1072, 1448},
      {"stretch", "KV", 600, 800, "N", [](ConversionOptions& o) { o.stretch = true; }, 1072, 1448},
      {"close ratio is fitted", "KV", 2144, 2900, "N", none, 1072, 1448},
      {"other ratio is contained", "KV", 2000, 2000, "N", none, 1072, 1072},
      {"other ratio is padded for PDF", "KV", 2000, 2000, "N",
       [](ConversionOptions& o) { o.format = "PDF"; }, 1072, 1448},
      {"white borders only contain", "KV", 2000, 2000, "N",
       [](ConversionOptions& o) {
         // white_borders switches off the padding that CBZ would otherwise add.
         o.format = "CBZ";
         o.white_borders = true;
       },
       1072, 1072},
      {"KDX fits within 0.045", "KDX", 1648, 2060, "N", none, 824, 1000},
      {"elsewhere 0.036 is contained", "KV", 1648, 2285, "N", none, 1044, 1448},
      {"unturned spread is contained in twice the width", "KV", 2400, 1600, "R",
       [](ConversionOptions& o) { o.norotate = true; }, 2144, 1429},
      {"unturned small spread is left alone", "KV", 1500, 1000, "R",
       [](ConversionOptions& o) { o.norotate = true; }, 1500, 1000},
      {"unturned spread on Kindle stays within 1920", "KV", 4000, 2000, "R",
       [](ConversionOptions& o) {
         // Within 2144x1448 this spread would become 2144x1072. The Kindle limit brings the width
         // down to 1920, a scale of 0.48, so the height is 960.
         o.norotate = true;
         o.kindle_azw3 = true;
       },
       1920, 960},
      {"turned spread is fitted like any page", "KV", 2000, 2000, "R", none, 1072, 1072},
      {"KFX pads a small page to the resolution", "KV", 600, 800, "N",
       [](ConversionOptions& o) {
         o.kfx = true;
         o.kfx_resolution = std::pair{1072, 1448};
       },
       1072, 1448},
      {"KFX fits a large close page", "KV", 2144, 2900, "N",
       [](ConversionOptions& o) {
         o.kfx = true;
         o.kfx_resolution = std::pair{1072, 1448};
       },
       1072, 1448},
      {"KFX pads a close page that would fit", "KV", 1060, 1430, "N",
       [](ConversionOptions& o) {
         o.kfx = true;
         o.kfx_resolution = std::pair{1072, 1448};
       },
       1072, 1448},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConversionOptions o = options_for(c.profile);
    c.tweak(o);
    ComicPage page(o, item(Image(c.w, c.h, Mode::L, 100), c.mode));
    page.convertToGrayscale();
    page.resizeImage();
    EXPECT_EQ(page.image.width, c.out_w);
    EXPECT_EQ(page.image.height, c.out_h);
  }
}

TEST(Fitting, PaddingUsesTheFillColourAndFilterFollowsTheSize) {
  ConversionOptions o = options_for("KV");
  o.format = "CBZ";
  o.upscale = true;
  for (const char* fill : {"white", "black"}) {
    SCOPED_TRACE(fill);
    ComicPage page(o, item(Image(600, 800, Mode::L, 100), "N", fill));
    page.convertToGrayscale();
    // Asked before resizeImage, while the page is still smaller than the screen.
    EXPECT_EQ(page.resize_method(), Filter::Bicubic);
    page.resizeImage();
    // The 600x800 page grows to 1072x1429 on a 1448-row canvas, so row 0 is padding and row 700
    // belongs to the page.
    EXPECT_EQ(page.image.at(500, 0), std::string(fill) == "white" ? 255 : 0);
    EXPECT_EQ(page.image.at(500, 700), 100);
  }
  // One column more than the 1072 of the screen is enough to select the filter for shrinking.
  ComicPage big(o, item(Image(1073, 1448, Mode::L, 0)));
  EXPECT_EQ(big.resize_method(), Filter::Lanczos);
}

class SavingTest : public ::testing::Test {
 protected:
  ComicPage page(const ConversionOptions& o, Image img, const std::string& mode = "N",
                 const std::string& fill = "white") {
    // The text is no picture: the pixels come from img, and the file exists so that tests can see
    // whether saving removes it.
    dir.write("tav-0007.png", "source");
    return ComicPage(o, item(std::move(img), mode, fill, dir.path()));
  }
  testing::TempDir dir;
};

Image gray_page(int w, int h) {
  Image img(w, h, Mode::L);
  for (int y = 0; y < h; ++y) {
    // At 60x40 the value reaches (59 + 39) * 3 = 294 and wraps to 38; at 40x30 it stops at 204.
    for (int x = 0; x < w; ++x) img.row(y)[x] = static_cast<std::uint8_t>((x + y) * 3);
  }
  return img;
}

TEST_F(SavingTest, CodecTable) {
  struct Case {
    const char* name;
    void (*tweak)(ConversionOptions&);
    bool colour_output;
    const char* extension;
  };
  // In these rows webp_output outranks the Kindle flag, which in turn makes a forced PNG a GIF. A
  // colour page keeps a lossy codec under forcepng unless force_png_rgb is set.
  const Case cases[] = {
      {"plain JPEG", [](ConversionOptions&) {}, false, ".jpg"},
      {"forcepng gray page", [](ConversionOptions& o) { o.forcepng = true; }, false, ".png"},
      {"forcepng colour page still JPEG", [](ConversionOptions& o) { o.forcepng = true; }, true,
       ".jpg"},
      {"forcepng colour page with RGB PNG",
       [](ConversionOptions& o) {
         o.forcepng = true;
         o.force_png_rgb = true;
       },
       true, ".png"},
      {"forcepng on Kindle writes GIF",
       [](ConversionOptions& o) {
         o.forcepng = true;
         o.kindle_azw3 = true;
       },
       false, ".gif"},
      {"forcepng with WebP output is lossless WebP",
       [](ConversionOptions& o) {
         o.forcepng = true;
         o.webp_output = true;
         o.kindle_azw3 = true;
       },
       false, ".webp"},
      {"WebP output", [](ConversionOptions& o) { o.webp_output = true; }, false, ".webp"},
      {"forcepng colour page with WebP output is lossy WebP",
       [](ConversionOptions& o) {
         o.forcepng = true;
         o.webp_output = true;
       },
       true, ".webp"},
      {"mozjpeg", [](ConversionOptions& o) { o.mozjpeg = true; }, false, ".jpg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConversionOptions o = options_for("KV");
    c.tweak(o);
    ComicPage p = page(o, gray_page(40, 30));
    // Set by hand so that the codec choice is tested apart from colour detection; the pixels are
    // gray in each row.
    p.colorOutput = c.colour_output;
    // The path goes in without an extension; the codec adds its own and the full path comes back.
    const auto path = p.save_with_codec(p.image, dir.path() / "out");
    EXPECT_EQ(path, dir.path() / (std::string("out") + c.extension));
    const auto bytes = read_file(path);
    const ImageFormat expected = std::string(c.extension) == ".jpg"   ? ImageFormat::Jpeg
                                 : std::string(c.extension) == ".png" ? ImageFormat::Png
                                 : std::string(c.extension) == ".gif" ? ImageFormat::Gif
                                                                      : ImageFormat::Webp;
    EXPECT_EQ(sniff_format(bytes), expected);
    const Image back = decode_image(bytes);
    // This leaves the lossless rows: gray PNG, RGB PNG, GIF and the gray page as forced WebP. GIF
    // qualifies because the page has only 69 gray levels, well within 256 colours. JPEG and the
    // other WebP rows lose detail, so their pixels are not compared.
    if (std::string(c.extension) != ".jpg" &&
        !(std::string(c.extension) == ".webp" && !o.forcepng) &&
        !(c.colour_output && !o.force_png_rgb)) {
      EXPECT_EQ(convert(back, Mode::RGB), p.image) << "lossless row changed the pixels";
    }
    if (o.mozjpeg) {
      // ff c2 is the JPEG marker that starts a progressive frame.
      const std::uint8_t progressive[] = {0xff, 0xc2};
      EXPECT_NE(std::search(bytes.begin(), bytes.end(), progressive, progressive + 2), bytes.end());
    }
    // Same page, same bytes.
    EXPECT_EQ(read_file(p.save_with_codec(p.image, dir.path() / "again")), bytes);
  }
}

TEST_F(SavingTest, StoredColourTypes) {
  // A quantised K1 page is a 2-bit palette PNG with exactly the profile's palette; a K2 page 4-bit.
  for (const char* profile : {"K1", "K2"}) {
    SCOPED_TRACE(profile);
    ConversionOptions o = options_for(profile);
    o.forcepng = true;
    ComicPage p = page(o, gray_page(60, 40));
    p.convertToGrayscale();
    p.quantizeImage();
    const auto bytes = read_file(p.save_with_codec(p.image, dir.path() / profile));
    // Byte 24 of a PNG is the bit depth and byte 25 the colour type, after 8 bytes of signature, 8
    // of chunk header and 8 of width and height. Two bits can index four colours and four bits
    // sixteen; type 3 means palette.
    EXPECT_EQ(bytes.at(24), std::string(profile) == "K1" ? 2 : 4);
    EXPECT_EQ(bytes.at(25), 3);
    const Image back = decode_image(bytes);
    EXPECT_EQ(back.palette, std::vector<std::uint8_t>(o.profileData.palette.begin(),
                                                      o.profileData.palette.end()));
    EXPECT_EQ(back.pixels, p.image.pixels);
  }
  // A gray page as JPEG has one component; as PNG it is 8-bit gray.
  ConversionOptions o = options_for("KV");
  ComicPage p = page(o, gray_page(60, 40));
  p.convertToGrayscale();
  EXPECT_EQ(decode_image(read_file(p.save_with_codec(p.image, dir.path() / "g"))).mode, Mode::L);
  // p was built before this change and must still see it, so a page reads the caller's options
  // when it saves and o has to outlive p.
  o.forcepng = true;
  const auto png = read_file(p.save_with_codec(p.image, dir.path() / "g"));
  EXPECT_EQ(png.at(24), 8);
  EXPECT_EQ(png.at(25), 0);
}

TEST_F(SavingTest, SaveToDirNamesFlagsAndScribeHalves) {
  struct Case {
    const char* name;
    bool scribe;
    int height;
    std::string mode;
    std::string fill;
    // The first entry is the name that saveToDir must return, which for a split page is the upper
    // part.
    std::vector<std::pair<std::string, int>> files;  // name, rows
    std::vector<std::string> flags;
  };
  // A Scribe page is split only above 1920 rows: 1921 gives parts of 1920 and 1. The ordinary row
  // shows that 2000 rows stay in one file elsewhere.
  const Case cases[] = {
      {"ordinary", false, 2000, "N", "white", {{"tav-0007-tav-x.jpg", 2000}}, {}},
      {"turned spread on black",
       false,
       100,
       "R",
       "black",
       {{"tav-0007-tav-d.jpg", 100}},
       {"Rotated", "BlackBackground"}},
      {"scribe 1920 rows", true, 1920, "N", "white", {{"tav-0007-tav-x-whole.jpg", 1920}}, {}},
      {"scribe 1921 rows",
       true,
       1921,
       "S1",
       "white",
       {{"tav-0007-tav-b-above.jpg", 1920}, {"tav-0007-tav-b-below.jpg", 1}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConversionOptions o = options_for(c.scribe ? "KS" : "KV");
    o.kindle_azw3 = c.scribe;
    o.kindle_scribe_azw3 = c.scribe;
    ComicPage p = page(o, Image(8, c.height, Mode::L, 128), c.mode, c.fill);
    p.convertToGrayscale();
    const auto [name, flags] = p.saveToDir();
    EXPECT_EQ(name, c.files.front().first);
    EXPECT_EQ(flags, c.flags);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "tav-0007.png")) << "source kept";
    for (const auto& [file, rows] : c.files) {
      SCOPED_TRACE(file);
      ASSERT_TRUE(std::filesystem::exists(dir.path() / file));
      EXPECT_EQ(read_image(dir.path() / file).height, rows);
      // Each expected file is removed so that the emptiness check below catches unexpected ones
      // and the next case starts with an empty folder.
      std::filesystem::remove(dir.path() / file);
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "stray files left behind";
  }
  // A second page cut from the same source finds it gone and still saves.
  ConversionOptions o = options_for("KV");
  ComicPage first = page(o, Image(8, 8, Mode::L, 1), "S1");
  // Built with item, so it relies on the source that was written for the first page and is gone
  // once that page is saved.
  ComicPage second(o, item(Image(8, 8, Mode::L, 1), "S2", "white", dir.path()));
  first.saveToDir();
  EXPECT_EQ(second.saveToDir().first, "tav-0007-tav-c.jpg");
}

TEST_F(SavingTest, WriteFailuresAreReported) {
  ConversionOptions o = options_for("KV");
  ComicPage p = page(o, Image(8, 8, Mode::L, 1));
  try {
    (void)p.save_with_codec(p.image, dir.path() / "no-such-folder" / "page");
    FAIL() << "writing into a missing folder succeeded";
  } catch (const Failure& f) {
    EXPECT_EQ(f.kind(), FailureKind::Io);
    EXPECT_EQ(std::string(f.what()).rfind("Cannot save image. ", 0), 0U) << f.what();
  }
  // The source stays when its page could not be written.
  p.targetPathStart = dir.path() / "no-such-folder" / "x";
  // Only the target points to the missing folder; the source is still in place. The write must
  // come before the removal, or a failed save would lose the page.
  EXPECT_THROW(p.saveToDir(), Failure);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "tav-0007.png"));
}

}  // namespace
}  // namespace pagelark::image

namespace pagelark::image {
namespace {

// Real pages through parsing, tone, fitting and saving: the first page of every corpus folder.
TEST(CorpusPages, GoThroughTheWholePageChain) {
  const auto corpus = testing::corpus_dir();
  if (corpus.empty()) GTEST_SKIP() << "the shared corpus is not next to this checkout";
  testing::TempDir work;
  std::vector<std::filesystem::path> sources;
  for (const auto& folder : std::filesystem::directory_iterator(corpus / "pages")) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.path())) {
      if (entry.is_regular_file() && entry.path().extension() != ".md")
        files.push_back(entry.path());
    }
    // Directory iteration has no fixed order, so sorting makes the first file the same on each
    // run.
    std::sort(files.begin(), files.end());
    if (!files.empty()) sources.push_back(files.front());
  }
  ASSERT_FALSE(sources.empty());
  ConversionOptions o = default_options();
  o.profile = "KV";
  o.profileData = *lookup_profile("KV");
  o.format = "CBZ";
  o.forcepng = true;
  o.splitter = 2;
  o.jpegquality = 85;
  int index = 0;
  for (const auto& source : sources) {
    SCOPED_TRACE(source.string());
    const std::string name = "tav-" + std::to_string(++index) + source.extension().string();
    // Work on a copy, since saving removes the source. The counter in the name keeps files from
    // different folders apart.
    std::filesystem::copy_file(source, work.path() / name);
    const ComicPageParser parser({work.path(), name}, o);
    ASSERT_FALSE(parser.payload.empty());
    for (const auto& parsed : parser.payload) {
      ComicPage page(o, parsed);
      // A page with colour that is not output in colour skips the gray step here and is still
      // quantised below.
      if (!page.color) page.convertToGrayscale();
      page.autocontrastImage();
      page.resizeImage();
      // Quantising follows resizing, since resampling afterwards could bring in levels outside the
      // palette.
      if (!page.colorOutput) page.quantizeImage();
      const auto [file, flags] = page.saveToDir();
      const Image saved = read_image(work.path() / file);
      // CBZ pages end exactly the screen size unless they were small and left alone.
      EXPECT_LE(saved.width, 1072);
      EXPECT_LE(saved.height, 1448);
      if (!page.colorOutput) {
        EXPECT_EQ(saved.mode, Mode::P);
      }
    }
    // The first page saved removes the copy, so further pages from the same source must save
    // without it.
    EXPECT_FALSE(std::filesystem::exists(work.path() / name));
  }
}

}  // namespace
}  // namespace pagelark::image
