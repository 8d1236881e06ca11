/*
 * Builds the switch tables of the two command lines and the default records that follow from them.
 * Small helpers pair each conversion switch with a pointer to the record field it fills and a
 * default of the matching type; the panel table spells its entries out. Each table is built on the
 * first call of its accessor and then shared unchanged. The default records come from walking a
 * table and letting apply_default write through each field pointer, so a new switch gets its
 * default by being added to the table and nowhere else.
 */
#include "options/option_table.hpp"

#include "core/overloaded.hpp"
#include "core/text.hpp"

namespace pagelark {

namespace {

using CO = ConversionOptions;
using Switches = std::vector<std::string>;
using G = OptionGroup;

// The type of the field pointer is what makes this a flag, since kind() looks at nothing else. The
// default is the last parameter because flags normally start as false; only --no-preflight passes
// true, as its field, preflight, says the opposite of the switch.
OptionDef flag(G group, Switches switches, std::string name, bool CO::*field, std::string help,
               bool default_value = false) {
  // The values are matched to the members of BasicOptionDef by position, so reordering that struct
  // means changing these helpers and the entries written out by hand. The members left out,
  // choices and range, take their own defaults: no named values and no limits.
  return {group, std::move(switches), std::move(name), field, default_value, std::move(help)};
}

// Taking the default as an int guarantees that the variant holds an int. apply_default reads it
// with std::get<int>, which throws std::bad_variant_access when another type is stored.
OptionDef whole(G group, Switches switches, std::string name, int CO::*field, int default_value,
                std::string help) {
  return {group, std::move(switches), std::move(name), field, default_value, std::move(help)};
}

// There is no default parameter because the field starts out absent. That lets checkOptions tell a
// missing target size or JPEG quality from a chosen one and fill in a value that suits the device.
OptionDef optional_whole(G group, Switches switches, std::string name,
                         std::optional<int> CO::*field, std::string help) {
  return {group, std::move(switches), std::move(name), field, std::monostate{}, std::move(help)};
}

// The double parameter matters even for round defaults: a bare 0 put straight into the variant
// would be stored as an int, and apply_default would then fail on std::get<double>.
OptionDef fraction(G group, Switches switches, std::string name, double CO::*field,
                   double default_value, std::string help) {
  return {group, std::move(switches), std::move(name), field, default_value, std::move(help)};
}

// Choices are optional: --title and --author accept free text and leave the list empty, while
// --profile, --format and --mobi-builder name their values.
OptionDef text(G group, Switches switches, std::string name, std::string CO::*field,
               std::string default_value, std::string help, std::vector<std::string> choices = {}) {
  return {group,           std::move(switches), std::move(name), field, std::move(default_value),
          std::move(help), std::move(choices)};
}

// `def` accepting only values in `range`.
template <typename Def>
Def limited(Def def, ValueRange range) {
  // A template, so that it serves the entries of both tables. Works on its own copy and hands that
  // back, which lets it wrap an entry in place. A range of {0} sets only the lower end, {0, 100}
  // sets both, and {std::nullopt, MAX_SCREEN_SIDE} sets only the upper one.
  def.range = range;
  return def;
}

// Larger screens than any device has; the bound keeps page buffers within reach of memory.
constexpr double MAX_SCREEN_SIDE = 10000;

// The names shown in the help and offered as choices. Each must also be in the list of
// is_known_format, or checkOptions refuses it; that list additionally knows three 200MB names that
// are not offered here. These vectors are filled at program start, so option_table() must not be
// called first from the static initialization of another source file, where they may still be
// empty.
const std::vector<std::string> OUTPUT_FORMATS = {"Auto", "MOBI", "MOBI-PASSTHROUGH", "EPUB",
                                                 "CBZ",  "KFX",  "MOBI+EPUB",        "PDF"};

// Has to keep "auto", the default of --mobi-builder.
const std::vector<std::string> MOBI_BUILDERS = {"auto", "builtin", "kindlegen"};

// The order of the entries is the order of the help, so a new switch belongs beside its relatives
// within its group. An entry's name is normally spelled like its field; "delete" stands for
// delete_ because the plain word is reserved in C++. The name also supplies the value's label in
// the help, so "profile" is shown as PROFILE. Entries without a helper are those whose field type
// has none: the input list, the optional output path and the help action, which has no field at
// all.
std::vector<OptionDef> build_table() {
  // The ranges include their ends: --preservemargin takes 100 but not 101, and --customwidth takes
  // 10000 but not 10001. The custom sides have no lower end here; 0 means that the profile's side
  // is kept, and checkOptions turns down a negative size.
  return {
      {G::Mandatory,
       {},
       "input",
       &CO::input,
       std::monostate{},
       "Full path to comic folder or file(s) to be processed."},

      text(G::Main, {"-p", "--profile"}, "profile", &CO::profile, "KV",
           "Device profile (Available options: " + join(builtin_profile_keys(), ", ") +
               ") [Default=KV]",
           builtin_profile_keys()),
      flag(G::Main, {"-m", "--manga-style"}, "righttoleft", &CO::righttoleft,
           "Manga style (right-to-left reading and splitting)"),
      flag(G::Main, {"--lightnovel"}, "lightnovel", &CO::lightnovel,
           "Only resize images and preserve original file structure."),
      flag(G::Main, {"--ebok"}, "ebok", &CO::ebok, "Force EBOK tag instead of PDOC for MOBI"),
      flag(G::Main, {"--invertdirection"}, "invertdirection", &CO::invertdirection,
           "Invert page turn direction"),
      flag(G::Main, {"-q", "--hq"}, "hq", &CO::hq, "Try to increase the quality of magnification"),
      flag(G::Main, {"-2", "--two-panel"}, "autoscale", &CO::autoscale,
           "Display two not four panels in Panel View mode"),
      flag(G::Main, {"--vertical4panel"}, "vertical4panel", &CO::vertical4panel,
           "Display side panels first in virtual panel view"),
      flag(G::Main, {"-w", "--webtoon"}, "webtoon", &CO::webtoon, "Webtoon processing mode"),
      limited(optional_whole(G::Main, {"--ts", "--targetsize"}, "targetsize", &CO::targetsize,
                             "the maximal size of output file in MB. [Default=100MB for webtoon "
                             "and 400MB for others]"),
              {0}),

      flag(G::Processing, {"-n", "--noprocessing"}, "noprocessing", &CO::noprocessing,
           "Do not modify image and ignore any profile or processing option"),
      flag(G::Processing, {"--legacyextract"}, "legacyextract", &CO::legacyextract,
           "Use the backup PDF/EPUB reader when normal extraction fails"),
      flag(G::Processing, {"--pdfwidth"}, "pdfwidth", &CO::pdfwidth,
           "Render vector PDFs to device width instead of height."),
      flag(G::Processing, {"--smartcovercrop"}, "smartcovercrop", &CO::smartcovercrop,
           "Attempt to crop main cover from wide image"),
      flag(G::Processing, {"--coverfill"}, "coverfill", &CO::coverfill,
           "Crop cover to fill screen"),
      flag(G::Processing, {"-u", "--upscale"}, "upscale", &CO::upscale,
           "Resize images smaller than device's resolution"),
      flag(G::Processing, {"-s", "--stretch"}, "stretch", &CO::stretch,
           "Stretch images to device's resolution"),
      whole(G::Processing, {"-r", "--splitter"}, "splitter", &CO::splitter, 1,
            "Double page parsing mode. 0: Split 1: Rotate 2: Both [Default=1]"),
      limited(fraction(G::Processing, {"-g", "--gamma"}, "gamma", &CO::gamma, 0.0,
                       "Apply gamma correction to linearize the image [Default=Auto]"),
              {0}),
      whole(G::Processing, {"-c", "--cropping"}, "cropping", &CO::cropping, 0,
            "Set cropping mode. 0: Disabled 1: Margins 2: Margins + page numbers [Default=0]"),
      fraction(G::Processing, {"--cp", "--croppingpower"}, "croppingp", &CO::croppingp, 1.0,
               "Set cropping power [Default=1.0]"),
      limited(whole(G::Processing, {"--preservemargin"}, "preservemargin", &CO::preservemargin, 0,
                    "After calculating crop, back up specified percentage amount. [Default=0]"),
              {0, 100}),
      fraction(G::Processing, {"--cm", "--croppingminimum"}, "croppingm", &CO::croppingm, 0.0,
               "Set cropping minimum area ratio [Default=0.0]"),
      whole(G::Processing, {"--ipc", "--interpanelcrop"}, "interpanelcrop", &CO::interpanelcrop, 0,
            "Crop empty sections. 0: Disabled 1: Horizontally 2: Both [Default=0]"),
      flag(G::Processing, {"--blackborders"}, "black_borders", &CO::black_borders,
           "Disable autodetection and force black borders"),
      flag(G::Processing, {"--whiteborders"}, "white_borders", &CO::white_borders,
           "Disable autodetection and force white borders"),
      flag(G::Processing, {"--forcecolor"}, "forcecolor", &CO::forcecolor,
           "Don't convert images to grayscale"),
      flag(G::Processing, {"--forcepng"}, "forcepng", &CO::forcepng,
           "Create PNG files instead JPEG for black and white images"),
      flag(G::Processing, {"--force-png-rgb"}, "force_png_rgb", &CO::force_png_rgb,
           "Force color images to be saved as PNG"),
      flag(G::Processing, {"--webp"}, "webp", &CO::webp,
           "Replace JPG with lossy WEBP and PNG with lossless WEBP"),
      flag(G::Processing, {"--pnglegacy"}, "pnglegacy", &CO::pnglegacy,
           "Use a more compatible 8 bit png instead of 4 bit"),
      flag(G::Processing, {"--noquantize"}, "noquantize", &CO::noquantize,
           "Don't quantize to 16 color PNG"),
      flag(G::Processing, {"--mozjpeg"}, "mozjpeg", &CO::mozjpeg,
           "Create JPEG files using mozJpeg"),
      limited(optional_whole(G::Processing, {"--jpeg-quality"}, "jpegquality", &CO::jpegquality,
                             "The JPEG quality, on a scale from 0 (worst) to 95 (best). Default 85 "
                             "for most devices."),
              {0, 100}),
      flag(G::Processing, {"--maximizestrips"}, "maximizestrips", &CO::maximizestrips,
           "Turn 1x4 strips to 2x2 strips"),
      flag(G::Processing, {"-d", "--delete"}, "delete", &CO::delete_,
           "Delete source file(s) or a directory. It's not recoverable."),
      flag(G::Processing, {"--tempdir"}, "tempdir", &CO::tempdir,
           "Create temporary files directory on source file drive."),

      {G::OutputSettings,
       {"-o", "--output"},
       "output",
       &CO::output,
       std::monostate{},
       "Output generated file to specified directory or file"},
      text(G::OutputSettings, {"-t", "--title"}, "title", &CO::title, "defaulttitle",
           "Comic title [Default=filename or directory name]"),
      whole(G::OutputSettings, {"--metadatatitle"}, "metadatatitle", &CO::metadatatitle, 0,
            "Write title using ComicInfo.xml or other embedded metadata. 1: Combine Title with "
            "default schema 2: Use Title only"),
      whole(G::OutputSettings, {"--keepcomicinfo"}, "keepcomicinfo", &CO::keepcomicinfo, 0,
            "Keep any original ComicInfo.xml files"),
      text(G::OutputSettings, {"-a", "--author"}, "author", &CO::author, "defaultauthor",
           "Author name [Default=Pagelark]"),
      text(G::OutputSettings, {"--language"}, "language", &CO::language, "en-US",
           "EPUB language [Default=en-US]"),
      text(G::OutputSettings, {"-f", "--format"}, "format", &CO::format, "Auto",
           "Output format (Available options: " + join(OUTPUT_FORMATS, ", ") + ") [Default=Auto]",
           OUTPUT_FORMATS),
      text(G::OutputSettings, {"--mobi-builder"}, "mobi_builder", &CO::mobi_builder, "auto",
           "How MOBI books are built: kindlegen (Amazon's KindleGen), builtin (the built-in "
           "writer) or auto (KindleGen when it is installed, the built-in writer otherwise) "
           "[Default=auto]",
           MOBI_BUILDERS),
      flag(G::OutputSettings, {"--epub-passthrough"}, "epub_passthrough", &CO::epub_passthrough,
           "Convert an EPUB directly to MOBI while preserving its text, layout, and resources"),
      flag(G::OutputSettings, {"--no-preflight"}, "preflight", &CO::preflight,
           "Disable EPUB structure and blank-page safety checks", true),
      flag(G::OutputSettings, {"--nokepub"}, "noKepub", &CO::noKepub,
           "If format is EPUB, output file with '.epub' extension rather than '.kepub.epub'"),
      whole(G::OutputSettings, {"-b", "--batchsplit"}, "batchsplit", &CO::batchsplit, 0,
            "Split output into multiple files. 0: Don't split 1: Automatic mode 2: Consider every "
            "subdirectory as separate volume [Default=0]"),
      flag(G::OutputSettings, {"--spreadshift"}, "spreadshift", &CO::spreadshift,
           "Shift first page to opposite side in landscape for spread alignment"),
      flag(G::OutputSettings, {"--onepagelandscape"}, "onepagelandscape", &CO::onepagelandscape,
           "Show a single centered page in landscape"),
      flag(G::OutputSettings, {"--norotate"}, "norotate", &CO::norotate,
           "Do not rotate double page spreads in spread splitter option."),
      flag(G::OutputSettings, {"--rotateright"}, "rotateright", &CO::rotateright,
           "Rotate double page spreads in opposite direction."),
      flag(G::OutputSettings, {"--rotatefirst"}, "rotatefirst", &CO::rotatefirst,
           "Put rotated 2 page spread first in spread splitter option."),
      flag(G::OutputSettings, {"--autolevel"}, "autolevel", &CO::autolevel,
           "Set most common dark pixel value to be black point for leveling."),
      flag(G::OutputSettings, {"--noautocontrast"}, "noautocontrast", &CO::noautocontrast,
           "Disable autocontrast."),
      flag(G::OutputSettings, {"--colorautocontrast"}, "colorautocontrast", &CO::colorautocontrast,
           "Autocontrast color pages too. Skipped for pages without near blacks or whites."),
      flag(G::OutputSettings, {"--filefusion"}, "filefusion", &CO::filefusion,
           "Combines all input files into a single file."),
      flag(G::OutputSettings, {"--eraserainbow"}, "eraserainbow", &CO::eraserainbow,
           "Erase rainbow effect on color eink screen by attenuating interfering frequencies"),

      limited(whole(G::CustomProfile, {"--customwidth"}, "customwidth", &CO::customwidth, 0,
                    "Replace screen width provided by device profile"),
              {std::nullopt, MAX_SCREEN_SIDE}),
      limited(whole(G::CustomProfile, {"--customheight"}, "customheight", &CO::customheight, 0,
                    "Replace screen height provided by device profile"),
              {std::nullopt, MAX_SCREEN_SIDE}),

      {G::Other,
       {"-h", "--help"},
       "help",
       std::monostate{},
       std::monostate{},
       "Show this help message and exit"},
  };
}

// The entries are written out because the helpers above accept only fields of ConversionOptions.
// Short switches are independent of the other table and can differ in meaning: -d asks for debug
// files here but deletes the source in the conversion table, and -m merges here but selects manga
// style there.
std::vector<PanelOptionDef> build_panel_table() {
  using PO = PanelOptions;
  // The literals decide which type the default holds, 0 an int and false a bool, and that has to
  // agree with the field for apply_default to work. Inside limited() the type PanelOptionDef must
  // be named, since a template parameter cannot be deduced from a bare braced list.
  return {
      {G::Mandatory,
       {},
       "input",
       &PO::input,
       std::monostate{},
       "Full path to comic folder(s) to be processed. Separate multiple inputs with spaces."},
      limited(PanelOptionDef{G::Main,
                             {"-y", "--height"},
                             "height",
                             &PO::height,
                             0,
                             "Height of the target device screen"},
              {std::nullopt, MAX_SCREEN_SIDE}),
      limited(PanelOptionDef{G::Main,
                             {"-x", "--width"},
                             "width",
                             &PO::width,
                             0,
                             "Width of the target device screen"},
              {std::nullopt, MAX_SCREEN_SIDE}),
      {G::Main, {"-i", "--in-place"}, "inPlace", &PO::inPlace, false, "Overwrite source directory"},
      {G::Main,
       {"-m", "--merge"},
       "merge",
       &PO::merge,
       false,
       "Combine every directory into a single image before splitting"},
      {G::Other,
       {"-d", "--debug"},
       "debug",
       &PO::debug,
       false,
       "Create debug file for every split image"},
      {G::Other,
       {"-h", "--help"},
       "help",
       std::monostate{},
       std::monostate{},
       "Show this help message and exit"},
  };
}

}  // namespace

std::string_view group_title(OptionGroup group) {
  // Without a default label, compilers can warn when a new group has no title here. The views
  // point to string literals, so they stay valid for the whole run.
  switch (group) {
    case OptionGroup::Mandatory: return "MANDATORY";
    case OptionGroup::Main: return "MAIN";
    case OptionGroup::Processing: return "PROCESSING";
    case OptionGroup::OutputSettings: return "OUTPUT SETTINGS";
    case OptionGroup::CustomProfile: return "CUSTOM PROFILE";
    case OptionGroup::Other: return "OTHER";
  }
  // Reached only by a value outside the enumerators, which gets an empty title.
  return {};
}

const std::vector<OptionDef>& option_table() {
  // Built once, on the first call, and safely so even if several threads arrive together.
  // References and pointers into the table therefore stay valid until the program ends. The
  // profile keys are copied in at that moment, so a profile installed later does not show up among
  // the choices.
  static const std::vector<OptionDef> table = build_table();
  return table;
}

const std::vector<PanelOptionDef>& panel_option_table() {
  // Same lifetime and one-time construction as the conversion table, but independent of it: using
  // one does not build the other.
  static const std::vector<PanelOptionDef> table = build_panel_table();
  return table;
}

PanelOptions default_panel_options() {
  PanelOptions options;
  // The help entry is walked too, but it has no field and apply_default does nothing for it.
  for (const auto& def : panel_option_table()) apply_default(options, def);
  return options;
}

ConversionOptions default_options() {
  ConversionOptions options;
  // Each entry writes its own field, so the order does not matter here. Afterwards profile is
  // "KV", format is "Auto", preflight is true and targetsize is absent. Flags and numbers that no
  // switch fills, such as iskindle, keep the zero or false from their initializers until
  // checkOptions sets them.
  for (const auto& def : option_table()) apply_default(options, def);
  return options;
}

}  // namespace pagelark
