/*
 * Drives the main window. The constructor builds the widgets, reads the settings, creates the
 * threads and applies the stored choices through the handlers that user actions run. Those
 * handlers keep dependent controls consistent, and get_options turns the control states into a
 * conversion's options, while controlMap and restoreOptions carry them to and from the settings.
 * The job list mixes sources and messages, told apart by MESSAGE_ROLE, and sourcePaths returns the
 * sources. conversionAlive is shared state: while it is set new sources are refused, and closing
 * the window clears it to ask the run to stop.
 */
#include "gui/tavgui.hpp"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QScrollArea>
#include <QStyleFactory>
#include <QSystemTrayIcon>
#include <QTextDocument>
#include <QUrl>
#include <cmath>

#include "core/fs.hpp"
#include "core/version.hpp"
#include "gui/application.hpp"
#include "gui/branding.hpp"
#include "gui/main_window.hpp"
#include "gui/metadata_editor.hpp"
#include "gui/option_controls.hpp"
#include "gui/preflight_thread.hpp"
#include "gui/spread_labels.hpp"
#include "gui/worker.hpp"
#include "options/option_table.hpp"
#include "sources/comic_archive.hpp"

// The icons are compiled into this static library; make sure the linker keeps them.
static void init_icon_resources() { Q_INIT_RESOURCE(icons); }

