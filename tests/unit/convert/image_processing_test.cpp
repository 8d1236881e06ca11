/*
 * Exercises the page stage, which replaces each image of a page tree with its finished pages. The
 * tests enter at three depths: imgDirectoryProcessing for a whole tree with its progress, metadata
 * and failures, imgFileProcessing for the result of one file, and ComicPageParser followed by
 * process_page for the bare pixels. Much of the pixel checking compares two routes to the same
 * page, such as turning early or late, and demands exact equality, so no reference images are
 * needed. A failed or stopped run removes the whole work folder, which is why a tree used again
 * afterwards has to be rebuilt.
 */
#include "convert/image_processing.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "core/errors.hpp"
#include "core/memory_budget.hpp"
#include "image/codecs.hpp"
#include "image/comic_page.hpp"
#include "image/comic_page_parser.hpp"
#include "image/write_atomically.hpp"
#include "options/check_options.hpp"
#include "options/option_table.hpp"
#include "support/image_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace pagelark {
namespace {

namespace fs = std::filesystem;
using image::Image;
using image::Mode;

// Options are checked here once; what a test sets on the context afterwards reaches the stage as
// it is.
ConversionContext context_for(const char* format = "EPUB", const char* profile = "KV") {
  ConversionOptions o = default_options();
  o.format = format;
  o.profile = profile;
  ConversionContext context;
  context.options = checkOptions(o);
  return context;
}

// A page tree inside a work folder: <dir>/work/OEBPS/Images.
fs::path make_tree(const testing::TempDir& dir) {
  // The depth matters: a failing stage removes "work" as a whole, and the tests look for that
  // folder to see whether it did.
  const auto images = dir.path() / "work" / "OEBPS" / "Images";
  fs::create_directories(images);
  return images;
}

// Two black panels on white, with a 100-row gutter between them (rows 380 to 479) and wide
// margins, so that both the margin crop and the inter-panel crop have something to cut. The panels
// keep fixed coordinates: a larger page only gains white, and one below 450 x 650 would be written
// out of bounds.
Image panels_page(int w = 600, int h = 800) {
  Image img(w, h, Mode::L, 255);
  auto block = [&](int x0, int y0, int x1, int y1) {
    for (int y = y0; y < y1; ++y) std::fill(img.row(y) + x0, img.row(y) + x1, 0);
  };
  block(150, 200, 450, 380);
  block(150, 480, 450, 650);
  // Light stripes in the upper panel bring in a third level, 200, besides black and white;
  // faintly_tinted_page relies on it.
  for (int y = 220; y < 360; y += 4) std::fill(img.row(y) + 170, img.row(y) + 430, 200);
  return img;
}

// Writes PNG data whatever the extension says.
void write_page(const fs::path& path, const Image& img) {
  fs::create_directories(path.parent_path());
  image::write_atomically(path, image::encode_png(img));
}

// Paths are relative to the root and sorted, because the iterator gives no fixed order and the
// tests compare whole lists.
std::vector<fs::path> files_in(const fs::path& root) {
  std::vector<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) out.push_back(fs::relative(e.path(), root));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Keeps each progress label in order and can play a user who stops the conversion after a given
// number of pages.
class RecordingSink : public ProgressSink {
 public:
  // Zero means stopped before the start. The default of -1 never stops, because counting down from
  // it moves away from zero.
  explicit RecordingSink(int stop_after_ticks = -1) : stop_after_(stop_after_ticks) {
    if (stop_after_ == 0) alive_ = false;
  }
  void progressBarTick(const std::string& text) override {
    messages.push_back(text);
    // Only "tick" counts down; the page total that is sent first must not. With a limit of 1, the
    // first tick brings the counter to 0 and ends the run.
    if (text == "tick" && --stop_after_ == 0) alive_ = false;
  }
  void addMessage(const std::string&, const std::string&, bool) override {}
  [[nodiscard]] bool conversionAlive() const override { return alive_; }
  std::vector<std::string> messages;

