#pragma once
// The ComicInfo.xml editor: one comic archive or image folder at a time with every field, or
// many at once with the fields that are shared across volumes and handed-out volume numbers.
// Reading and writing go through the engine's MetadataParser.
#include <QCoreApplication>
#include <QDialog>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QCheckBox;
class QDialog;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace pagelark {
class MetadataParser;
}

namespace pagelark::gui {

// The editor's form.
class Ui_editorDialog {
 public:
  QWidget* editorWidget{};
  QWidget* optionWidget{};
  QGridLayout* gridLayout{};
  QLabel* label_1{};
  QLabel* label_2{};
  QLabel* label_3{};
  QLabel* label_4{};
  QLabel* label_5{};
  QLabel* label_6{};
  QLabel* label_7{};
  QLabel* label_8{};
  QLineEdit* seriesLine{};
  QLineEdit* volumeLine{};
  QLineEdit* titleLine{};
  QLineEdit* numberLine{};
  QLineEdit* writerLine{};
  QLineEdit* pencillerLine{};
  QLineEdit* inkerLine{};
  QLineEdit* coloristLine{};
  QCheckBox* bulkVolumeCheck{};
  QLabel* statusLabel{};
  QPushButton* okButton{};
  QPushButton* cancelButton{};

  void setupUi(QDialog* dialog);
};

class TAVGUI_MetaEditor : public Ui_editorDialog {
  Q_DECLARE_TR_FUNCTIONS(TAVGUI_MetaEditor)

 public:
  explicit TAVGUI_MetaEditor(QWidget* parent = nullptr);
  ~TAVGUI_MetaEditor();
  TAVGUI_MetaEditor(const TAVGUI_MetaEditor&) = delete;
  TAVGUI_MetaEditor& operator=(const TAVGUI_MetaEditor&) = delete;

  // Fills the dialog from `paths`; a path that cannot be read fails (Failure).
  void loadData(const QStringList& paths);
  void saveData();
  void toggleBulkVolume(bool checked);

  [[nodiscard]] static QString cleanData(const QString& text);
  // (volume numbers or absent, error text or absent).
  [[nodiscard]] static std::pair<std::optional<std::vector<int>>, std::optional<QString>>
  parseVolumeInput(const QString& text, int fileCount);
  [[nodiscard]] QString _buildBulkFieldToolTip(
      const QString& fieldLabel,
      const std::vector<std::pair<QString, QString>>& valuesByFile) const;

  QDialog* ui{};
  std::unique_ptr<MetadataParser> parser;
  QStringList files;
  bool bulkMode = false;

  // Error dialogs; tests replace it to collect the texts instead.
  std::function<void(const QString& text)> showError;

 private:
  QPointer<QDialog> dialog_;
  void saveSingle();
  void saveBulk();
  [[nodiscard]] std::vector<QLineEdit*> nameLines() const;
};

}  // namespace pagelark::gui