namespace pagelark::gui {

namespace {

// The number kept in the settings: 0 unchecked, 1 partly checked, 2 checked.
int state_of(const QCheckBox* box) { return static_cast<int>(box->checkState()); }
// Partly checked counts as on; options that give the half state its own meaning compare checkState
// themselves.
bool on(const QCheckBox* box) { return box->checkState() != Qt::Unchecked; }
std::string text_of(const QString& text) { return text.toStdString(); }

// Half-way values cannot occur for whole-number slider positions, so plain rounding serves.
int snap_to_five(int value) { return static_cast<int>(std::lround(value / 5.0)) * 5; }

}  // namespace

// Becomes a child of the window, so the window must outlive it. The steps below depend on their
// order: widgets first, then settings, then threads and signals, then the lists and the stored
// choices.
TAVGUI::TAVGUI(QApplicationMessaging& app, QMainWindowTAV& window)
    : QObject(&window),
      settings(SETTINGS_ORGANIZATION, SETTINGS_APPLICATION),
      app_(app),
      window_(window) {
  // The resource has to be registered before any icon in it can be loaded.
  init_icon_resources();
  setupUi(&window_);
  _buildModernShell();
  icons_ = std::make_unique<Icons>();

  readSettings();

  worker = new WorkerThread(*this, window_);
  progress = new ProgressThread(*worker, window_);
  tray = new SystemTrayIcon(icons_->programIcon, window_);
  installDialogs();
  editor = std::make_unique<TAVGUI_MetaEditor>(&window_);

  // Platform adjustments: the Fusion style everywhere but macOS; a first start opens at 860x860.
#ifndef Q_OS_MACOS
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
#endif
  if (windowSize == QLatin1String("0x0")) window_.resize(860, 860);

  addMessage(QStringLiteral("<b>Start here:</b> Drop a manga, book, PDF, comic archive, or page "
                            "folder into this box."),
             QStringLiteral("info"));
  addMessage(QString::fromUtf8("<b>No-fuss defaults are already on.</b> Pick your reader, then "
                               "click “Make my book.”"),
             QStringLiteral("info"));

  const auto& tools = available_archive_tools();
  // handleMessage reads these two flags to decide whether CB7, 7Z, CBR and RAR files are accepted.
  tar = std::find(tools.begin(), tools.end(), TAR) != tools.end();
  sevenzip = std::find(tools.begin(), tools.end(), SEVENZIP) != tools.end();
  if (!tar && !sevenzip) {
    addMessage(QStringLiteral("<a href=\"%1\">Install 7-Zip from the official site</a> only if "
                              "you use CBR, RAR, CB7, or 7Z. EPUB, CBZ, ZIP, and PDF already "
                              "work.")
                   .arg(SEVEN_ZIP_URL),
               QStringLiteral("warning"));
  }

  detectKindleGen();
  // Connected before the stored choices are applied, because setting a check box then runs its
  // toggle handler and brings the dependent controls along.
  wireSignals();
  modeChange(1);

  // The device and format lists, then the stored choices and option states.
  const auto& devices = device_table();
  // Separators take a row in the box too, which keeps box index and table index equal;
  // currentDevice() relies on that. The icon is chosen by the first text test that matches, with
  // the Kindle icon for the rest.
  for (const auto& device : devices) {
    if (device.separator()) {
      deviceBox->insertSeparator(deviceBox->count());
    } else if (device.text == QLatin1String("Other")) {
      deviceBox->addItem(icons_->deviceOther, device.text);
    } else if (device.text.contains(QLatin1String("reM"))) {
      deviceBox->addItem(icons_->deviceRmk, device.text);
    } else if (device.text.contains(QLatin1String("Ko"))) {
      deviceBox->addItem(icons_->deviceKobo, device.text);
    } else {
      deviceBox->addItem(icons_->deviceKindle, device.text);
    }
  }
  for (const auto& format : format_table()) {
    formatBox->addItem(icons_->format(format.icon), format.text);
  }
  // A stored index may lie outside the table or land on a separator, which is no device. Either
  // case falls back to the first entry.
  if (lastDevice < 0 || lastDevice >= static_cast<int>(devices.size()) ||
      devices[static_cast<std::size_t>(lastDevice)].separator()) {
    lastDevice = 0;
  }
  if (currentFormat < 0 || currentFormat >= static_cast<int>(format_table().size())) {
    currentFormat = 0;
  }
  deviceBox->setCurrentIndex(lastDevice);
  // setCurrentIndex does not emit activated, so the device's rules have to be applied by hand.
  changeDevice();
  // changeDevice() has just selected the device's default format, so a different stored one goes
  // on top. The stored options follow last, because both calls reset some of the boxes.
  if (currentFormat != currentDevice().defaultFormat) changeFormat(currentFormat);
  restoreOptions();

  worker->sync();
  if (QSystemTrayIcon::isSystemTrayAvailable()) tray->show();

  // Work folders left behind by a crashed run; folders of conversions still running (in any
  // process) hold a lock and are kept.
  checkPre("TAV-");

  // A saved size looks like 1024x768. Unless it splits into two positive whole numbers it is
  // ignored and the window keeps the size it has.
  const QStringList size = windowSize.split(QLatin1Char('x'));
  if (windowSize != QLatin1String("0x0") && size.size() == 2) {
    bool wide = false;
    bool high = false;
    const int width = size[0].toInt(&wide);
    const int height = size[1].toInt(&high);
    if (wide && high && width > 0 && height > 0) window_.resize(width, height);
  }
  _applyModernTheme();
  window_.setWindowTitle(APP_NAME + QLatin1Char(' ') +
                         QString::fromUtf8(VERSION.data(), static_cast<qsizetype>(VERSION.size())));
  window_.show();
  window_.raise();
  applyResponsiveLayout();
}

TAVGUI::~TAVGUI() {
  // A run still going when the window goes away is asked to stop and waited for.
  conversionAlive = false;
  worker->sync();
  // worker was handed this object and progress was handed worker, so both must have finished
  // before the members go away.
  worker->wait();
  progress->stop();
  progress->wait();
  // A safety scan still reading is let finish: a running thread must not be destroyed.
  if (preflightScanner != nullptr) preflightScanner->wait();
  // A spread scan is stopped; its thread object waits for it and removes its previews.
  if (spreadScanner != nullptr) spreadScanner->stop();
}

void TAVGUI::wireSignals() {
  connect(&app_, &QApplicationMessaging::messageFromOtherInstance, this,
          [this](const QByteArray& message) { handleMessage(QString::fromUtf8(message)); });
  connect(clearButton, &QPushButton::clicked, this, &TAVGUI::clearJobs);
  // The lambda drops the checked flag that clicked carries, so the method runs with its default
  // argument.
  connect(editorButton, &QPushButton::clicked, this, [this] { selectFileMetaEditor(); });
  connect(labelSpreadsButton, &QPushButton::clicked, this, &TAVGUI::labelSpreadsStart);
  connect(jobList, &QListWidget::itemDoubleClicked, this, &TAVGUI::editSourceMetadata);
  connect(fileButton, &QPushButton::clicked, this, &TAVGUI::selectFile);
  connect(directoryButton, &QPushButton::clicked, this, &TAVGUI::selectDir);
  connect(defaultOutputFolderButton, &QPushButton::clicked, this,
          &TAVGUI::selectDefaultOutputFolder);
  connect(preflightButton, &QPushButton::clicked, this, &TAVGUI::scanSelectedSources);
  connect(convertButton, &QPushButton::clicked, this, &TAVGUI::convertStart);
  connect(helpButton, &QPushButton::clicked, this, &TAVGUI::openFriendlyHelp);
  // With the default connection type a signal emitted on another thread is queued and its slot
  // runs on the GUI thread, where widgets must be touched.
  connect(&window_, &QMainWindowTAV::progressBarTick, this, &TAVGUI::updateProgressbar);
  connect(&window_, &QMainWindowTAV::modeConvert, this, &TAVGUI::modeConvert);
  connect(&window_, &QMainWindowTAV::addTrayMessage, tray, &SystemTrayIcon::addTrayMessage);
  connect(&window_, &QMainWindowTAV::showDialog, this, &TAVGUI::showDialog);
  connect(&window_, &QMainWindowTAV::hideProgressBar, this, &TAVGUI::hideProgressBar);
  connect(&window_, &QMainWindowTAV::forceShutdown, this, &TAVGUI::forceShutdown);
  const auto open = [this](QPushButton* button, const QString& url) {
    // The URL is copied into the inner lambda, which lives on after the reference parameter is
    // gone.
    connect(button, &QPushButton::clicked, this, [url] { QDesktopServices::openUrl(QUrl(url)); });
  };
  open(anilistButton, ANILIST_URL);
  open(linkedInButton, LINKEDIN_URL);
  open(redditMangaButton, REDDIT_MANGA_URL);
  open(redditKindleButton, REDDIT_KINDLE_URL);
  open(redditCollectorsButton, REDDIT_COLLECTORS_URL);
  connect(advancedButton, &QPushButton::toggled, this, &TAVGUI::_toggleAdvanced);
  connect(gammaSlider, &QSlider::valueChanged, this, &TAVGUI::changeGamma);
  connect(croppingPowerSlider, &QSlider::valueChanged, this, &TAVGUI::changeCroppingPower);
  // stateChanged passes 0, 1 or 2, so a handler can tell half checked from checked. It fires on
  // changes made by code as well, which lets one handler set off another.
  const std::vector<std::pair<QCheckBox*, void (TAVGUI::*)(int)>> toggles = {
      {gammaBox, &TAVGUI::togglegammaBox},
      {croppingBox, &TAVGUI::togglecroppingBox},
      {jpegQualityBox, &TAVGUI::togglejpegqualityBox},
      {webtoonBox, &TAVGUI::togglewebtoonBox},
      {qualityBox, &TAVGUI::togglequalityBox},
      {mozJpegBox, &TAVGUI::toggleImageFormatBox},
      {chunkSizeCheckBox, &TAVGUI::togglechunkSizeCheckBox},
      {fileFusionBox, &TAVGUI::togglefileFusionBox},
      {metadataTitleBox, &TAVGUI::togglemetadataTitleBox},
  };
  for (const auto& [box, handler] : toggles) connect(box, &QCheckBox::stateChanged, this, handler);
  // activated fires for a user's choice and not for setCurrentIndex. Code that changes the
  // selection therefore calls changeDevice or changeFormat itself, and changeFormat can set the
  // index without calling itself again.
  connect(deviceBox, &QComboBox::activated, this, [this](int) { changeDevice(); });
  connect(formatBox, &QComboBox::activated, this, [this](int index) { changeFormat(index); });
  connect(titleEdit, &QLineEdit::textChanged, this, &TAVGUI::toggletitleEdit);
  connect(&window_, &QMainWindowTAV::addMessage, this,
          [this](const QString& text, const QString& kind, bool replace) {
            addMessage(text, kind, replace);
          });
  window_.closeHandler = [this](QCloseEvent* event) { saveSettings(event); };
}

// ---- settings ----

void TAVGUI::readSettings() {
  settingsVersion = settings.value("settingsVersion", QString()).toString();
  lastPath = settings.value("lastPath", QString()).toString();
  defaultOutputFolder = settings.value("defaultOutputFolder", QString()).toString();
  // A remembered folder that no longer exists is forgotten; an empty string means that none is
  // chosen.
  if (!defaultOutputFolder.isEmpty() && !QFileInfo(defaultOutputFolder).isDir()) {
    defaultOutputFolder.clear();
  }
  lastDevice = settings.value("lastDevice", 3).toInt();
  currentFormat = settings.value("currentFormat", 0).toInt();
  startNumber = settings.value("startNumber", 0).toInt();
  windowSize = settings.value("windowSize", QStringLiteral("0x0")).toString();
  const QVariant stored = settings.value("options");
  // A missing value or one of another type gives the full defaults. A stored map is taken as it
  // is, and restoreOptions skips the keys it lacks.
  options = stored.typeId() == QMetaType::QVariantMap ? stored.toMap() : default_gui_options();
}

// Gives null when no check box has that name, which both callers test for, since some keys belong
// to other kinds of widgets.
QCheckBox* TAVGUI::checkBoxNamed(const QString& name) const {
  return window_.findChild<QCheckBox*>(name);
}

// Keys missing from the stored map leave their control as the device and format set it, and so do
// sliders and check boxes that are disabled. Setting a box runs its handler, which can enable or
// disable a box that comes later, so the order of control_map_keys() affects the result.
void TAVGUI::restoreOptions() {
  for (const QString& key : control_map_keys()) {
    if (!options.contains(key)) continue;
    const QVariant value = options.value(key);
    if (key == QLatin1String("widthBox")) {
      widthBox->setValue(value.toInt());
    } else if (key == QLatin1String("heightBox")) {
      heightBox->setValue(value.toInt());
    } else if (key == QLatin1String("languageEdit")) {
      languageEdit->setText(value.toString());
    } else if (key == QLatin1String("gammaSlider")) {
      if (gammaSlider->isEnabled()) {
        gammaSlider->setValue(static_cast<int>(value.toDouble()));
        // setValue emits nothing when the slider already stands at that value, so the direct call
        // makes sure that gammaValue and the label are set.
        changeGamma(static_cast<int>(value.toDouble()));
      }
    } else if (key == QLatin1String("croppingPowerSlider")) {
      if (croppingPowerSlider->isEnabled()) {
        croppingPowerSlider->setValue(static_cast<int>(value.toDouble()));
        changeCroppingPower(static_cast<int>(value.toDouble()));
        // Restored here together with the trimming strength, because the check box lookup at the
        // end does not find this number box under its own key.
        preserveMarginBox->setValue(options.value("preserveMarginBox", 0).toInt());
      }
    } else if (key == QLatin1String("jpegQuality")) {
      jpegQualitySpinBox->setValue(value.toInt());
    } else if (key == QLatin1String("chunkSizeBox")) {
      chunkSizeBox->setValue(value.toInt());
    } else if (QCheckBox* box = checkBoxNamed(key); box != nullptr && box->isEnabled()) {
      const int state = value.toInt();
      // A number outside the three check states is ignored and the box stays as it is.
      if (state >= 0 && state <= 2) box->setCheckState(static_cast<Qt::CheckState>(state));
    }
  }
}

QVariantMap TAVGUI::controlMap() const {
  QVariantMap map;
  for (const QString& key : control_map_keys()) {
    if (key == QLatin1String("languageEdit")) {
      map.insert(key, languageEdit->text());
    } else if (key == QLatin1String("croppingPowerSlider")) {
      // Stored in slider units, hundredths, which restoreOptions feeds straight back. Rounding
      // matters: 1.15 * 100 comes out just below 115 in floating point, and a plain cast would
      // save 114.
      map.insert(key, static_cast<int>(std::lround(croppingPowerValue * 100)));
    } else if (key == QLatin1String("gammaSlider")) {
      map.insert(key, static_cast<int>(std::lround(gammaValue * 100)));
    } else if (key == QLatin1String("preserveMarginBox")) {
      map.insert(key, preserveMarginBox->value());
    } else if (key == QLatin1String("jpegQuality")) {
      map.insert(key, jpegQualitySpinBox->value());
    } else if (key == QLatin1String("widthBox")) {
      map.insert(key, widthBox->value());
    } else if (key == QLatin1String("heightBox")) {
      map.insert(key, heightBox->value());
    } else if (key == QLatin1String("chunkSizeBox")) {
      map.insert(key, chunkSizeBox->value());
    } else if (const QCheckBox* box = checkBoxNamed(key); box != nullptr) {
      // Saved whether or not the box is enabled, unlike restoring, which passes over disabled
      // boxes.
      map.insert(key, state_of(box));
    }
  }
  return map;
}

// Closing during a run clears conversionAlive, disables the convert button and refuses the event.
// While that button stays disabled, further attempts are refused too; otherwise the event is left
// alone and the window closes. The settings are written in each of these cases.
void TAVGUI::saveSettings(QCloseEvent* event) {
  if (conversionAlive) {
    convertButton->setEnabled(false);
    addMessage(QStringLiteral("The process will be interrupted. Please wait."),
               QStringLiteral("warning"));
    conversionAlive = false;
    event->ignore();
  } else if (!convertButton->isEnabled()) {
    event->ignore();
  }
  settings.setValue("settingsVersion",
                    QString::fromUtf8(VERSION.data(), static_cast<qsizetype>(VERSION.size())));
  settings.setValue("lastPath", lastPath);
  settings.setValue("defaultOutputFolder", defaultOutputFolder);
  settings.setValue("lastDevice", deviceBox->currentIndex());
  settings.setValue("currentFormat", formatBox->currentIndex());
  // Counted from the value read at start-up, which is not changed here, so several attempts to
  // close in one session still add one: 4 is stored as 5 each time.
  settings.setValue("startNumber", startNumber + 1);
  settings.setValue(
      "windowSize",
      QStringLiteral("%1x%2").arg(window_.size().width()).arg(window_.size().height()));
  settings.setValue("options", controlMap());
  settings.sync();
  worker->sync();
  tray->hide();
}

// ---- panel logic ----

const DeviceEntry& TAVGUI::currentDevice() const {
  const auto& devices = device_table();
  const int index = deviceBox->currentIndex();
  // The index is -1 while nothing is selected. The first entry stands in for it, so the table must
  // not be empty.
  if (index < 0 || index >= static_cast<int>(devices.size())) return devices.front();
  return devices[static_cast<std::size_t>(index)];
}

const FormatEntry& TAVGUI::currentFormatEntry() const {
  const auto& formats = format_table();
  const int index = formatBox->currentIndex();
  if (index < 0 || index >= static_cast<int>(formats.size())) return formats.front();
  return formats[static_cast<std::size_t>(index)];
}

// Mode 1 hides the gamma and custom size panels, 2 shows gamma, 3 shows both; other numbers are
// ignored. get_options passes the custom size on in mode 3 alone.
void TAVGUI::modeChange(int mode) {
  if (mode < 1 || mode > 3) return;
  gammaWidget->setVisible(mode >= 2);
  customWidget->setVisible(mode == 3);
  currentMode = mode;
}

// Applies a device's rules to the panel. This overwrites the colour, upscale and border boxes, so
// choices made there by hand are lost when the device changes.
void TAVGUI::changeDevice() {
  const DeviceEntry& device = currentDevice();
  if (device.forceExpert) {
    modeChange(3);
  } else {
    modeChange(gammaBox->isChecked() ? 2 : 1);
  }
  colorBox->setChecked(device.forceColor);
  // Without an index this selects the device's default format. It has to run before
  // currentFormatEntry() is read below, or the message would be judged by the previous format.
  changeFormat();
  // In webtoon mode the box stays disabled whatever the device offers.
  if (!webtoonBox->isChecked()) qualityBox->setEnabled(device.pvOptions);
  upscaleBox->setChecked(device.defaultUpscale);
  upscaleBox->setEnabled(true);
  const QString& word = currentFormatEntry().word;
  if (device.label == QLatin1String("KCS") &&
      (word.contains(QLatin1String("MOBI")) || word.contains(QLatin1String("EPUB")))) {
    addMessage(QStringLiteral("Colorsoft MOBI/EPUB can have blank pages. Just go back a few "
                              "pages, exit, and reenter book."),
               QStringLiteral("info"));
  }
  if (device.label == QLatin1String("KDX")) {
    // Set after changeFormat(), which gives borderBox a state of its own and would overwrite this
    // one. Half checked stands for PNG in the first box and for white borders in the second.
    mozJpegBox->setCheckState(Qt::PartiallyChecked);
    borderBox->setCheckState(Qt::PartiallyChecked);
    pngLegacyBox->setChecked(true);
  }
  if (!device.pvOptions) qualityBox->setChecked(false);
  if (device.text == QLatin1String("Other")) {
    addMessage(QStringLiteral("For an unlisted reader, open More choices and enter its screen "
                              "width and height."),
               QStringLiteral("info"));
  }
}

// An empty index means the current device's default format.
void TAVGUI::changeFormat(std::optional<int> index) {
  const DeviceEntry& device = currentDevice();
  formatBox->setCurrentIndex(index.value_or(device.defaultFormat));
  if (!webtoonBox->isChecked()) qualityBox->setEnabled(device.pvOptions);
  const QString& word = currentFormatEntry().word;
  // An exact match, unlike the contains tests elsewhere: a longer word that includes MOBI does not
  // allow splitting. Unchecking the box as well as disabling it matters, because get_options looks
  // at the check state and not at whether a box is enabled.
  if (word == QLatin1String("MOBI")) {
    outputSplit->setEnabled(true);
  } else {
    outputSplit->setEnabled(false);
    outputSplit->setChecked(false);
  }
  if (word == QLatin1String("KFX")) {
    // Half checked selects PNG, and the change runs toggleImageFormatBox, which enables the PNG
    // boxes.
    mozJpegBox->setCheckState(Qt::PartiallyChecked);
    upscaleBox->setChecked(true);
  }
  if ((word == QLatin1String("CBZ") || word == QLatin1String("PDF")) && !webtoonBox->isChecked()) {
    addMessage(QStringLiteral("Partially check W/B Margins if you don't want the Pagelark to "
                              "extend the image margins."),
               QStringLiteral("info"));
    // Half checked becomes white_borders in get_options. The box is set on each format change, so
    // an earlier choice does not survive one.
    borderBox->setCheckState(Qt::PartiallyChecked);
  } else {
    borderBox->setCheckState(Qt::Unchecked);
  }
}

// Snaps to steps of five: 123 becomes 125 and 122 becomes 120. Setting the slider to the snapped
// value calls this method once more, and that call ends there because the value no longer changes.
void TAVGUI::changeGamma(int value) {
  const int snapped = snap_to_five(value);
  gammaSlider->setValue(snapped);
  gammaValue = snapped / 100.0;
  // Slider positions 0 and 5 read as Auto, and 0.10 is the first real value. get_options uses the
  // same limit, so the two must change together.
  gammaLabel->setText(gammaValue <= 0.09
                          ? QStringLiteral("Gamma: Auto")
                          : QStringLiteral("Gamma: ") + QString::number(gammaValue, 'f', 2));
}

// Snaps and calls itself again in the same way as changeGamma, but has no automatic setting at the
// low end.
void TAVGUI::changeCroppingPower(int value) {
  const int snapped = snap_to_five(value);
  croppingPowerSlider->setValue(snapped);
  croppingPowerValue = snapped / 100.0;
  croppingPowerLabel->setText(QStringLiteral("Border trimming strength: ") +
                              QString::number(croppingPowerValue, 'f', 2));
}

void TAVGUI::togglegammaBox(int state) {
  // Mode 3 already shows the gamma panel, and leaving it would hide the custom size fields.
  if (currentMode == 3) return;
  modeChange(state != 0 ? 2 : 1);
}

void TAVGUI::togglecroppingBox(int state) {
  if (state != 0) {
    croppingWidget->show();
  } else {
    croppingWidget->hide();
    // Turning trimming off puts the strength back to 1.00. The direct call covers a slider already
    // at 100, which would emit nothing.
    croppingPowerSlider->setValue(100);
    changeCroppingPower(100);
  }
}

void TAVGUI::togglejpegqualityBox(int state) { jpegQualityWidget->setVisible(state != 0); }

void TAVGUI::togglechunkSizeCheckBox(int state) { chunkSizeWidget->setVisible(state != 0); }

void TAVGUI::togglewebtoonBox(int state) {
  if (state != 0) {
    addMessage(QStringLiteral("You can choose a taller device profile to get taller cuts in "
                              "webtoon mode."),
               QStringLiteral("info"));
    addMessage(QStringLiteral("Try reading webtoon panels side by side in landscape!"),
               QStringLiteral("info"));
    // Unchecked as well as disabled, so that get_options sees these options as off. Unchecking
    // also runs their handlers: the one for croppingBox hides its panel and resets the strength.
    // The earlier states are not remembered, so leaving webtoon mode enables the boxes but does
    // not check them again.
    for (QCheckBox* box :
         {qualityBox, mangaBox, croppingBox, interPanelCropBox, autoLevelBox, autocontrastBox}) {
      box->setEnabled(false);
      box->setChecked(false);
    }
    rotateBox->setEnabled(false);
    borderBox->setEnabled(false);
    borderBox->setCheckState(Qt::PartiallyChecked);
  } else {
    // Goes by the device, since a reader without these view options must not get the box back.
    qualityBox->setEnabled(currentDevice().pvOptions);
    for (QCheckBox* box : {mangaBox, rotateBox, borderBox, upscaleBox, croppingBox,
                           interPanelCropBox, autoLevelBox, autocontrastBox}) {
      box->setEnabled(true);
    }
  }
}

// Fully checked forces upscaling on and locks that box. The other two states unlock it and return
// it to the device's default, which replaces a choice made by hand.
void TAVGUI::togglequalityBox(int state) {
  const DeviceEntry& device = currentDevice();
  if (state == 2) {
    if (device.label != QLatin1String("K57") && device.label != QLatin1String("KPW") &&
        device.label != QLatin1String("K810")) {
      addMessage(QStringLiteral("This option is intended for older Kindle models."),
                 QStringLiteral("warning"));
      addMessage(QStringLiteral("On this device, there will be conversion speed and quality "
                                "issues."),
                 QStringLiteral("warning"));
      addMessage(QStringLiteral("Use the Kindle Scribe profile if you want higher resolution "
                                "when zooming."),
                 QStringLiteral("warning"));
    }
    upscaleBox->setEnabled(false);
    upscaleBox->setChecked(true);
  } else {
    upscaleBox->setEnabled(true);
    upscaleBox->setChecked(device.defaultUpscale);
  }
}

// State 1, half checked, means PNG, and the three PNG boxes can be changed in that state alone.
// Disabling leaves their check marks in place, so they are still there when PNG is chosen again.
void TAVGUI::toggleImageFormatBox(int state) {
  if (state == 1) {
    const QString& word = currentFormatEntry().word;
    if (currentDevice().label.startsWith(QLatin1String("KS")) &&
        (word.contains(QLatin1String("MOBI")) || word.contains(QLatin1String("EPUB")))) {
      addMessage(QStringLiteral("Scribe PNG MOBI/EPUB has a lot of problems like blank "
                                "pages/sections. Use JPG instead."),
                 QStringLiteral("warning"));
    }
    for (QCheckBox* box : {pngLegacyBox, noQuantizeBox, forcePngRgbBox}) box->setEnabled(true);
  } else {
    for (QCheckBox* box : {pngLegacyBox, noQuantizeBox, forcePngRgbBox}) box->setEnabled(false);
  }
}

// Fusing files and taking the title from metadata exclude each other; fusion wins and locks the
// title box.
void TAVGUI::togglefileFusionBox(int state) {
  if (state != 0) {
    metadataTitleBox->setChecked(false);
    metadataTitleBox->setEnabled(false);
  } else {
    metadataTitleBox->setEnabled(true);
  }
}

// A typed title and the metadata title push each other out. Checking the box clears the field, and
// typing unchecks the box. Neither handler acts on the empty or unchecked state that the other one
// causes, so they do not call each other in circles.
void TAVGUI::togglemetadataTitleBox(int state) {
  if (state != 0) titleEdit->clear();
}

void TAVGUI::toggletitleEdit(const QString& text) {
  if (!text.isEmpty()) metadataTitleBox->setChecked(false);
}

// ---- the options record ----

std::pair<ConversionOptions, QString> TAVGUI::get_options() const {
  // Starts from the defaults. An unchecked box mostly writes nothing, so the default of its field
  // stands.
  ConversionOptions o = default_options();
  const QString word = currentFormatEntry().word;
  o.profile = text_of(currentDevice().label);
  o.format = text_of(word);

  if (on(mangaBox)) o.righttoleft = true;
  o.cropping = state_of(croppingBox);
  if (on(croppingBox)) {
    o.croppingp = croppingPowerValue;
    o.preservemargin = preserveMarginBox->value();
  }
  // One three-state box feeds two fields: half checked stretches, checked upscales, unchecked sets
  // neither. The quality, contrast, border and image format boxes below are split up the same way.
  if (upscaleBox->checkState() == Qt::PartiallyChecked) o.stretch = true;
  if (upscaleBox->checkState() == Qt::Checked) o.upscale = true;
  // Works in reverse to the other boxes: leaving it unchecked is what writes a value, and switches
  // the check off.
  if (!on(blankPageScanBox)) o.preflight = false;

  o.splitter = spread_splitter_mode(rotateBox->checkState());
  if (qualityBox->checkState() == Qt::PartiallyChecked) o.autoscale = true;
  if (qualityBox->checkState() == Qt::Checked) o.hq = true;
  if (metadataTitleBox->checkState() == Qt::PartiallyChecked) o.metadatatitle = 1;
  if (metadataTitleBox->checkState() == Qt::Checked) o.metadatatitle = 2;
  // Only a full check counts here; half checked gives false.
  o.filefusion = fileFusionBox->checkState() == Qt::Checked;
  // Pairs a box with the field it switches on. Half checked also counts, and the loop writes
  // nothing but true, so a field that is true by default cannot be turned off through this table.
  const std::vector<std::pair<const QCheckBox*, bool ConversionOptions::*>> flags = {
      {webtoonBox, &ConversionOptions::webtoon},
      {lightnovelBox, &ConversionOptions::lightnovel},
      {ebokBox, &ConversionOptions::ebok},
      {invertDirectionBox, &ConversionOptions::invertdirection},
      {colorBox, &ConversionOptions::forcecolor},
      {autoLevelBox, &ConversionOptions::autolevel},
      {onePageLandscapeBox, &ConversionOptions::onepagelandscape},
      {noRotateBox, &ConversionOptions::norotate},
      {spreadShiftBox, &ConversionOptions::spreadshift},
      {rotateRightBox, &ConversionOptions::rotateright},
      {rotateFirstBox, &ConversionOptions::rotatefirst},
      {vertical4PanelBox, &ConversionOptions::vertical4panel},
      {coverFillBox, &ConversionOptions::coverfill},
      {smartCoverCropBox, &ConversionOptions::smartcovercrop},
      {pdfWidthBox, &ConversionOptions::pdfwidth},
      {legacyExtractBox, &ConversionOptions::legacyextract},
      {eraseRainbowBox, &ConversionOptions::eraserainbow},
      {forcePngRgbBox, &ConversionOptions::force_png_rgb},
      {pngLegacyBox, &ConversionOptions::pnglegacy},
      {noQuantizeBox, &ConversionOptions::noquantize},
      {webpBox, &ConversionOptions::webp},
      {maximizeStrips, &ConversionOptions::maximizestrips},
      {disableProcessingBox, &ConversionOptions::noprocessing},
      {tempDirBox, &ConversionOptions::tempdir},
      {deleteBox, &ConversionOptions::delete_},
  };
  for (const auto& [box, field] : flags) {
    if (on(box)) o.*field = true;
  }
  if (on(outputSplit)) o.batchsplit = 2;
  if (autocontrastBox->checkState() == Qt::PartiallyChecked) o.noautocontrast = true;
  if (autocontrastBox->checkState() == Qt::Checked) o.colorautocontrast = true;
  o.interpanelcrop = state_of(interPanelCropBox);
  if (borderBox->checkState() == Qt::PartiallyChecked) o.white_borders = true;
  if (borderBox->checkState() == Qt::Checked) o.black_borders = true;
  // Half checked forces PNG, checked asks for mozjpeg, and unchecked leaves both fields at their
  // defaults.
  if (mozJpegBox->checkState() == Qt::PartiallyChecked) o.forcepng = true;
  if (mozJpegBox->checkState() == Qt::Checked) o.mozjpeg = true;
  if (on(jpegQualityBox)) o.jpegquality = jpegQualitySpinBox->value();
  if (on(keepComicInfoBox)) o.keepcomicinfo = 1;
  // At or below 0.09 the label says Auto, so no gamma is passed on even though the box is checked.
  if (on(gammaBox) && gammaValue > 0.09) o.gamma = gammaValue;
  if (on(chunkSizeCheckBox)) o.targetsize = chunkSizeBox->value();

  // The size fields keep their numbers while hidden, so the mode decides whether they apply.
  if (currentMode == 3) {
    o.customwidth = widthBox->value();
    o.customheight = heightBox->value();
  }
  if (!targetDirectory.isEmpty()) o.output = text_of(targetDirectory);
  if (!titleEdit->text().isEmpty()) o.title = text_of(titleEdit->text());
  if (!authorEdit->text().isEmpty()) o.author = text_of(authorEdit->text());
  if (!languageEdit->text().isEmpty()) o.language = text_of(languageEdit->text());
  return {o, word};
}

// ---- job list ----

QString source_name(const QString& path) {
  QString trimmed = path;
  // fileName() is empty for a path that ends in a slash, so trailing separators go first:
  // /books/One/ gives One. A lone / is kept, has no name, and is returned as it stands.
  while (trimmed.size() > 1 &&
         (trimmed.endsWith(QLatin1Char('/')) || trimmed.endsWith(QLatin1Char('\\')))) {
    trimmed.chop(1);
  }
  const QString name = QFileInfo(trimmed).fileName();
  return name.isEmpty() ? path : name;
}

void TAVGUI::addSource(const QString& source) {
  auto* item = new QListWidgetItem(source_name(source), jobList);
  item->setToolTip(source);
  // The row shows the short name, while the full path travels in this role, where sourcePaths()
  // picks it up.
  item->setData(SOURCE_ROLE, source);
  jobList->scrollToBottom();
}

void TAVGUI::addMessage(const QString& message, const QString& kind, bool replace) {
  // takeItem hands the row over to the caller, hence the delete. The last row goes whatever it
  // holds, so replace suits a call that follows a message and not one that follows a source.
  if (replace && jobList->count() > 0) delete jobList->takeItem(jobList->count() - 1);
  static const QMap<QString, QString> labels = {
      {"info", "INFO"}, {"warning", "CHECK"}, {"error", "ERROR"}, {"success", "READY"}};
  QString shown = message;
  // An empty kind shows the message without a prefix, and an unknown kind is headed NOTE.
  if (!kind.isEmpty()) {
    shown = QStringLiteral("<b>") + labels.value(kind, QStringLiteral("NOTE")) +
            QStringLiteral(":</b> ") + message;
  }
  QTextDocument plain;
  plain.setHtml(message);
  auto* item = new QListWidgetItem(QStringLiteral("   ") + plain.toPlainText(), jobList);
  item->setData(MESSAGE_ROLE, true);
  // The item keeps the message as plain text, drawn transparent so that it does not show through
  // the label placed on top.
  item->setForeground(Qt::transparent);
  auto* label = new QLabel(shown);
  label->setTextFormat(Qt::RichText);
  label->setOpenExternalLinks(true);
  label->setWordWrap(true);
  label->setContentsMargins(4, 3, 4, 3);
  label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  // The list takes ownership of the label, which was created without a parent. The rows are sized
  // afterwards, because resizeMessageRows finds a label through its item.
  jobList->setItemWidget(item, label);
  resizeMessageRows();
  jobList->scrollToBottom();
}

void TAVGUI::resizeMessageRows() {
  // The space left after spacing on both sides, but at least 50: a viewport of 600 with spacing 4
  // gives 592.
  const int width = std::max(50, jobList->viewport()->width() - 2 * jobList->spacing());
  for (int row = 0; row < jobList->count(); ++row) {
    QListWidgetItem* item = jobList->item(row);
    const auto* label = qobject_cast<QLabel*>(jobList->itemWidget(item));
    // Source rows carry no label and keep their normal height.
    if (label == nullptr) continue;
    item->setSizeHint(QSize(width, std::max(label->heightForWidth(width), 34)));
  }
}

QStringList TAVGUI::sourcePaths() const {
  QStringList paths;
  for (int row = 0; row < jobList->count(); ++row) {
    const QListWidgetItem* item = jobList->item(row);
    if (item->data(MESSAGE_ROLE).toBool()) continue;
    const QVariant path = item->data(SOURCE_ROLE);
    // A row without a stored path is read by its text.
    paths << (path.isValid() ? path.toString() : item->text());
  }
  return paths;
}

void TAVGUI::clearJobs() { jobList->clear(); }

void TAVGUI::clearLeftovers() {
  // Clears once and drops the flag, so that sources added one after another do not wipe each other
  // out.
  if (!needClean) return;
  clearJobs();
  needClean = false;
}

// Takes sources from the command line, from another instance and from a drop. The window comes to
// the front even when the message is then refused: during a run, for a bare ARISE, or for a path
// already listed. Duplicates are found by comparing strings, so paths should arrive absolute and
// cleaned. A path that is neither a folder nor a file is ignored without a message.
void TAVGUI::handleMessage(const QString& message) {
  window_.raise();
  window_.activateWindow();
  if (conversionAlive || message == QLatin1String("ARISE") || sourcePaths().contains(message)) {
    return;
  }
  clearLeftovers();
  const QFileInfo info(message);
  if (info.isDir()) {
    addSource(message);
  } else if (info.isFile()) {
    static const QStringList always = {"pdf", "epub", "cbz", "zip"};
    static const QStringList with_tools = {"cb7", "7z", "cbr", "rar"};
    // Just the part after the last dot, in lower case: Vol1.CBZ gives cbz.
    const QString extension = info.suffix().toLower();
    if (always.contains(extension) || ((tar || sevenzip) && with_tools.contains(extension))) {
      addSource(message);
    } else {
      addMessage(QStringLiteral("Unsupported file type for ") + message, QStringLiteral("error"));
    }
  }
}

// Accepts any drag; what it contains is sorted out when it is dropped.
void TAVGUI::dragAndDrop(QDragEnterEvent* event) { event->acceptProposedAction(); }

void TAVGUI::dragAndDropAccepted(QDropEvent* event) {
  for (const QUrl& url : event->mimeData()->urls()) {
    if (!url.isLocalFile()) continue;
    // Cleaned as the command-line paths are, so that the duplicate check can recognise the same
    // source.
    handleMessage(QDir::cleanPath(url.toLocalFile()));
  }
  event->acceptProposedAction();
}

bool TAVGUI::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize) {
    if (watched == &window_) applyResponsiveLayout();
    if (watched == jobList->viewport()) resizeMessageRows();
    // Returning false lets the widget handle its own resize as well. The drag and drop branches
    // return true, which keeps those events from the widget.
    return false;
  }
  if (event->type() == QEvent::DragEnter) {
    dragAndDrop(static_cast<QDragEnterEvent*>(event));
    return true;
  }
  if (event->type() == QEvent::Drop) {
    dragAndDropAccepted(static_cast<QDropEvent*>(event));
    return true;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace pagelark::gui