 private:
  int stop_after_;
  // Atomic, so that the flag may be read on another thread than the one that reports progress.
  std::atomic<bool> alive_{true};
};

// Gives a visible marker when nothing is thrown, so a missing failure shows up plainly in a
// comparison. Other exception types pass through and fail the test.
std::string failure_of(const fs::path& tree, ConversionContext& context) {
  try {
    imgDirectoryProcessing(tree, context);
  } catch (const Failure& f) {
    return f.what();
  }
  return "(no failure)";
}

TEST(ImageProcessing, NestedTreeAndSpreadsFileEveryPage) {
  const testing::TempDir dir;
  const auto tree = make_tree(dir);
  write_page(tree / "a.png", panels_page());
  write_page(tree / "ch1" / "b.png", panels_page());
  write_page(tree / "ch2" / "sub" / "c.png", panels_page(2000, 1500));  // a spread
  ConversionContext context = context_for();
  // With this setting a spread yields three pages, the whole and its two halves, so the tree ends
  // with 1 + 1 + 3 = 5 files.
  context.options.splitter = 2;
  // An entry left from before must be gone afterwards: the stage fills the metadata anew and
  // doesn't add to it.
  context.options.imgMetadata["stale.jpg"] = {};
  RecordingSink sink;
  context.qtgui = &sink;
  imgDirectoryProcessing(tree, context);

  const auto files = files_in(tree);
  ASSERT_EQ(files.size(), 5u);
  EXPECT_EQ(context.options.imgMetadata.size(), 5u);
  EXPECT_FALSE(context.options.imgMetadata.contains("stale.jpg"));
  for (const auto& f : files) {
    SCOPED_TRACE(f.string());
    // The metadata is keyed by the bare file name without its folder, so output names have to be
    // unique across the whole tree.
    EXPECT_TRUE(context.options.imgMetadata.contains(f.filename().string()));
    EXPECT_NE(f.filename().string().find("-tav-"), std::string::npos);
  }
  EXPECT_EQ(std::count_if(files.begin(), files.end(),
                          [](const fs::path& f) { return f.parent_path() == "ch2/sub"; }),
            3);
  // The total and the ticks count source files, not output pages: the spread ticks once although
  // it became three pages.
  EXPECT_EQ(sink.messages, (std::vector<std::string>{"3", "tick", "tick", "tick"}));
}

// Runs the stage on one page with adjusted options and returns the output file's bytes.
std::vector<std::uint8_t> convert_one(const Image& page,
                                      const std::function<void(ConversionOptions&)>& adjust,
                                      const char* format = "EPUB", const char* profile = "KV",
                                      std::string* extension = nullptr) {
  const testing::TempDir dir;
  const auto tree = make_tree(dir);
  write_page(tree / "p.png", page);
  ConversionContext context = context_for(format, profile);
  // Runs after checkOptions, so the adjusted values are used unchanged.
  adjust(context.options);
  imgDirectoryProcessing(tree, context);
  const auto files = files_in(tree);
  // Throws because GoogleTest's fatal assertions can only be used in functions that return void.
  if (files.size() != 1) throw std::runtime_error("expected one output page");
  if (extension != nullptr) *extension = files.front().extension().string();
  return image::read_file(tree / files.front());
}

TEST(ImageProcessing, StepsRunByTheirOptions) {
  const Image page = panels_page();
  // The baseline for the comparisons: encoded bytes are compared, so a difference means that an
  // option really changed the page.
  const auto plain = convert_one(page, [](ConversionOptions&) {});
  const auto cropped = convert_one(page, [](ConversionOptions& o) { o.cropping = 1; });
  EXPECT_NE(plain, cropped);
  // The page-number crop includes the margin crop: on a page without a number they agree.
  EXPECT_EQ(cropped, convert_one(page, [](ConversionOptions& o) { o.cropping = 2; }));

  // Webtoon mode never crops margins, but the inter-panel crop still runs.
  const auto webtoon = convert_one(page, [](ConversionOptions& o) { o.webtoon = true; });
  EXPECT_EQ(webtoon, convert_one(page, [](ConversionOptions& o) {
              o.webtoon = true;
              o.cropping = 2;
            }));
  EXPECT_NE(webtoon, convert_one(page, [](ConversionOptions& o) {
              o.webtoon = true;
              o.interpanelcrop = 1;
            }));
}

// A colour spread with panels, a gradient and a mark in its top left corner, so that colour,
// gamma, contrast, crops and the direction of a turn all show in the result.
Image colour_spread(int w, int h) {
  Image img(w, h, Mode::RGB, 255);
  for (int y = 0; y < h; ++y) {
    std::uint8_t* row = img.row(y);
    for (int x = 0; x < w; ++x) {
      // Two panels side by side: the gutter between them is a row band once the page is turned.
      const bool panel = x > w / 10 && x < w * 9 / 10 && y > h / 8 && y < h * 7 / 8 &&
                         (x < w * 7 / 15 || x > w * 8 / 15) && (x / 60 + y / 45) % 5 != 0;
      // The gradients stay below the 250 of the background: red runs from 40 to under 220, green
      // from 30 to under 180, blue below 200. At 1500 pixels wide the panels cover x from 151 to
      // 699 and from 801 to 1349, and one grid cell of 60 x 45 in five is left light.
      row[3 * x] = panel ? static_cast<std::uint8_t>(40 + x * 180 / w) : 250;
      row[3 * x + 1] = panel ? static_cast<std::uint8_t>(30 + y * 150 / h) : 250;
      row[3 * x + 2] = panel ? static_cast<std::uint8_t>((x + y) % 200) : 250;
    }
  }
  // 36 bytes are 12 RGB pixels, so the mark is a black square of 12 x 12. It sits in one corner
  // only, which makes a turn the wrong way visible.
  for (int y = 0; y < 12; ++y) std::fill_n(img.row(y), 36, 0);
  return img;
}

TEST(ImageProcessing, ATurnedSpreadLeftToThePageComesOutAsIfTurnedFirst) {
  struct Case {
    const char* name;
    void (*set)(ConversionOptions&);
  };
  const Case cases[] = {
      {"gray output", [](ConversionOptions&) {}},
      {"turned right", [](ConversionOptions& o) { o.rotateright = true; }},
      {"colour output", [](ConversionOptions& o) { o.forcecolor = true; }},
      {"margin crop", [](ConversionOptions& o) { o.cropping = 1; }},
      {"page-number crop", [](ConversionOptions& o) { o.cropping = 2; }},
      {"inter-panel crop across", [](ConversionOptions& o) { o.interpanelcrop = 1; }},
      {"inter-panel crop both ways", [](ConversionOptions& o) { o.interpanelcrop = 2; }},
      {"not turned", [](ConversionOptions& o) { o.norotate = true; }},
  };
  testing::TempDir dir;
  write_page(dir.path() / "tav-0001.png", colour_spread(1500, 1000));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConversionContext context = context_for("CBZ", "KV");
    context.options.splitter = 1;  // the spread is turned whole
    c.set(context.options);
    const ConversionOptions& o = context.options;
    // Runs one page through parser and processing; the flag says whether the parser turns the
    // spread itself or leaves the turn to process_page.
    auto processed = [&](bool defer_turns) {
      image::ComicPageParser parser({dir.path(), "tav-0001.png"}, o, defer_turns);
      EXPECT_EQ(parser.payload.size(), 1U);
      // The item is marked "R" on both routes, and also in the case where the options forbid the
      // turn.
      EXPECT_EQ(parser.payload.front().mode, "R");
      image::ComicPage page(o, std::move(parser.payload.front()), true);
      process_page(page, o);
      return page.image;
    };
    const Image turned_first = processed(false);
    const Image turned_late = processed(true);
    EXPECT_EQ(turned_late.mode, turned_first.mode);
    EXPECT_EQ(turned_late.width, turned_first.width);
    EXPECT_EQ(turned_late.height, turned_first.height);
    // No tolerance is allowed: crops, scaling and gamma must give the same pixels whether they see
    // the page before or after its turn.
    EXPECT_TRUE(turned_late.pixels == turned_first.pixels);
  }
}

