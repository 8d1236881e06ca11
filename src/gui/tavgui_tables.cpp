// The fixed tables of the option panel: formats, devices, the first-run option map and the
// order of the control map.
#include <QIcon>

#include "gui/tavgui.hpp"

namespace pagelark::gui {

// The ":/" paths are read from the resources built into the program, not from disk. A path that
// matches no resource raises no error and merely yields an icon that draws nothing, so a renamed
// picture has to be changed here as well.
Icons::Icons()
    : deviceKindle(QStringLiteral(":/Devices/icons/Kindle.png")),
      deviceKobo(QStringLiteral(":/Devices/icons/Kobo.png")),
      deviceRmk(QStringLiteral(":/Devices/icons/Rmk.png")),
      deviceOther(QStringLiteral(":/Devices/icons/Other.png")),
      MOBIFormat(QStringLiteral(":/Formats/icons/MOBI.png")),
      CBZFormat(QStringLiteral(":/Formats/icons/CBZ.png")),
      EPUBFormat(QStringLiteral(":/Formats/icons/EPUB.png")),
      KFXFormat(QStringLiteral(":/Formats/icons/KFX.png")),
      info(QStringLiteral(":/Status/icons/info.png")),
      warning(QStringLiteral(":/Status/icons/warning.png")),
      error(QStringLiteral(":/Status/icons/error.png")),
      programIcon(QStringLiteral(":/Icon/icons/pagelark.png")) {}

// Compares the whole word, case included, and falls back to the EPUB icon. "PDF" therefore gets
// the EPUB icon, and so would "MOBI-PASSTHROUGH", because it is not equal to "MOBI". The result
// refers to a member, so it must not outlive this Icons object.
const QIcon& Icons::format(const QString& word) const {
  if (word == QLatin1String("MOBI")) return MOBIFormat;
  if (word == QLatin1String("CBZ")) return CBZFormat;
  if (word == QLatin1String("KFX")) return KFXFormat;
  return EPUBFormat;
}

// The table is built on the first call and then shared, so callers may keep the reference for as
// long as the program runs. The labels go through fromUtf8 because they hold a dash or an arrow
// outside ASCII.
const std::vector<FormatEntry>& format_table() {
  // The middle column uses just the words MOBI, EPUB, CBZ and KFX, the ones Icons::format has a
  // picture for, while the last column tells the entries apart. PDF is thus paired with EPUB, and
  // MOBI-PASSTHROUGH with MOBI. The last words are unique, the middle ones are not.
  static const std::vector<FormatEntry> table = {
      {QString::fromUtf8("Kindle manga — best fit (MOBI)"), "MOBI", "MOBI"},
      {QString::fromUtf8("EPUB — works almost everywhere"), "EPUB", "EPUB"},
      {QString::fromUtf8("CBZ — keep comic pages"), "CBZ", "CBZ"},
      {QString::fromUtf8("PDF — easy to share"), "EPUB", "PDF"},
      {QString::fromUtf8("Send to Kindle — EPUB"), "KFX", "KFX"},
      {QString::fromUtf8("EPUB book → older Kindle (MOBI)"), "MOBI", "MOBI-PASSTHROUGH"},
  };
  return table;
}

// Rows keep the order written here, and the empty rows divide them into groups: current Kindle,
// Kobo and reMarkable models, "Other", then older Kindles and older Kobos. Code that walks the
// table must expect those empty rows.
const std::vector<DeviceEntry>& device_table() {
  // Short names for true and false, so that the flag columns below stay aligned and readable.
  constexpr bool Y = true;
  constexpr bool N = false;
  // The label identifies a row, the code does not: KPW34 stands for both the Oasis 8 and the
  // Paperwhite 7/10, K34 for the Touch and the Keyboard, KoC for the Clara 2E and the Clara HD,
  // KoL for the Libra 2 and the Libra H2O. A search by code stops at whichever row comes first.
  static const std::vector<DeviceEntry> table = {
      {"Kindle Scribe Colorsoft", "KSCS", Y, N, 3, N, Y},
      {"Kindle Scribe 3", "KS3", Y, N, 3, N, N},
      {"Kindle Colorsoft", "KCS", Y, N, 0, Y, Y},
      {"Kindle Paperwhite 12", "KPW6", Y, N, 0, Y, N},
      {"Kindle Scribe 1/2", "KS", Y, N, 0, N, N},
      {"Kindle Paperwhite 11", "KPW5", Y, N, 0, Y, N},
      {"Kindle 11", "K11", Y, N, 0, Y, N},
      {"Kindle Oasis 9/10", "KO", Y, N, 0, Y, N},
      {},
      {"Kobo Clara 2E", "KoC", N, N, 1, Y, N},
      {"Kobo Clara Colour", "KoCC", N, N, 1, Y, Y},
      {"Kobo Sage", "KoS", N, N, 1, Y, N},
      {"Kobo Libra 2", "KoL", N, N, 1, Y, N},
      {"Kobo Libra Colour", "KoLC", N, N, 1, Y, Y},
      {"Kobo Elipsa", "KoE", N, N, 1, Y, N},
      {"Kobo Nia", "KoN", N, N, 1, Y, N},
      {},
      {"reMarkable 1", "Rmk1", N, N, 3, Y, N},
      {"reMarkable 2", "Rmk2", N, N, 3, Y, N},
      {"reMarkable Paper Pro", "RmkPP", N, N, 3, Y, Y},
      {"reMarkable Paper Pro Move", "RmkPPMove", N, N, 3, Y, Y},
      {},
      {"Other", "OTHER", N, Y, 1, N, N},
      {},
      {"Kindle 1324x1986", "KS1324", Y, N, 0, N, N},
      {"Kindle 1920x1920", "KS1920", Y, N, 0, N, N},
      {"Kindle 1860x1920", "KS1860", Y, N, 0, N, N},
      {"Kindle 1240x1860", "KS1240", Y, N, 0, N, N},
      {"Kindle 8/10", "K810", Y, N, 0, N, N},
      {"Kindle Oasis 8", "KPW34", Y, N, 0, Y, N},
      {"Kindle Paperwhite 7/10", "KPW34", Y, N, 0, Y, N},
      {"Kindle Voyage", "KV", Y, N, 0, Y, N},
      {"Kindle Paperwhite 5/6", "KPW", Y, N, 0, N, N},
      {"Kindle 4/5/7", "K57", Y, N, 0, N, N},
      {"Kindle Touch", "K34", N, N, 0, N, N},
      {"Kindle Keyboard", "K34", N, N, 0, N, N},
      {"Kindle DX", "KDX", N, N, 2, N, N},
      {"Kindle 2", "K2", N, N, 0, N, N},
      {"Kindle 1", "K1", N, N, 0, N, N},
      {},
      {"Kobo Aura", "KoA", N, N, 1, N, N},
      {"Kobo Aura ONE", "KoAO", N, N, 1, Y, N},
      {"Kobo Aura H2O", "KoAH2O", N, N, 1, Y, N},
      {"Kobo Aura HD", "KoAHD", N, N, 1, Y, N},
      {"Kobo Clara HD", "KoC", N, N, 1, Y, N},
      {"Kobo Forma", "KoF", N, N, 1, Y, N},
      {"Kobo Glo HD", "KoGHD", N, N, 1, N, N},
      {"Kobo Glo", "KoG", N, N, 1, N, N},
      {"Kobo Libra H2O", "KoL", N, N, 1, Y, N},
      {"Kobo Mini/Touch", "KoMT", N, N, 1, N, N},
  };
  return table;
}

// Returns a new map on each call, so a caller may change its copy freely. The keys are spelled as
// in control_map_keys(); a control without an entry gets no first-run value from here.
QVariantMap default_gui_options() {
  // For the boxes, 2 is the number of Qt::Checked and 0 that of Qt::Unchecked. The slider values
  // must lie inside the ranges set in setupUi: 0 to 250 for gamma, 0 to 300 for cropping power.
  return {{"gammaSlider", 0}, {"croppingBox", 0}, {"croppingPowerSlider", 100},
          {"rotateBox", 2},   {"mangaBox", 2},    {"blankPageScanBox", 2}};
}

// Translates the three-state box into the option's own numbering, which differs from Qt's. Qt
// counts partially checked as 1 and checked as 2, while here partial gives 2 and checked gives 1,
// so a plain cast would swap the two modes.
int spread_splitter_mode(Qt::CheckState state) {
  switch (state) {
    case Qt::PartiallyChecked: return 2;
    case Qt::Checked: return 1;
    default: return 0;
  }
}

// The sequence is part of the result: the list gives the control map its order, so a new key needs
// a deliberate place. Keys resemble object names but are not all equal to them: "jpegQuality" is
// listed, whereas the spin box is named "jpegQualitySpinBox". Title, author, device and format
// have no key here.
const QStringList& control_map_keys() {
  static const QStringList keys = {"mangaBox",
                                   "lightnovelBox",
                                   "ebokBox",
                                   "invertDirectionBox",
                                   "languageEdit",
                                   "rotateBox",
                                   "qualityBox",
                                   "vertical4PanelBox",
                                   "gammaBox",
                                   "autoLevelBox",
                                   "autocontrastBox",
                                   "croppingBox",
                                   "croppingPowerSlider",
                                   "preserveMarginBox",
                                   "interPanelCropBox",
                                   "upscaleBox",
                                   "borderBox",
                                   "webtoonBox",
                                   "outputSplit",
                                   "colorBox",
                                   "eraseRainbowBox",
                                   "disableProcessingBox",
                                   "legacyExtractBox",
                                   "pdfWidthBox",
                                   "smartCoverCropBox",
                                   "coverFillBox",
                                   "metadataTitleBox",
                                   "keepComicInfoBox",
                                   "mozJpegBox",
                                   "forcePngRgbBox",
                                   "webpBox",
                                   "pngLegacyBox",
                                   "noQuantizeBox",
                                   "jpegQualityBox",
                                   "jpegQuality",
                                   "widthBox",
                                   "heightBox",
                                   "deleteBox",
                                   "tempDirBox",
                                   "spreadShiftBox",
                                   "onePageLandscapeBox",
                                   "fileFusionBox",
                                   "blankPageScanBox",
                                   "defaultOutputFolderBox",
                                   "noRotateBox",
                                   "rotateRightBox",
                                   "rotateFirstBox",
                                   "maximizeStrips",
                                   "gammaSlider",
                                   "chunkSizeCheckBox",
                                   "chunkSizeBox"};
  return keys;
}

}  // namespace pagelark::gui
