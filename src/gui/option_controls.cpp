/*
 * Supplies the fixed table of option check boxes: for each one its name, the window member that
 * holds it, a plain-language label and a rich-text tooltip. build() puts the rows together, and
 * the two tooltip helpers turn headings and paragraphs into HTML, plain() being the short form
 * without headings. extra_option_boxes() is the way in; it builds the table on the first call and
 * hands out the same one from then on. Nothing here touches a window: the rows only say which
 * member is meant, and the caller has to supply the Ui_mainWindow object.
 */
#include "gui/option_controls.hpp"

namespace pagelark::gui {

// Joins the pairs in the order given, one HTML paragraph for each, with the heading in bold and
// underlined on a line of its own above the text. An empty list still gives a complete but empty
// document. Headings and texts go in as they stand, without escaping, so a literal "<" or "&" in a
// tooltip has to be written as an HTML entity by whoever adds it.
QString rich_tip(const std::vector<std::pair<QString, QString>>& paragraphs) {
  QString html = QStringLiteral("<html><head/><body>");
  for (const auto& [heading, text] : paragraphs) {
    html += QStringLiteral("<p>");
    // Without this test a pair with no heading would start with an empty bold line and a line
    // break. plain() depends on it for all its paragraphs, and the tips of rotateFirstBox and
    // vertical4PanelBox use it for an opening sentence above their headed states.
    if (!heading.isEmpty()) {
      html += QStringLiteral("<b><u>") + heading + QStringLiteral("</u></b><br/>");
    }
    html += text + QStringLiteral("</p>");
  }
  return html + QStringLiteral("</body></html>");
}

namespace {

using U = Ui_mainWindow;
using Tip = std::vector<std::pair<QString, QString>>;

// For tips that explain an option as a whole and not state by state. Each string becomes a
// paragraph of its own, so the three strings given for noQuantizeBox show as three paragraphs.
// String literals that merely follow one another without a comma are joined by the compiler and
// stay one paragraph, so a forgotten comma between two strings merges them without an error.
QString plain(std::initializer_list<QString> paragraphs) {
  Tip tip;
  // The empty first half marks the paragraph as having no heading, which makes rich_tip leave out
  // the bold line.
  for (const auto& text : paragraphs) tip.emplace_back(QString(), text);
  return rich_tip(tip);
}

// Runs rich_tip for every row, so the finished HTML is stored in the table and need not be put
// together again when a tip is shown. The braced list is copied into the vector, a cost paid once
// because the result is kept in a static by extra_option_boxes().
std::vector<OptionCheckBox> build() {
  // In each row the string and the member pointer name the same member. The compiler checks the
  // pointer, so a member renamed in Ui_mainWindow stops the build here, but it does not check the
  // string, which has to be changed by hand. Tips that go state by state list them as unchecked,
  // indeterminate, checked; those naming the middle state describe a box with three states, such
  // as rotateBox, where the middle one means split and rotate. That is told in the tip text alone,
  // so a change to what a state does needs a change to its wording here.
  return {
      {"rotateBox", &U::rotateBox, "Rotate two-page spreads",
       rich_tip({{"Unchecked - Split", "Double page spreads will be cut into two separate pages."},
                 {"Indeterminate - Split and rotate",
                  "Double page spreads will be displayed twice. First split and then rotated."},
                 {"Checked - Rotate", "Double page spreads will be rotated."}})},
      {"qualityBox", &U::qualityBox, "Use extra-clear panel zoom",
       rich_tip({{"Unchecked - 4 panels", "Zoom each corner separately."},
                 {"Indeterminate - 2 panels", "Zoom only the top and bottom of the page."},
                 {"Checked - 4 high-quality panels",
                  "Zoom each corner separately. Try to increase the quality of magnification. "
                  "Check wiki for more details."}})},
      {"metadataTitleBox", &U::metadataTitleBox, "Use the title already inside the book",
       rich_tip({{"Unchecked - Don't use metadata Title", "Write default title."},
                 {"Indeterminate - Add metadata Title to the default schema",
                  "Write default title with Title from ComicInfo.xml or other embedded "
                  "metadata."},
                 {"Checked - Use metadata Title only",
                  "Write Title from ComicInfo.xml or other embedded metadata."}})},
      {"fileFusionBox", &U::fileFusionBox, "Join selected chapters into one book",
       plain({"Combines all selected files into a single file. (Helpful for combining chapters "
              "into volumes.)"})},
      {"webtoonBox", &U::webtoonBox, "This is a scrolling webtoon",
       plain({"Enable special parsing mode for Korean Webtoons."})},
      {"lightnovelBox", &U::lightnovelBox, "This is a light novel",
       plain({"Only resize images and preserve original file structure.",
              "Ignores most options besides JPEG quality, color mode, output folder."})},
      {"ebokBox", &U::ebokBox, "Mark this as a personal document",
       plain({"Force Kindle MOBI to be be tagged as EBOK instead of PDOC.",
              "This may cause USB loaded books to be deleted if you go online after a month "
              "offline."})},
      {"invertDirectionBox", &U::invertDirectionBox, "Reverse page-turn direction",
       plain({"Invert the page turn direction.",
              "Usually used with right to left manga but you want to page turn left to right. "
              "Spread splitting would still be right to left in this case.",
              "Will break various features like landscape mode order."})},
      {"outputSplit", &U::outputSplit, "Split oversized Kindle books automatically",
       rich_tip({{"Unchecked - Automatic mode", "The output will be split automatically."},
                 {"Checked - Volume mode",
                  "Every subdirectory will be considered as a separate volume."}})},
      {"colorBox", &U::colorBox, "Keep pages in color",
       plain({"Disable conversion to grayscale."})},
      {"autoLevelBox", &U::autoLevelBox, "Make dark ink look deeper",
       plain({"Makes the most common dark ink pure black. Helpful when text looks gray."})},
      {"autocontrastBox", &U::autocontrastBox, "Improve faded pages",
       rich_tip({{"Unchecked - BW only",
                  "Only autocontrast bw pages. Ignored for pages where near blacks or whites "
                  "don't exist."},
                 {"Indeterminate - Disabled", "Disable autocontrast"},
                 {"Checked - BW and Color",
                  "BW and color images will be autocontrasted. Ignored for pages where near "
                  "blacks or whites don't exist."}})},
      {"interPanelCropBox", &U::interPanelCropBox, "Remove empty space between panels",
       rich_tip({{"Unchecked - Disabled", "Disabled"},
                 {"Indeterminate - Horizontal", "Crop empty horizontal lines."},
                 {"Checked - Both", "Crop empty horizontal and vertical lines."}})},
      {"borderBox", &U::borderBox, "Choose white or black page borders",
       rich_tip({{"Unchecked - Autodetection",
                  "The color of margins fill will be detected automatically."},
                 {"Indeterminate - White", "Margins will be untouched."},
                 {"Checked - Black", "Margins will be filled with black color."}})},
      {"onePageLandscapeBox", &U::onePageLandscapeBox, "Center one page in landscape view",
       rich_tip({{"Unchecked - 2 page landscape", "2 viewports for left and right pages"},
                 {"Checked - 1 page landscape", "A single centered viewport for 1 page"}})},
      {"noRotateBox", &U::noRotateBox, "Never turn wide pages",
       plain({"Do not rotate double page spreads in spread splitter option."})},
      {"spreadShiftBox", &U::spreadShiftBox, "Move the first page for two-page art",
       plain({"Shift first page to opposite side in landscape for two page spread alignment"})},
      {"rotateRightBox", &U::rotateRightBox, "Turn wide pages the other way",
       plain({"Rotate 2 page spreads in opposite direction than normal."})},
      {"rotateFirstBox", &U::rotateFirstBox, "Show wide artwork first",
       rich_tip(
           {{"", "When the spread splitter option is partially checked,"},
            {"Unchecked - Rotate Last", "Put the rotated 2 page spread after the split spreads."},
            {"Checked - Rotate First",
             "Put the rotated 2 page spread before the split spreads."}})},
      {"vertical4PanelBox", &U::vertical4PanelBox, "Open tall panels first",
       rich_tip({{"", "In virtual panel mode:"},
                 {"Unchecked - Horizontal", "First two panels are the top panels."},
                 {"Checked - Vertical", "First two panels are the side panels."}})},
      {"coverFillBox", &U::coverFillBox, "Fill the whole screen with the cover",
       rich_tip({{"Resize cover to exact device resolution by center-cropping to aspect ratio "
                  "first.",
                  "May crop top/bottom or left/right depending on source aspect ratio. Not "
                  "implemented for Kindle Scribe."}})},
      {"smartCoverCropBox", &U::smartCoverCropBox, "Find the cover inside a wide image",
       plain({"Attempt to crop main cover from wide image."})},
      {"pdfWidthBox", &U::pdfWidthBox, "Fit PDF pages by width",
       plain({"Render vector PDFs to device width instead of height.",
              "Useful if you plan to crop a little off the top and bottom to fill screen."})},
      {"legacyExtractBox", &U::legacyExtractBox, "Try the backup PDF/EPUB reader",
       plain({"Try the backup PDF/EPUB reader if the normal reader cannot open this source."})},
      {"eraseRainbowBox", &U::eraseRainbowBox, "Reduce rainbow patterns on color e-ink",
       plain({"Erase rainbow effect on color eink screen by attenuating interfering "
              "frequencies"})},
      {"mozJpegBox", &U::mozJpegBox, "Choose page image type",
       rich_tip({{"Unchecked - JPEG", "Use JPEG files"},
                 {"Indeterminate - force PNG",
                  "Create PNG files instead JPEG for black and white images"},
                 {"Checked - mozJpeg",
                  "10-20% smaller JPEG file, with the same image quality, but processing time "
                  "multiplied by 2"}})},
      {"forcePngRgbBox", &U::forcePngRgbBox, "Keep color pages as PNG",
       plain({"Force full color images to be saved in lossless PNG format, dramatically "
              "increases the filesize."})},
      {"pngLegacyBox", &U::pngLegacyBox, "Use older-reader-safe PNG files",
       plain({"Use a more compatible 8 bit PNG instead of 4 bit."})},
      {"noQuantizeBox", &U::noQuantizeBox, "Keep full PNG color depth",
       plain({"Don't quantize PNG images to 16 colors (4 bit)",
              "This will double file size but preserve all 256 colors (8 bit).",
              "Eink only has 16 shades of gray so you probably don't want this."})},
      {"webpBox", &U::webpBox, "Use smaller WebP images",
       plain({"Replace JPG with lossy WebP and PNG with lossless WebP. This includes the JPG "
              "Quality.",
              "Ignored for Kindle EPUB/MOBI and all PDF."})},
      {"jpegQualityBox", &U::jpegQualityBox, "Choose finished image quality",
       plain({"The JPEG quality, on a scale from 0 (worst) to 95 (best).",
              "Default is 85 for most devices besides Kindle Scribe and Colorsoft, which are 90.",
              "Higher values are larger and higher quality, and may resolve blank page "
              "issues."})},
      {"maximizeStrips", &U::maximizeStrips, QString::fromUtf8("Rearrange very tall 1×4 strips"),
       rich_tip({{"Unchecked - 1x4", "Keep format 1x4 panels strips."},
                 {"Checked - 2x2", "Turn 1x4 strips to 2x2 to maximize screen usage."}})},
      {"disableProcessingBox", &U::disableProcessingBox, "Keep page images unchanged",
       plain({"Do not process any image, ignore profile and processing options."})},
      {"tempDirBox", &U::tempDirBox, "Keep temporary work beside the source",
       rich_tip({{"Unchecked - Main Drive", "Use dedicated temporary directory on main OS drive."},
                 {"Checked - Source File Drive",
                  "Create temporary file directory on source file drive."}})},
      {"keepComicInfoBox", &U::keepComicInfoBox, "Keep the original comic details file",
       plain({"Keep any original ComicInfo.xml files.",
              "Keeping this file may crash some readers like the Kobo native CBZ reader."})},
      {"gammaBox", &U::gammaBox, "Adjust page brightness",
       plain({"Fine-tune page brightness. Most people can leave this on Auto."})},
      {"chunkSizeCheckBox", &U::chunkSizeCheckBox, "Split very large finished books",
       rich_tip(
           {{"Unchecked",
             "Maximal output file size is 100 MB for Webtoon, 400 MB for others before "
             "split occurs."},
            {"Checked", "Output file size specified in \"Chunk size MB\" before split occurs."}})},
      {"deleteBox", &U::deleteBox, "Delete originals after conversion (not recommended)",
       plain({"Delete input file(s) or directory. It's not recoverable!"})},
  };
}

}  // namespace

// Callers get a reference to the one shared table and cannot change it through that reference. It
// stays valid until the static is destroyed at program exit, so there is no need to copy the
// table. The order of the rows is the order in which they are written in build().
const std::vector<OptionCheckBox>& extra_option_boxes() {
  // A static inside a function is initialised when control first reaches it, so no strings are
  // built at program start, and the language guarantees that it happens once even if several
  // threads call at the same time. Later calls skip build() and go straight to the return.
  static const std::vector<OptionCheckBox> table = build();
  return table;
}

}  // namespace pagelark::gui