// What the page stage makes of one file: each item's mode, whether it came as its gray form,
// its colour verdict and its finished pixels; the parser's background and damage.
struct StageResult {
  // The vectors run in parallel: index i in each belongs to the parser's item i. Background and
  // damage are single values for the file.
  std::vector<std::string> modes;
  std::vector<bool> gray_forms;
  std::vector<bool> colours;
  // Gray forms whose chroma extremes leave the colour test to its histograms.
  std::vector<bool> undecided;
  std::vector<Image> pages;
  std::string background;
  std::string damage;
};

// The last argument goes to the parser as its deferral flag. With true, a suitable colour JPEG
// arrives as its gray form; with false, it arrives as whole colour pixels.
StageResult through_page_stage(const fs::path& file, const ConversionOptions& o, bool stage) {
  image::ComicPageParser parser({file.parent_path(), file.filename().string()}, o, stage);
  StageResult out;
  out.damage = parser.damage;
  for (auto& item : parser.payload) {
    out.modes.push_back(item.mode);
    out.gray_forms.push_back(item.chroma.has_value());
    // Overwritten by each item, so the last one's background is what remains.
    out.background = item.background;
    // Copied now, because the item is moved into the page on the next line and must not be read
    // after that.
    const auto chroma = item.chroma;
    image::ComicPage page(o, std::move(item), true);
    // 22: the colour test's first, untrimmed pass.
    out.undecided.push_back(chroma && !page.color_precision(*chroma, 22));
    // Comes after the undecided test above, which needs the page as the parser delivered it.
    process_page(page, o);
    out.colours.push_back(page.color);
    out.pages.push_back(page.image);
  }
  return out;
}

