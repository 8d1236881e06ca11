#pragma once
// The main window's form, in the shape Qt's user-interface compiler generates: every widget
// with its object name, range, initial state and tool tip. The controller rebuilds it into the
// modern layout right after setupUi (tavgui.cpp); settings, style sheet and tests address the
// widgets by their object names.
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QWidget>

class Ui_mainWindow {
 public:
  QWidget* centralWidget{};
  QGridLayout* gridLayout{};

  QWidget* toolWidget{};
  QGridLayout* gridLayout_6{};
  QPushButton* editorButton{};
  QPushButton* labelSpreadsButton{};
  QPushButton* linkedInButton{};
  QPushButton* anilistButton{};

  QProgressBar* progressBar{};
  QListWidget* jobList{};

  QWidget* buttonWidget{};
  QGridLayout* gridLayout_4{};
  QPushButton* fileButton{};
  QPushButton* directoryButton{};
  QPushButton* clearButton{};
  QPushButton* convertButton{};
  QComboBox* deviceBox{};
  QComboBox* formatBox{};

  QWidget* optionWidget{};
  QGridLayout* gridLayout_2{};
  QLineEdit* titleEdit{};
  QLineEdit* authorEdit{};
  QLineEdit* languageEdit{};
  QCheckBox* mangaBox{};
  QCheckBox* croppingBox{};
  QCheckBox* upscaleBox{};
  QCheckBox* rotateBox{};
  QCheckBox* qualityBox{};
  QCheckBox* metadataTitleBox{};
  QCheckBox* fileFusionBox{};
  QCheckBox* webtoonBox{};
  QCheckBox* lightnovelBox{};
  QCheckBox* ebokBox{};
  QCheckBox* invertDirectionBox{};
  QCheckBox* outputSplit{};
  QCheckBox* colorBox{};
  QCheckBox* autoLevelBox{};
  QCheckBox* autocontrastBox{};
  QCheckBox* interPanelCropBox{};
  QCheckBox* borderBox{};
  QCheckBox* onePageLandscapeBox{};
  QCheckBox* noRotateBox{};
  QCheckBox* spreadShiftBox{};
  QCheckBox* rotateRightBox{};
  QCheckBox* rotateFirstBox{};
  QCheckBox* vertical4PanelBox{};
  QCheckBox* coverFillBox{};
  QCheckBox* smartCoverCropBox{};
  QCheckBox* pdfWidthBox{};
  QCheckBox* legacyExtractBox{};
  QCheckBox* eraseRainbowBox{};
  QCheckBox* mozJpegBox{};
  QCheckBox* forcePngRgbBox{};
  QCheckBox* pngLegacyBox{};
  QCheckBox* noQuantizeBox{};
  QCheckBox* webpBox{};
  QCheckBox* jpegQualityBox{};
  QCheckBox* maximizeStrips{};
  QCheckBox* disableProcessingBox{};
  QCheckBox* tempDirBox{};
  QCheckBox* keepComicInfoBox{};
  QCheckBox* gammaBox{};
  QCheckBox* chunkSizeCheckBox{};
  QCheckBox* deleteBox{};
  QWidget* outputFolderWidget{};
  QHBoxLayout* horizontalLayout_3{};
  QCheckBox* defaultOutputFolderBox{};
  QPushButton* defaultOutputFolderButton{};

  QWidget* chunkSizeWidget{};
  QHBoxLayout* horizontalLayout_4{};
  QLabel* chunkSizeLabel{};
  QSpinBox* chunkSizeBox{};
  QLabel* chunkSizeWarnLabel{};

  QWidget* gammaWidget{};
  QHBoxLayout* horizontalLayout_2{};
  QLabel* gammaLabel{};
  QSlider* gammaSlider{};

  QWidget* customWidget{};
  QGridLayout* gridLayout_3{};
  QLabel* wLabel{};
  QSpinBox* widthBox{};
  QLabel* hLabel{};
  QSpinBox* heightBox{};

  QWidget* croppingWidget{};
  QGridLayout* gridLayout_5{};
  QLabel* croppingPowerLabel{};
  QSlider* croppingPowerSlider{};
  QLabel* preserveMarginLabel{};
  QSpinBox* preserveMarginBox{};

  QWidget* jpegQualityWidget{};
  QHBoxLayout* horizontalLayout_12{};
  QLabel* jpegQualityLabel{};
  QSpinBox* jpegQualitySpinBox{};

  QStatusBar* statusBar{};

  void setupUi(QMainWindow* mainWindow);
  void retranslateUi(QMainWindow* mainWindow);
  // The keyboard focus order; applied again after the widgets move into the modern layout,
  // which changes their parents.
  void applyTabOrder();
};

namespace Ui {
class mainWindow : public Ui_mainWindow {};
}  // namespace Ui
