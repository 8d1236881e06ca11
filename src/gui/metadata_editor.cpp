/*
 * Builds a dialog for comic metadata, fills it from the chosen files and writes the edited values
 * back through MetadataParser. Loading sorts the paths, parses each one and picks single or bulk
 * mode by their number; saving follows the same mode flag. A single save changes the parser kept
 * from loading, while a bulk save opens each file anew and changes just the fields that hold
 * input. Both saves escape the texts that were read before putting typed values on top. loadData
 * has to run before saveData, since it sets the parser, the file list and the mode.
 */
#include "gui/metadata_editor.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <map>

#include "core/errors.hpp"
#include "core/text.hpp"
#include "sources/metadata.hpp"

namespace pagelark::gui {

namespace {

// Both texts serve as placeholders, not as field contents, so a save sees such a field as empty
// and does not write these words into a file.
constexpr const char* MULTIPLE_FILES = "(multiple files)";
constexpr const char* MULTIPLE_VALUES = "(multiple values)";

// The separator matches what split_names takes apart again, so a list shown in a field comes back
// unchanged on saving, provided that no name holds a comma itself.
QString joined(const std::vector<std::string>& names) {
  QStringList list;
  for (const auto& name : names) list << QString::fromStdString(name);
  return list.join(QStringLiteral(", "));
}

// Texts come out of a file unescaped once more than XML needs and go back in as they stand, so
// a text written back untouched is escaped here as typed text is (without trimming): otherwise
// every save would strip a level from a text holding "&amp;", "&lt;" or "&gt;".
std::string escaped_as_stored(std::string text) {
  // The ampersand has to go first: the two later steps add ampersands of their own, and escaping
  // those again would turn a typed "<" into "&amp;lt;" instead of "&lt;".
  text = replace_all(std::move(text), "&", "&amp;");
  text = replace_all(std::move(text), "<", "&lt;");
  return replace_all(std::move(text), ">", "&gt;");
}

// Every text field that reads unescaped, ready to be written back unchanged.
void escape_read_texts(ComicInfoData& data) {
  // The pointers let one loop change the members in place. Each call adds one level of escaping,
  // so it may run just once on freshly read data.
  for (std::string* text : {&data.Series, &data.Title, &data.Summary}) {
    *text = escaped_as_stored(std::move(*text));
  }
  for (auto* names : {&data.Writers, &data.Pencillers, &data.Inkers, &data.Colorists}) {
    for (std::string& name : *names) name = escaped_as_stored(std::move(name));
  }
}

// The names of a field: pieces between commas, trimmed and escaped, empty ones dropped.
std::vector<std::string> split_names(const QString& text) {
  std::vector<std::string> names;
  // For example "Ann, , Bo & Co" gives "Ann" and "Bo &amp; Co": the blank piece is empty after
  // trimming and is skipped, as is the one after a trailing comma. Order and duplicates are kept.
  for (const QString& piece : text.trimmed().split(',')) {
    const QString name = TAVGUI_MetaEditor::cleanData(piece);
    if (!name.isEmpty()) names.push_back(name.toStdString());
  }
  return names;
}

// An empty or blank text passes because all_of is true for an empty range, which lets a field be
// cleared. Signs and decimal points are refused, so "-3" and "1.5" both fail.
bool numeric_or_empty(const QString& text) {
  const QString trimmed = text.trimmed();
  return std::all_of(trimmed.begin(), trimmed.end(), [](QChar c) { return c.isDigit(); });
}

// Unlike numeric_or_empty this takes a sign, so callers check for negative values themselves.
// Empty text, stray characters and numbers beyond the range of int, such as "3000000000", give
// nullopt.
std::optional<int> whole_number(const QString& text) {
  bool ok = false;
  const int value = text.trimmed().toInt(&ok);
  return ok ? std::optional<int>(value) : std::nullopt;
}

// Archives of these two formats are treated as read-only: loadData locks the form for them and
// saveBulk skips them with an error line.
bool is_rar(const MetadataParser& parser) {
  return parser.format == "RAR" || parser.format == "RAR5";
}

// The pointer form of dynamic_cast gives null for an exception that is not a Failure, so the
// message still shows its heading and error text, with nothing after the traceback title.
QString failure_text(const QString& heading, const std::exception& error) {
  const auto* failure = dynamic_cast<const Failure*>(&error);
  const QString trace = failure != nullptr ? QString::fromStdString(failure->trace()) : QString();
  return heading + QStringLiteral("\n\n") + QString::fromStdString(error.what()) +
         QStringLiteral("\n\nTraceback:\n") + trace;
}

// The (label, line, key) triples of the fields that bulk mode may overwrite.
struct SharedField {
  const char* label;
  QLineEdit* line;
  std::vector<std::string> ComicInfoData::*names;  // null for the series
};

}  // namespace

// Every widget gets a parent below the dialog, so deleting the dialog frees them all and the
// pointers held by this class are then no longer valid.
void Ui_editorDialog::setupUi(QDialog* dialog) {
  dialog->setObjectName("editorDialog");
  dialog->resize(400, 260);
  dialog->setMinimumSize(400, 260);
  dialog->setWindowIcon(QIcon(QStringLiteral(":/Icon/icons/pagelark.png")));
  dialog->setWindowTitle(QStringLiteral("Metadata editor"));
  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(layout->contentsMargins().left(), layout->contentsMargins().top(),
                             layout->contentsMargins().right(), 5);
  editorWidget = new QWidget(dialog);
  editorWidget->setObjectName("editorWidget");
  gridLayout = new QGridLayout(editorWidget);
  gridLayout->setContentsMargins(0, 0, 0, 0);
  // The label and line pointers are taken by reference, so each call fills in the class members
  // themselves. The row number sets the place on the form; the label names do not follow it, as
  // label_8 sits in row 2.
  const auto row = [this](int at, QLabel*& label, const char* label_name, const char* text,
                          QLineEdit*& line, const char* line_name) {
    label = new QLabel(QString::fromUtf8(text), editorWidget);
    label->setObjectName(label_name);
    line = new QLineEdit(editorWidget);
    line->setObjectName(line_name);
    gridLayout->addWidget(label, at, 0);
    gridLayout->addWidget(line, at, 1);
  };
  row(0, label_1, "label_1", "Series:", seriesLine, "seriesLine");
  row(1, label_2, "label_2", "Volume:", volumeLine, "volumeLine");
  row(2, label_8, "label_8", "Title:", titleLine, "titleLine");
  row(3, label_3, "label_3", "Number:", numberLine, "numberLine");
  row(4, label_4, "label_4", "Writer:", writerLine, "writerLine");
  row(5, label_5, "label_5", "Penciller:", pencillerLine, "pencillerLine");
  row(6, label_6, "label_6", "Inker:", inkerLine, "inkerLine");
  row(7, label_7, "label_7", "Colorist:", coloristLine, "coloristLine");
  // Starts hidden, as it has a use in bulk mode alone; loadData shows or hides it for each
  // selection.
  bulkVolumeCheck = new QCheckBox(editorWidget);
  bulkVolumeCheck->setObjectName("bulkVolumeCheck");
  bulkVolumeCheck->setVisible(false);
  bulkVolumeCheck->setToolTip(QStringLiteral(
      "<b>Bulk Volume Editing</b><br>Check this box to assign volume numbers to multiple "
      "files.<br><br><b>Input formats:</b><br><code>5</code> → sequence starting from 5 (5, 6, "
      "7...)<br><code>1-10</code> → range from 1 to 10<br><code>1, 3, 5</code> → specific "
      "values<br><br><i>Note: Files are sorted alphabetically before assignment.</i>"));
  // Row 1 is the volume row, so the box stands right beside the field it unlocks.
  gridLayout->addWidget(bulkVolumeCheck, 1, 2);
  layout->addWidget(editorWidget);

  optionWidget = new QWidget(dialog);
  optionWidget->setObjectName("optionWidget");
  auto* buttons = new QHBoxLayout(optionWidget);
  buttons->setContentsMargins(0, 0, 0, 0);
  statusLabel = new QLabel(optionWidget);
  statusLabel->setObjectName("statusLabel");
  // The label takes up the spare width, which keeps the two buttons at the right edge whatever the
  // length of the status text.
  statusLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  okButton = new QPushButton(QIcon(QStringLiteral(":/Other/icons/convert.png")),
                             QStringLiteral("Save"), optionWidget);
  okButton->setObjectName("okButton");
  okButton->setMinimumHeight(30);
  cancelButton = new QPushButton(QIcon(QStringLiteral(":/Other/icons/clear.png")),
                                 QStringLiteral("Cancel"), optionWidget);
  cancelButton->setObjectName("cancelButton");
  cancelButton->setMinimumHeight(30);
  buttons->addWidget(statusLabel);
  buttons->addWidget(okButton);
  buttons->addWidget(cancelButton);
  layout->addWidget(optionWidget);

  // Qt's default tab order follows creation, and the check box is created after all the line
  // edits. This chain puts it directly behind the volume field; a new field has to be linked in at
  // its place.
  QWidget::setTabOrder(seriesLine, volumeLine);
  QWidget::setTabOrder(volumeLine, bulkVolumeCheck);
  QWidget::setTabOrder(bulkVolumeCheck, titleLine);
  QWidget::setTabOrder(titleLine, numberLine);
  QWidget::setTabOrder(numberLine, writerLine);
  QWidget::setTabOrder(writerLine, pencillerLine);
  QWidget::setTabOrder(pencillerLine, inkerLine);
  QWidget::setTabOrder(inkerLine, coloristLine);
  QWidget::setTabOrder(coloristLine, okButton);
  QWidget::setTabOrder(okButton, cancelButton);
}

// Members are initialised in the order of their declaration, and ui is declared before dialog_, so
// the guarded pointer receives the dialog just created.
TAVGUI_MetaEditor::TAVGUI_MetaEditor(QWidget* parent) : ui(new QDialog(parent)), dialog_(ui) {
  setupUi(ui);
  ui->setWindowFlags(ui->windowFlags() & ~Qt::WindowContextHelpButtonHint);
#if defined(Q_OS_MACOS)
  ui->resize(450, 310);
  ui->setMinimumSize(450, 310);
#elif defined(Q_OS_LINUX)
  ui->resize(450, 260);
  ui->setMinimumSize(450, 260);
#endif
  // Passing ui as the context ends these connections when the dialog is destroyed. The lambdas
  // hold this, and the destructor deletes the dialog, so they cannot run after the editor is gone.
  QObject::connect(bulkVolumeCheck, &QCheckBox::toggled, ui,
                   [this](bool checked) { toggleBulkVolume(checked); });
  QObject::connect(okButton, &QPushButton::clicked, ui, [this] { saveData(); });
  QObject::connect(cancelButton, &QPushButton::clicked, ui, &QDialog::close);
  showError = [this](const QString& text) {
    // Not exec(): the editor itself may be the modal window underneath.
    auto* box =
        new QMessageBox(QMessageBox::Critical, QStringLiteral("Error"), text, QMessageBox::Ok, ui);
    // open() returns at once, so the box has to live on the heap and delete itself when the user
    // closes it.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
  };
}

// dialog_ turns null when the dialog is destroyed elsewhere, and deleting null does nothing, so
// there is no double delete. The body has to stay in this file, because the header only
// forward-declares MetadataParser and unique_ptr needs the full type to destroy it.
TAVGUI_MetaEditor::~TAVGUI_MetaEditor() {
  // The window may have deleted the dialog already, as a child of its own.
  delete dialog_.data();
}

std::vector<QLineEdit*> TAVGUI_MetaEditor::nameLines() const {
  return {writerLine, pencillerLine, inkerLine, coloristLine};
}

// Trims and then escapes, for values going into the parser as well as for text placed in the HTML
// tooltip.
QString TAVGUI_MetaEditor::cleanData(const QString& text) {
  return QString::fromStdString(escaped_as_stored(text.trimmed().toStdString()));
}

void TAVGUI_MetaEditor::loadData(const QStringList& paths) {
  // The application's style sheet draws taller fields than the form was drawn for: never
  // smaller than its rows need, or they overlap.
  ui->ensurePolished();
  ui->setMinimumSize(ui->minimumSize().expandedTo(ui->minimumSizeHint()));
  ui->resize(ui->size().expandedTo(ui->sizeHint()));
  files = paths;
  bulkMode = files.size() > 1;
  // Orders by the bytes of the UTF-8 text, not by numeric value: "v10.cbz" comes before "v2.cbz".
  // Bulk volume numbers are handed out in this order, so a start of 5 gives 5 to v10 and 6 to v2.
  std::sort(files.begin(), files.end(),
            [](const QString& a, const QString& b) { return a.toStdString() < b.toStdString(); });
  // All files are read up front because the read-only check and the comparison of shared fields
  // need every one of them. Afterwards just the first parser is kept.
  std::vector<std::unique_ptr<MetadataParser>> parsers;
  for (const QString& path : files) {
    parsers.push_back(std::make_unique<MetadataParser>(path.toStdString()));
  }
  const std::vector<QLineEdit*> all{seriesLine, volumeLine,    titleLine, numberLine,
                                    writerLine, pencillerLine, inkerLine, coloristLine};
  for (QLineEdit* line : all) {
    line->clear();
    line->setPlaceholderText({});
    line->setToolTip({});
    line->setEnabled(true);
  }
  bulkVolumeCheck->setChecked(false);
  // One RAR archive is enough to lock the whole selection. The fields have been cleared by now and
  // stay empty, and the return comes before the buttons could be enabled again.
  if (std::any_of(parsers.begin(), parsers.end(), [](const auto& p) { return is_rar(*p); })) {
    parser = std::move(parsers.front());
    editorWidget->setEnabled(false);
    okButton->setEnabled(false);
    bulkVolumeCheck->setVisible(false);
    statusLabel->setText(QStringLiteral("CBR files in selection are read-only."));
    return;
  }
  editorWidget->setEnabled(true);
  okButton->setEnabled(true);
  cancelButton->setEnabled(true);
  if (bulkMode) {
    statusLabel->setText(QStringLiteral("Editing %1 files.").arg(files.size()));
    bulkVolumeCheck->setVisible(true);
    // These values differ from file to file, so one text cannot serve them all. Only the volume
    // field can be opened again, through the check box.
    for (QLineEdit* line : {volumeLine, numberLine, titleLine}) {
      line->setEnabled(false);
      line->setPlaceholderText(QString::fromUtf8(MULTIPLE_FILES));
    }
    const std::vector<SharedField> shared{{"Series", seriesLine, nullptr},
                                          {"Writer", writerLine, &ComicInfoData::Writers},
                                          {"Penciller", pencillerLine, &ComicInfoData::Pencillers},
                                          {"Inker", inkerLine, &ComicInfoData::Inkers},
                                          {"Colorist", coloristLine, &ComicInfoData::Colorists}};
    for (const SharedField& field : shared) {
      std::vector<std::pair<QString, QString>> values;
      // parsers was filled by walking the sorted files, so index i means the same file in both.
      // Series is a single string and not a list, which is why its null member pointer picks the
      // other branch.
      for (std::size_t i = 0; i < parsers.size(); ++i) {
        const ComicInfoData& data = parsers[i]->data;
        values.emplace_back(files[static_cast<int>(i)], field.names == nullptr
                                                            ? QString::fromStdString(data.Series)
                                                            : joined(data.*field.names));
      }
      const bool same = std::all_of(values.begin(), values.end(),
                                    [&](const auto& v) { return v.second == values[0].second; });
      // A value common to all files goes into the field and is written again on saving. With
      // differing values the field stays empty, which saveBulk takes as no change, and the tooltip
      // shows what an overwrite would replace.
      if (same) {
        field.line->setText(values[0].second);
      } else {
        field.line->setPlaceholderText(QString::fromUtf8(MULTIPLE_VALUES));
        field.line->setToolTip(_buildBulkFieldToolTip(QString::fromUtf8(field.label), values));
      }
    }
    parser = std::move(parsers.front());
    return;
  }
  parser = std::move(parsers.front());
  bulkVolumeCheck->setVisible(false);
  statusLabel->setText(QStringLiteral("Separate authors with a comma."));
  const ComicInfoData& data = parser->data;
  seriesLine->setText(QString::fromStdString(data.Series));
  volumeLine->setText(QString::fromStdString(data.Volume));
  numberLine->setText(QString::fromStdString(data.Number));
  titleLine->setText(QString::fromStdString(data.Title));
  writerLine->setText(joined(data.Writers));
  pencillerLine->setText(joined(data.Pencillers));
  inkerLine->setText(joined(data.Inkers));
  coloristLine->setText(joined(data.Colorists));
  const QFileInfo file(files.front());
  // A bare ComicInfo.xml says nothing about the comic, so its folder lends the name: "Vol
  // 3/ComicInfo.xml" gives "Vol 3". Other files lose just the last suffix, so "Saga.v2.cbz" gives
  // "Saga.v2".
  const QString fallback = file.fileName() == QLatin1String("ComicInfo.xml")
                               ? file.absoluteDir().dirName()
                               : file.completeBaseName();
  // The fallback is real field text and not a placeholder, so it is stored on saving unless the
  // user changes it.
  if (seriesLine->text().isEmpty()) seriesLine->setText(fallback);
  if (titleLine->text().isEmpty()) titleLine->setText(fallback);
}

void TAVGUI_MetaEditor::saveData() {
  if (bulkMode) {
    saveBulk();
  } else {
    saveSingle();
  }
}

void TAVGUI_MetaEditor::saveSingle() {
  // Both number checks come before the parser's data is touched, so a refused input leaves the
  // data as loaded and the dialog open for correction.
  if (!numeric_or_empty(volumeLine->text())) {
    statusLabel->setText(QStringLiteral("Volume field must be a number."));
    return;
  }
  if (!numeric_or_empty(numberLine->text())) {
    statusLabel->setText(QStringLiteral("Number field must be a number."));
    return;
  }
  ComicInfoData& data = parser->data;
  // Has to come before the assignments below, whose values are already escaped; the other way
  // round they would be escaped twice. Summary has no field in the form, so it is the text that
  // keeps its value from this step.
  escape_read_texts(data);
  data.Volume = cleanData(volumeLine->text()).toStdString();
  data.Number = cleanData(numberLine->text()).toStdString();
  data.Series = cleanData(seriesLine->text()).toStdString();
  data.Title = cleanData(titleLine->text()).toStdString();
  // An emptied field gives an empty list and so removes the names, whereas in bulk mode an empty
  // field leaves them alone.
  data.Writers = split_names(writerLine->text());
  data.Pencillers = split_names(pencillerLine->text());
  data.Inkers = split_names(inkerLine->text());
  data.Colorists = split_names(coloristLine->text());
  try {
    parser->saveXML();
  } catch (const std::exception& error) {
    showError(failure_text(QStringLiteral("Failed to save metadata!"), error));
  }
  ui->close();
}

void TAVGUI_MetaEditor::saveBulk() {
  const QString series = cleanData(seriesLine->text());
  std::vector<std::pair<std::vector<std::string> ComicInfoData::*, std::vector<std::string>>> names;
  const std::vector<std::pair<QLineEdit*, std::vector<std::string> ComicInfoData::*>> fields{
      {writerLine, &ComicInfoData::Writers},
      {pencillerLine, &ComicInfoData::Pencillers},
      {inkerLine, &ComicInfoData::Inkers},
      {coloristLine, &ComicInfoData::Colorists}};
  for (const auto& [line, key] : fields) {
    auto list = split_names(line->text());
    // Just the lists with at least one name are kept, so the later loop can assign all of them
    // without asking again which fields were filled in.
    if (!list.empty()) names.emplace_back(key, std::move(list));
  }
  std::optional<std::vector<int>> volumes;
  if (bulkVolumeCheck->isChecked()) {
    // A ticked box with a blank field yields neither numbers nor an error, so volumes stays absent
    // and the files keep theirs.
    auto [parsed, error] = parseVolumeInput(volumeLine->text(), static_cast<int>(files.size()));
    if (error) {
      statusLabel->setText(*error);
      return;
    }
    volumes = std::move(parsed);
  }
  if (series.isEmpty() && names.empty() && !volumes) {
    statusLabel->setText(QStringLiteral("No changes to apply."));
    return;
  }
  // The loop below processes events, so a click could arrive in the middle of it. With the buttons
  // disabled it can neither start a second save nor cancel this one.
  okButton->setEnabled(false);
  cancelButton->setEnabled(false);
  QStringList errors;
  const int n = static_cast<int>(files.size());
  for (int i = 0; i < n; ++i) {
    const QString name = QFileInfo(files[i]).fileName();
    statusLabel->setText(QStringLiteral("Processing %1/%2: %3").arg(i + 1).arg(n).arg(name));
    // Lets the new status text be painted, since this loop otherwise keeps the event loop from
    // running until the last file is done.
    QApplication::processEvents();
    try {
      // Each file is read again here, so fields without input keep what the file holds now. An
      // exception is caught within the round and the remaining files are still handled.
      MetadataParser file(files[i].toStdString());
      if (is_rar(file)) {
        errors << name + QStringLiteral(": CBR is read-only");
        continue;
      }
      escape_read_texts(file.data);
      if (!series.isEmpty()) file.data.Series = series.toStdString();
      for (const auto& [key, list] : names) file.data.*key = list;
      // parseVolumeInput has made sure that there are as many numbers as files, so the index is in
      // range. A skipped or failed file uses up its number, and the others do not move up.
      if (volumes) file.data.Volume = std::to_string((*volumes)[static_cast<std::size_t>(i)]);
      file.saveXML();
    } catch (const std::exception& error) {
      errors << name + QStringLiteral(": ") + QString::fromStdString(error.what());
    }
  }
  okButton->setEnabled(true);
  cancelButton->setEnabled(true);
  if (!errors.isEmpty()) {
    // Lists ten errors at most to keep the box readable: 13 failures give ten lines and "...and 3
    // more".
    QString text = QStringLiteral("Some files failed to save:\n\n") + errors.mid(0, 10).join('\n');
    if (errors.size() > 10) text += QStringLiteral("\n...and %1 more").arg(errors.size() - 10);
    showError(text);
    statusLabel->setText(QStringLiteral("Errors occurred."));
    return;
  }
  statusLabel->setText(QStringLiteral("Successfully updated %1 files.").arg(n));
  ui->close();
}

// Both halves are absent for blank input, which means no change; otherwise exactly one is set. The
// number list always has fileCount entries, which saveBulk relies on when it indexes it.
std::pair<std::optional<std::vector<int>>, std::optional<QString>>
TAVGUI_MetaEditor::parseVolumeInput(const QString& text, int fileCount) {
  const auto fail = [](const char* message) {
    return std::pair<std::optional<std::vector<int>>, std::optional<QString>>{
        std::nullopt, QString::fromUtf8(message)};
  };
  const QString input = text.trimmed();
  if (input.isEmpty()) return {std::nullopt, std::nullopt};
  std::vector<int> volumes;
  // A comma takes precedence over a hyphen, so "1,2-3" is read as a list and fails at the piece
  // "2-3". A range such as "2-4" gives 2, 3, 4, both ends included.
  if (input.contains('-') && !input.contains(',')) {
    const QStringList parts = input.split('-', Qt::SkipEmptyParts);
    QStringList nonblank;
    for (const QString& part : parts) {
      if (!part.trimmed().isEmpty()) nonblank << part;
    }
    if (nonblank.size() != 2) return fail("Invalid range format (use start-end)");
    const auto start = whole_number(nonblank[0]);
    const auto end = whole_number(nonblank[1]);
    if (!start || !end) return fail("Invalid range format");
    if (*start < 0 || *end < 0) return fail("Volume numbers must be positive");
    if (*start > *end) return fail("Invalid range: start > end");
    for (int v = *start; v <= *end; ++v) volumes.push_back(v);
  } else if (input.contains(',')) {
    for (const QString& piece : input.split(',')) {
      // Blank pieces are passed over, so "1, 3," counts as two numbers. Values are taken in the
      // order typed, without sorting or removing duplicates.
      if (piece.trimmed().isEmpty()) continue;
      const auto value = whole_number(piece);
      if (!value) return fail("Invalid list format");
      if (*value < 0) return fail("Volume numbers must be positive");
      volumes.push_back(*value);
    }
  } else {
    const auto start = whole_number(input);
    if (!start) return fail("Invalid number");
    if (*start < 0) return fail("Volume number must be positive");
    // A lone number is a starting point: "5" with three files gives 5, 6, 7, so this form meets
    // the count check below by itself.
    for (int i = 0; i < fileCount; ++i) volumes.push_back(*start + i);
  }
  if (volumes.empty()) return fail("No valid volume numbers parsed");
  // For example "1-10" with 8 files is refused with "Volume count (10) != file count (8)", before
  // any file is opened for saving.
  if (static_cast<int>(volumes.size()) != fileCount) {
    return {
        std::nullopt,
        QStringLiteral("Volume count (%1) != file count (%2)").arg(volumes.size()).arg(fileCount)};
  }
  return {std::move(volumes), std::nullopt};
}

// Clearing in both directions keeps numbers typed earlier from lingering in a locked field or
// coming back when the box is ticked again.
void TAVGUI_MetaEditor::toggleBulkVolume(bool checked) {
  volumeLine->setEnabled(checked);
  volumeLine->clear();
  volumeLine->setPlaceholderText(checked ? QStringLiteral("e.g., 5 or 1-10 or 1,3,5")
                                         : QString::fromUtf8(MULTIPLE_FILES));
}

QString TAVGUI_MetaEditor::_buildBulkFieldToolTip(
    const QString& fieldLabel, const std::vector<std::pair<QString, QString>>& valuesByFile) const {
  static const QString header_left =
      QStringLiteral("<th style=\"padding:2px 6px; text-align:left;\">");
  static const QString cell = QStringLiteral("<td style=\"padding:2px 6px;\">");
  // Names and values pass through cleanData because the tooltip is rich text, where a "<" in a
  // file name would otherwise be read as the start of a tag.
  QString html = QStringLiteral("<b>") + cleanData(fieldLabel) +
                 QStringLiteral(
                     "</b><p><em>Note: Changing this field will overwrite all values "
                     "in all selected files.</em></p>"
                     "<table border=\"1\" cellspacing=\"0\" cellpadding=\"0\">");
  // Up to 20 files get a row each. Beyond that the table would grow too tall for a tooltip, so
  // equal values are merged and counted.
  if (valuesByFile.size() <= 20) {
    html += QStringLiteral("<tr>") + header_left + QStringLiteral("File</th>") + header_left +
            QStringLiteral("Value</th></tr>");
    for (const auto& [file, value] : valuesByFile) {
      html += QStringLiteral("<tr><td style=\"padding:2px 6px; white-space:nowrap;\">") +
              cleanData(QFileInfo(file).fileName()) + QStringLiteral("</td>") + cell +
              cleanData(value) + QStringLiteral("</td></tr>");
    }
  } else {
    std::map<std::string, int> counts;
    for (const auto& entry : valuesByFile) ++counts[entry.second.toStdString()];
    std::vector<std::pair<std::string, int>> rows(counts.begin(), counts.end());
    // The map delivers the values in byte order and the stable sort keeps that order among equal
    // counts. Counts of A 3, B 12 and C 12 therefore show as B, C, A.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    html += QStringLiteral("<tr>") + header_left +
            QStringLiteral(
                "Value</th><th style=\"padding:2px 6px; text-align:right;\">Count</th>"
                "</tr>");
    for (const auto& [value, count] : rows) {
      html += QStringLiteral("<tr>") + cell + cleanData(QString::fromStdString(value)) +
              QStringLiteral("</td><td style=\"padding:2px 6px; text-align:right;\">") +
              QString::number(count) + QStringLiteral("</td></tr>");
    }
  }
  return html + QStringLiteral("</table>");
}

}  // namespace pagelark::gui