// A gray page with a faint warm tint in its panels: too much chroma to call it gray from the
// extremes alone, too little to call it colour; the trimmed histograms decide.
Image faintly_tinted_page() {
  const Image gray = panels_page(700, 900);
  Image img(gray.width, gray.height, Mode::RGB);
  for (std::size_t i = 0; i < gray.pixels.size(); ++i) {
    const int v = gray.pixels[i];
    // Black and white stay neutral. Only the stripes of level 200 are tinted, to red 214, green
    // 200 and blue 186.
    const bool tinted = v != 255 && v != 0;
    img.pixels[3 * i] = static_cast<std::uint8_t>(tinted ? v + 14 : v);
    img.pixels[3 * i + 1] = static_cast<std::uint8_t>(v);
    img.pixels[3 * i + 2] = static_cast<std::uint8_t>(tinted ? v - 14 : v);
  }
  return img;
}

// A spread whose left half is in colour and whose right half is gray.
Image half_colour_spread() {
  Image img = colour_spread(1500, 1000);
  for (int y = 0; y < img.height; ++y) {
    // Starts at pixel 750, the middle of the 1500-pixel row, at three bytes a pixel.
    std::uint8_t* p = img.row(y) + 3 * 750;
    // Copies green into red and blue, which makes the pixel neutral while keeping some of the
    // picture's detail.
    for (int x = 750; x < img.width; ++x, p += 3) p[0] = p[2] = p[1];
  }
  return img;
}

