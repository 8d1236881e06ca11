#pragma once
// The desktop application's controller: builds the modern window over the generated form, keeps
// the option panel consistent, remembers it in the settings store, and turns it into the
// conversion options record the engine runs on.
#include <QObject>
#include <QSettings>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "gui/ui_main_window.hpp"
#include "options/conversion_options.hpp"

class QCloseEvent;
class QDialog;
class QDragEnterEvent;
class QDropEvent;
class QBoxLayout;
class QFrame;
class QGridLayout;
class QIcon;
class QListWidgetItem;
class QScrollArea;
class QSystemTrayIcon;

namespace pagelark::gui {

class QApplicationMessaging;
class QMainWindowTAV;
class WorkerThread;
class ProgressThread;
class SystemTrayIcon;
class SourcePreflightThread;
class TAVGUI_MetaEditor;
class SpreadPreviewThread;
class LabelSpreadsDialog;

struct Icons {
  QIcon deviceKindle, deviceKobo, deviceRmk, deviceOther;
  QIcon MOBIFormat, CBZFormat, EPUBFormat, KFXFormat;
  QIcon info, warning, error;
  QIcon programIcon;
  Icons();
  // The icon of a format-list row by its icon word ("MOBI", "EPUB", "CBZ", "KFX").
  [[nodiscard]] const QIcon& format(const QString& word) const;
};

// One entry of the format list.
struct FormatEntry {
  QString text;
  QString icon;  // "MOBI", "EPUB", "CBZ" or "KFX"
  QString word;  // the record's format
};

// One entry of the device list; an empty text is a separator.
struct DeviceEntry {
  QString text;
  QString label;  // device profile key
  bool pvOptions = false;
  bool forceExpert = false;
  int defaultFormat = 0;
  bool defaultUpscale = false;
  bool forceColor = false;
  [[nodiscard]] bool separator() const { return text.isEmpty(); }
};

[[nodiscard]] const std::vector<FormatEntry>& format_table();
[[nodiscard]] const std::vector<DeviceEntry>& device_table();

// The option map a first start uses.
[[nodiscard]] QVariantMap default_gui_options();

// rotateBox's check state to the spread splitter mode: partially checked 2, checked 1, else 0.
[[nodiscard]] int spread_splitter_mode(Qt::CheckState state);
inline constexpr Qt::CheckState DEFAULT_SPREAD_STATE = Qt::Checked;

// Keys of the control map in the order they are written and restored.
[[nodiscard]] const QStringList& control_map_keys();

// The last component of a source path after trailing separators (the whole path when that is
// empty): how the job list and the scan report name a source.
[[nodiscard]] QString source_name(const QString& path);

// Roles of job-list rows.
inline constexpr int SOURCE_ROLE = Qt::UserRole;
inline constexpr int MESSAGE_ROLE = Qt::UserRole + 1;

class TAVGUI : public QObject, public Ui_mainWindow {
  Q_OBJECT

 public:
  TAVGUI(QApplicationMessaging& app, QMainWindowTAV& window);
  ~TAVGUI() override;

  // ---- settings and the option panel ----
  void modeChange(int mode);
  void changeDevice();
  void changeFormat(std::optional<int> index = std::nullopt);
  void changeGamma(int value);
  void changeCroppingPower(int value);
  void togglegammaBox(int state);
  void togglecroppingBox(int state);
  void togglejpegqualityBox(int state);
  void togglechunkSizeCheckBox(int state);
  void togglewebtoonBox(int state);
  void togglequalityBox(int state);
  void toggleImageFormatBox(int state);
  void togglefileFusionBox(int state);
  void togglemetadataTitleBox(int state);
  void toggletitleEdit(const QString& text);
  void saveSettings(QCloseEvent* event);

  // The record the controls describe (before option checking) and the chosen format word.
  [[nodiscard]] std::pair<ConversionOptions, QString> get_options() const;

  // ---- layout ----
  void _toggleAdvanced(bool opened);
  void _applyModernTheme();

  // ---- runs ----
  void convertStart();
  void modeConvert(int enable);
  void updateProgressbar(const QString& command);
  void hideProgressBar();
  void showDialog(const QString& message, const QString& kind);
  void forceShutdown();

  // ---- sources, output folders and the safety scan ----
  void selectFile();
  void selectDir();
  void selectDefaultOutputFolder();
  [[nodiscard]] std::optional<QString> selectOutputFolder();
  bool is_directory_on_kindle(const QString& path);
  void scanSelectedSources();
  void showPreflightResults();

  // ---- metadata editor ----
  // Opens the editor for `sname`, or lets the user choose when it is empty.
  void selectFileMetaEditor(const QString& sname = {});
  // Double click in the job list: edits a source row's archive, or a folder's ComicInfo.xml.
  void editSourceMetadata(QListWidgetItem* item);
  // ---- two-page artwork ----
  // Looks for page pairs that may be one artwork in each source of the job list, in order, and
  // lets the user mark them; the marks go into the source's spreads side file.
  void labelSpreadsStart();
  [[nodiscard]] bool labellingSpreads() const { return spreadScanner != nullptr; }