TEST(ImageProcessing, ColourJpegsTheStageOnlyTurnsGrayAreReadAsTheirGrayForm) {
  // The page stage reads such a file a band of rows at a time, keeping only its luma and chroma
  // extremes; the pages must be the ones its whole colour pixels give.
  const Image portrait = colour_spread(700, 1000);
  const Image spread = colour_spread(1500, 1000);
  // Equal sampling for luma and chroma, so that one case has full-resolution colour, the 4:4:4 of
  // its name.
  test::ProgressiveCoding full_chroma;
  full_chroma.luma_h = 1;
  full_chroma.luma_v = 1;
  const auto portrait_jpeg = test::libjpeg_baseline(portrait, 90);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
    const char* profile;
    void (*set)(ConversionOptions&);
    // Whether the staged read is expected to deliver gray forms for this file.
    bool gray_form;
  };
  const auto none = [](ConversionOptions&) {};
  // The cases marked false must fall back to whole colour pixels: a turn by EXIF, a file cut to
  // three fifths of its bytes, one progressive form and an explicit gamma. They still have to
  // agree with the plain route, including the damage reported for the cut file.
  const Case cases[] = {
      {"colour page", portrait_jpeg, "KV", none, true},
      {"spread halves", test::libjpeg_baseline(spread, 90), "KV", none, true},
      {"right to left, halves and whole", test::libjpeg_baseline(spread, 90), "KV",
       [](ConversionOptions& o) {
         o.splitter = 2;
         o.righttoleft = true;
       },
       true},
      {"one half in colour", test::libjpeg_baseline(half_colour_spread(), 90), "KV", none, true},
      {"one half in colour, right to left", test::libjpeg_baseline(half_colour_spread(), 90), "KV",
       [](ConversionOptions& o) { o.righttoleft = true; }, true},
      {"spread turned", test::libjpeg_baseline(spread, 90), "KV",
       [](ConversionOptions& o) { o.splitter = 1; }, true},
      {"progressive 4:4:4", test::libjpeg_progressive(portrait, full_chroma), "KV", none, true},
      {"faint tint", test::libjpeg_baseline(faintly_tinted_page(), 90), "KV", none, true},
      {"decoded reduced", test::libjpeg_baseline(colour_spread(1400, 2900), 90), "K1", none, true},
      {"turned by EXIF", test::with_exif_orientation(portrait_jpeg, 6), "KV", none, false},
      {"cut short",
       std::vector<std::uint8_t>(portrait_jpeg.begin(),
                                 portrait_jpeg.begin() + portrait_jpeg.size() * 3 / 5),
       "KV", none, false},
      {"progressive without a copy", test::unrefined_progressive(portrait), "KV", none, false},
      {"gamma asked for", portrait_jpeg, "KV", [](ConversionOptions& o) { o.gamma = 1.8; }, false},
  };
  testing::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = dir.path() / "page.jpg";
    image::write_atomically(file, c.file);
    ConversionContext context = context_for("CBZ", c.profile);
    c.set(context.options);
    // The reference route, which decodes the full colour pixels; the second call may take the
    // shortcut.
    const StageResult whole = through_page_stage(file, context.options, false);
    const StageResult read = through_page_stage(file, context.options, true);
    // Makes sure that the shortcut was taken, or refused, for every item. Without this the
    // comparisons below could pass by running the same route twice.
    EXPECT_EQ(read.gray_forms, std::vector<bool>(whole.modes.size(), c.gray_form));
    // The faint tint alone must be left open by the chroma extremes. This shows that the histogram
    // path is really exercised, and by no other case.
    EXPECT_EQ(std::any_of(read.undecided.begin(), read.undecided.end(), [](bool u) { return u; }),
              std::string(c.name) == "faint tint");
    EXPECT_EQ(read.modes, whole.modes);
    EXPECT_EQ(read.colours, whole.colours);
    EXPECT_EQ(read.background, whole.background);
    EXPECT_EQ(read.damage, whole.damage);
    // Must hold before the loop, which uses one index for both lists.
    ASSERT_EQ(read.pages.size(), whole.pages.size());
    for (std::size_t i = 0; i < read.pages.size(); ++i) {
      EXPECT_TRUE(read.pages[i] == whole.pages[i]) << "page " << i;
    }
  }
}

TEST(ImageProcessing, LosslessBlackAndWhitePagesAreQuantised) {
  struct Case {
    const char* name;
    const char* format;
    const char* profile;
    bool noquantize, pnglegacy;
    Mode mode;
    const char* extension;
  };
  // The first case is the only one to end as a palette image, and each later one changes a single
  // condition. The GIF has a palette in the file but decodes as gray, hence Mode::L.
  const Case cases[] = {
      {"quantised", "EPUB", "KoG", false, false, Mode::P, ".png"},
      {"noquantize", "EPUB", "KoG", true, false, Mode::L, ".png"},
      {"pnglegacy", "EPUB", "KoG", false, true, Mode::L, ".png"},
      {"PDF", "PDF", "KoG", false, false, Mode::L, ".png"},
      {"Kindle: GIF with a gray palette", "EPUB", "KV", false, false, Mode::L, ".gif"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string extension;
    const auto bytes = convert_one(
        panels_page(),
        [&](ConversionOptions& o) {
          o.forcepng = true;
          o.noquantize = c.noquantize;
          o.pnglegacy = c.pnglegacy;
        },
        c.format, c.profile, &extension);
    EXPECT_EQ(extension, c.extension);
    const Image out = image::decode_image(bytes);
    EXPECT_EQ(out.mode, c.mode);
    if (c.mode == Mode::P) {
      // Only the profile's 16 gray levels.
      ASSERT_LE(out.palette.size(), 16u * 3);
      // Sixteen levels spread evenly from 0 to 255 lie 255 / 15 = 17 apart, so every palette value
      // is a multiple of 17.
      for (std::size_t i = 0; i < out.palette.size(); ++i) EXPECT_EQ(out.palette[i] % 17, 0);
    }
  }
}

TEST(ImageProcessing, UndecodablePageStopsTheStage) {
  const testing::TempDir dir;
  const auto tree = make_tree(dir);
  for (int i = 0; i < 6; ++i) write_page(tree / ("p" + std::to_string(i) + ".png"), panels_page());
  // The signature marks the file as PNG, but no usable chunk follows. The temporary stream closes
  // at the end of the statement, so the data is on disk before the stage reads it.
  std::ofstream(tree / "broken.png") << "\x89PNG\r\n\x1a\n this is not the rest of a PNG";

  const ConversionContext keep = context_for();
  // A single file's failure comes back as a value and isn't thrown. Its message is kept, because
  // the directory run below must report the same one.
  const TaskResult direct = imgFileProcessing({tree, "broken.png", &keep.options});
  ASSERT_TRUE(std::holds_alternative<TaskFailure>(direct));
  const auto& failure = std::get<TaskFailure>(direct);
  EXPECT_FALSE(failure.message.empty());
  EXPECT_NE(failure.trace.find("broken.png"), std::string::npos);

  // The failure names the page, by its name in the source when the caller knows it.
  ConversionContext context = context_for();
  // Without a table of source names the page is named as in the tree, between the fixed opening
  // and the decoder's message.
  EXPECT_EQ(failure_of(tree, context),
            "One of workers crashed. Maybe restart PC. Cause: broken.png: " + failure.message);
  EXPECT_FALSE(fs::exists(dir.path() / "work"));

  // The failure above removed the work folder, so the same path is created again for the second
  // half.
  make_tree(dir);
  write_page(tree / "tav-0001.png", panels_page());
  std::ofstream(tree / "tav-0002.png") << "\x89PNG\r\n\x1a\n this is not the rest of a PNG";
  try {
    // The table leads from the name in the tree to the name in the source, and it is the latter
    // that the message has to show.
    imgDirectoryProcessing(
        tree, context,
        {{"tav-0001.png", "ch 1/page 001.png"}, {"tav-0002.png", "ch 1/page 004.png"}});
    ADD_FAILURE() << "no failure";
  } catch (const Failure& f) {
    EXPECT_EQ(std::string(f.what()).find(
                  "One of workers crashed. Maybe restart PC. Cause: ch 1/page 004.png: "),
              0U)
        << f.what();
    // The trace has to be rid of the work folder's path as well, not just the message.
    EXPECT_EQ(f.trace().find(tree.string()), std::string::npos) << f.trace();
    EXPECT_NE(f.trace().find("ch 1/page 004.png"), std::string::npos) << f.trace();
  }
}

TEST(ImageProcessing, StopRequestsAndEmptyTrees) {
  struct Case {
    const char* name;
    int files;
    bool broken;
    int stop_after;
    const char* message;
  };
  // A stop after one tick leaves most of the six pages undone. In the third case a broken file
  // lies in the tree as well, and the interruption must still be what is reported. The empty tree
  // has its own message.
  const Case cases[] = {
      {"stop after the first page", 6, false, 1, "Conversion interrupted."},
      {"stopped before the start", 4, false, 0, "Conversion interrupted."},
      {"a stop wins over a failure", 3, true, 0, "Conversion interrupted."},
      {"empty tree", 0, false, -1, "C2E: Source directory is empty."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::TempDir dir;
    const auto tree = make_tree(dir);
    for (int i = 0; i < c.files; ++i) {
      write_page(tree / ("p" + std::to_string(i) + ".png"), panels_page());
    }
    if (c.broken) std::ofstream(tree / "broken.png") << "nonsense";
    ConversionContext context = context_for();
    RecordingSink sink(c.stop_after);
    context.qtgui = &sink;
    EXPECT_EQ(failure_of(tree, context), c.message);
    EXPECT_FALSE(fs::exists(dir.path() / "work"));
    ASSERT_FALSE(sink.messages.empty());
    // The total is announced first in every case, even before a stop is noticed: 3 + 1 = 4 with
    // the broken file, and "0" for the empty tree.
    EXPECT_EQ(sink.messages.front(), std::to_string(c.files + (c.broken ? 1 : 0)));
  }
}

TEST(ImageProcessing, CutShortPagesAreConvertedWithAWarningNamingThem) {
  const testing::TempDir dir;
  const auto tree = make_tree(dir);
  const auto png = image::encode_png(panels_page());
  const auto jpeg = image::encode_jpeg(panels_page(), 90);
  write_page(tree / "tav-0001.png", panels_page());
  // Half the data keeps the header and the first rows, so there is still a page to convert. Binary
  // mode keeps the bytes unchanged.
  std::ofstream(tree / "tav-0002.png", std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()),
             static_cast<std::streamsize>(png.size() / 2));
  std::ofstream(tree / "tav-0003.jpg", std::ios::binary)
      .write(reinterpret_cast<const char*>(jpeg.data()),
             static_cast<std::streamsize>(jpeg.size() / 2));
  ConversionContext context = context_for();
  ::testing::internal::CaptureStdout();
  imgDirectoryProcessing(tree, context,
                         {{"tav-0001.png", "ch 1/p1.png"},
                          {"tav-0002.png", "ch 1/p2.png"},
                          {"tav-0003.jpg", "ch 1/p3.jpg"}});
  // Ends the capture before the checks, so that their own output is printed normally.
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(context.options.imgMetadata.size(), 3U) << "every page is still converted";
  EXPECT_NE(out.find("WARNING: The page ch 1/p2.png is damaged"), std::string::npos) << out;
  EXPECT_NE(out.find("WARNING: The page ch 1/p3.jpg is damaged"), std::string::npos) << out;
  // The whole page must not be mentioned: a warning goes only to the pages that are cut short.
  EXPECT_EQ(out.find("p1.png is damaged"), std::string::npos) << out;
}

TEST(ImageProcessing, APageTooBigForTheMemoryBudgetIsRefusedBeforeItIsDecoded) {
  const testing::TempDir dir;
  const auto tree = make_tree(dir);
  write_page(tree / "p.png", panels_page());
  const ConversionContext context = context_for();
  MemoryBudget& budget = MemoryBudget::pages();
  const std::uint64_t saved = budget.total();
  // Far too little for the page, which has 600 * 800 = 480,000 pixels.
  budget.set_total(1000);
  const TaskResult result = imgFileProcessing({tree, "p.png", &context.options});
  // The budget is shared by the whole process, so it is restored before the first assertion: a
  // fatal one would leave the test early and starve the tests that follow.
  budget.set_total(saved);
  ASSERT_TRUE(std::holds_alternative<TaskFailure>(result));
  EXPECT_THAT(std::get<TaskFailure>(result).message,
              ::testing::StartsWith("This page needs about "));
  // The refusal must not keep a reservation, or later pages would find less room.
  EXPECT_EQ(budget.held(), 0U) << "nothing stays reserved";
}

TEST(ImageProcessing, RaisedStopFlagLeavesTheFileAlone) {
  const testing::TempDir dir;
  const auto tree = make_tree(dir);
  write_page(tree / "p.png", panels_page());
  const ConversionContext context = context_for();
  const std::atomic<bool> stop{true};
  const TaskResult result = imgFileProcessing({tree, "p.png", &context.options}, &stop);
  // A stop isn't a failure: the result is an ordinary one with no pages, and the source file keeps
  // its name.
  ASSERT_TRUE(std::holds_alternative<ProcessedFile>(result));
  EXPECT_TRUE(std::get<ProcessedFile>(result).pages.empty());
  EXPECT_EQ(files_in(tree), std::vector<fs::path>{"p.png"});
}

}  // namespace
}  // namespace pagelark