  // ---- help and KindleGen ----
  void openFriendlyHelp();
  void detectKindleGen();
  void display_kindlegen_missing();

  // ---- job list ----
  void addSource(const QString& source);
  void addMessage(const QString& message, const QString& kind, bool replace = false);
  void clearJobs();
  // Clears what the last run or start-up left in the list, once, before new work is added.
  void clearLeftovers();
  void handleMessage(const QString& message);
  void dragAndDrop(QDragEnterEvent* event);
  void dragAndDropAccepted(QDropEvent* event);
  // Full paths of the source rows in list order; message rows are never sources.
  [[nodiscard]] QStringList sourcePaths() const;

  [[nodiscard]] const DeviceEntry& currentDevice() const;
  [[nodiscard]] const FormatEntry& currentFormatEntry() const;

  // ---- state (see the data model of the controller) ----
  QSettings settings;
  QString settingsVersion;
  QString lastPath;
  QString defaultOutputFolder;
  int lastDevice = 3;
  int currentFormat = 0;
  int startNumber = 0;
  QString windowSize;
  QVariantMap options;
  bool conversionAlive = false;
  bool needClean = true;
  bool kindleGen = false;
  double gammaValue = 1.0;
  double croppingPowerValue = 1.0;
  int currentMode = 1;
  QString targetDirectory;
  bool tar = false;
  bool sevenzip = false;
  QScrollArea* mainScroll{};
  QWidget* mainPage{};
  QFrame* dropCard{};
  QFrame* advancedPanel{};
  QPushButton* advancedButton{};
  QPushButton* helpButton{};
  QPushButton* preflightButton{};
  QPushButton* redditMangaButton{};
  QPushButton* redditKindleButton{};
  QPushButton* redditCollectorsButton{};
  QCheckBox* blankPageScanBox{};
  WorkerThread* worker{};
  ProgressThread* progress{};
  SystemTrayIcon* tray{};
  SourcePreflightThread* preflightScanner{};
  std::unique_ptr<TAVGUI_MetaEditor> editor;
  SpreadPreviewThread* spreadScanner{};  // the source whose pairs are being looked at
  LabelSpreadsDialog* spreadDialog{};    // open while the user marks that source's pairs
  // Folder-picking dialogs; tests replace them to answer without a person.
  std::function<QStringList(const QString& title, const QString& start, const QString& filter)>
      askFiles;
  std::function<QStringList(const QString& title, const QString& start)> askFolders;
  std::function<QString(const QString& title, const QString& start)> askFolder;
  // Shows a loaded dialog modally; tests replace it to drive the dialog themselves.
  std::function<void(QDialog* dialog)> showModal;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void _buildModernShell();
  // Narrow windows get one column of options and links, stacked header and action buttons and
  // slimmer margins, so that nothing is cut off; wide windows the two-column layout.
  void applyResponsiveLayout();
  void measureWideLayout();
  void layoutOptionGrid(int columns);
  void layoutCommunity(bool narrow);
  void layoutSetup(int columns);
  // Message rows wrap their text: their height follows the list's width.
  void resizeMessageRows();
  void installDialogs();
  void readSettings();
  void restoreOptions();
  void wireSignals();
  [[nodiscard]] QVariantMap controlMap() const;
  [[nodiscard]] QCheckBox* checkBoxNamed(const QString& name) const;
  void labelNextSource();
  void spreadPreviewReady(const QString& path);
  void spreadScanFinished();
  void spreadDialogClosed(int result);
  void endSpreadSource();
  void endSpreadLabelling();

  QApplicationMessaging& app_;
  QMainWindowTAV& window_;
  std::unique_ptr<Icons> icons_;
  QBoxLayout* headerActions_{};
  QBoxLayout* actionRow_{};
  QGridLayout* communityGrid_{};
  QGridLayout* pickers_{};
  QGridLayout* quick_{};
  QBoxLayout* outputRow_{};
  QLabel* deviceLabel_{};
  QLabel* formatLabel_{};
  QList<QFrame*> cards_;
  QStringList spreadQueue_;  // sources still to look at
  QString spreadSource_;     // the source being looked at
  QStringList spreadMarks_;  // preview names the user marked
  ConversionOptions spreadOptions_;
  bool spreadShown_ = false;     // the dialog was opened for this source
  bool spreadScanDone_ = false;  // the scan of this source ended
  bool narrow_ = false;          // stacked header, pickers, links and action bar
  bool narrowOptions_ = false;   // one column of extra choices
  int wideMinimum_ = 0;          // window widths below which each narrow form is used
  int twoColumnMinimum_ = 0;
};

}  // namespace pagelark::gui
