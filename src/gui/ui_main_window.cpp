/*
 * Builds the main window's widgets in one pass and gives them their English texts. setupUi creates
 * the sections from top to bottom, stores every widget in a member, then calls retranslateUi and
 * applyTabOrder, which both depend on those members being set. Many option check boxes are not
 * spelled out: they come from extra_option_boxes(), whose entries say which member receives the
 * box and, later, which label and tip it shows. The panels for chunk size, gamma, custom size,
 * cropping and JPEG quality start hidden. Qt's parent links own the widgets, so nothing is deleted
 * here.
 */
#include "gui/ui_main_window.hpp"

#include <QIcon>

#include "gui/option_controls.hpp"

namespace {

// A tristate box can also report Qt::PartiallyChecked, which code reading it has to handle; the
// default is an ordinary two-state box. The text is left empty until retranslateUi.
QCheckBox* check_box(QWidget* parent, const char* name, bool tristate = false) {
  auto* box = new QCheckBox(parent);
  box->setObjectName(QString::fromLatin1(name));
  box->setTristate(tristate);
  return box;
}

// With no icon path the button stays purely textual, as the label, LinkedIn and AniList buttons
// do.
QPushButton* push_button(QWidget* parent, const char* name, const QString& icon = {}) {
  auto* button = new QPushButton(parent);
  button->setObjectName(QString::fromLatin1(name));
  if (!icon.isEmpty()) button->setIcon(QIcon(icon));
  return button;
}

// The range has to be set before the value. A new QSpinBox accepts 0 to 99, so setting the chunk
// size of 400 first would clamp it to 99, and the later range of 50 to 600 would not bring it
// back.
QSpinBox* spin_box(QWidget* parent, const char* name, int minimum, int maximum, int value = 0,
                   int step = 1) {
  auto* box = new QSpinBox(parent);
  box->setObjectName(QString::fromLatin1(name));
  box->setRange(minimum, maximum);
  box->setSingleStep(step);
  box->setValue(value);
  return box;
}

// Creates the label without text; retranslateUi supplies it.
QLabel* label(QWidget* parent, const char* name) {
  auto* text = new QLabel(parent);
  text->setObjectName(QString::fromLatin1(name));
  return text;
}

// A bare widget that holds a section's layout, so that the section can be shown, hidden or moved
// as a whole.
QWidget* container(QWidget* parent, const char* name) {
  auto* widget = new QWidget(parent);
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

}  // namespace

// Must run once per form and before any other method, since the member pointers are null until
// then. Children are created with their parent at hand, which makes Qt delete them along with the
// window.
void Ui_mainWindow::setupUi(QMainWindow* mainWindow) {
  // A name the caller has already given the window is kept.
  if (mainWindow->objectName().isEmpty()) mainWindow->setObjectName("mainWindow");
  mainWindow->resize(649, 706);
  mainWindow->setWindowIcon(QIcon(QStringLiteral(":/Icon/icons/pagelark.png")));

  centralWidget = container(mainWindow, "centralWidget");
  gridLayout = new QGridLayout(centralWidget);
  gridLayout->setObjectName("gridLayout");
  // A margin of -1 leaves that side to the style's default; just the bottom margin is fixed, at 5
  // pixels.
  gridLayout->setContentsMargins(-1, -1, -1, 5);

  // Tools: metadata editor, spread labelling, links.
  toolWidget = container(centralWidget, "toolWidget");
  gridLayout_6 = new QGridLayout(toolWidget);
  gridLayout_6->setObjectName("gridLayout_6");
  editorButton =
      push_button(toolWidget, "editorButton", QStringLiteral(":/Other/icons/editor.png"));
  labelSpreadsButton = push_button(toolWidget, "labelSpreadsButton");
  linkedInButton = push_button(toolWidget, "linkedInButton");
  anilistButton = push_button(toolWidget, "anilistButton");
  int column = 0;
  // The list order is the column order: editor in column 0, spreads in 1, LinkedIn in 2, AniList
  // in 3.
  for (auto* button : {editorButton, labelSpreadsButton, linkedInButton, anilistButton}) {
    button->setMinimumSize(0, 30);
    gridLayout_6->addWidget(button, 0, column++);
  }
  gridLayout->addWidget(toolWidget, 0, 0);

  progressBar = new QProgressBar(centralWidget);
  progressBar->setObjectName("progressBar");
  progressBar->setVisible(false);
  progressBar->setMinimumSize(0, 30);
  // Works on a copy of the current font, so that family and size stay as the style chose them and
  // only the weight changes.
  QFont bold = progressBar->font();
  bold.setBold(true);
  progressBar->setFont(bold);
  gridLayout->addWidget(progressBar, 1, 0);

  jobList = new QListWidget(centralWidget);
  jobList->setObjectName("jobList");
  jobList->setMinimumSize(0, 90);
  // Rows serve as messages and job entries, not as a choice, so clicking one selects nothing.
  jobList->setSelectionMode(QAbstractItemView::NoSelection);
  jobList->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  jobList->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  gridLayout->addWidget(jobList, 2, 0);

  // Sources and the run.
  buttonWidget = container(centralWidget, "buttonWidget");
  gridLayout_4 = new QGridLayout(buttonWidget);
  gridLayout_4->setObjectName("gridLayout_4");
  fileButton =
      push_button(buttonWidget, "fileButton", QStringLiteral(":/Other/icons/document_new.png"));
  directoryButton =
      push_button(buttonWidget, "directoryButton", QStringLiteral(":/Other/icons/folder_new.png"));
  clearButton = push_button(buttonWidget, "clearButton", QStringLiteral(":/Other/icons/clear.png"));
  convertButton =
      push_button(buttonWidget, "convertButton", QStringLiteral(":/Other/icons/convert.png"));
  QFont convertFont = convertButton->font();
  convertFont.setBold(true);
  convertButton->setFont(convertFont);
  deviceBox = new QComboBox(buttonWidget);
  deviceBox->setObjectName("deviceBox");
  deviceBox->setMinimumSize(0, 28);
  formatBox = new QComboBox(buttonWidget);
  formatBox->setObjectName("formatBox");
  formatBox->setMinimumSize(0, 28);
  gridLayout_4->addWidget(fileButton, 0, 0);
  gridLayout_4->addWidget(directoryButton, 0, 1);
  gridLayout_4->addWidget(clearButton, 0, 2);
  gridLayout_4->addWidget(deviceBox, 1, 0);
  gridLayout_4->addWidget(formatBox, 1, 1);
  gridLayout_4->addWidget(convertButton, 1, 2);
  gridLayout->addWidget(buttonWidget, 3, 0);

  // Options.
  optionWidget = container(centralWidget, "optionWidget");
  gridLayout_2 = new QGridLayout(optionWidget);
  gridLayout_2->setObjectName("gridLayout_2");
  titleEdit = new QLineEdit(optionWidget);
  titleEdit->setObjectName("titleEdit");
  authorEdit = new QLineEdit(optionWidget);
  authorEdit->setObjectName("authorEdit");
  languageEdit = new QLineEdit(optionWidget);
  languageEdit->setObjectName("languageEdit");
  for (auto* edit : {titleEdit, authorEdit, languageEdit}) {
    // Click focus takes the three text fields out of the Tab sequence; they also have no place in
    // applyTabOrder.
    edit->setFocusPolicy(Qt::ClickFocus);
    edit->setClearButtonEnabled(false);
  }
  gridLayout_2->addWidget(titleEdit, 0, 0);
  gridLayout_2->addWidget(authorEdit, 0, 1);
  // The language field spans both columns of row 1, which is why the check boxes start at row 2.
  gridLayout_2->addWidget(languageEdit, 1, 0, 1, 2);

  // These three boxes are made by hand and placed below the generated ones; their labels are
  // likewise set one by one in retranslateUi.
  mangaBox = check_box(optionWidget, "mangaBox");
  croppingBox = check_box(optionWidget, "croppingBox", true);
  upscaleBox = check_box(optionWidget, "upscaleBox", true);
  // Names that get a third state when the loop below creates their box. The entries must match
  // option.name exactly, because a misspelt one silently produces a two-state box.
  static const QStringList three_state = {
      "metadataTitleBox", "croppingBox", "autocontrastBox", "mozJpegBox", "interPanelCropBox",
      "rotateBox",        "upscaleBox",  "borderBox",       "qualityBox"};
  // Boxes that start greyed out; whatever makes their option usable has to enable them.
  static const QStringList disabled = {"forcePngRgbBox", "pngLegacyBox", "noQuantizeBox"};
  int row = 2;
  int index = 0;
  // Each entry carries a pointer to a member of this class, so the loop can fill the named members
  // without a line for each. Adding an option takes a member in the header and an entry in the
  // table.
  for (const auto& option : pagelark::gui::extra_option_boxes()) {
    // The temporary Latin-1 bytes live until the end of this statement, which is long enough
    // because check_box copies them into a QString.
    auto* box = check_box(optionWidget, option.name.toLatin1().constData(),
                          three_state.contains(option.name));
    box->setEnabled(!disabled.contains(option.name));
    this->*option.box = box;
    // Fills two columns row by row. The box with index 5 lands in row 2 + 5 / 2 = 4, column 5 % 2
    // = 1.
    gridLayout_2->addWidget(box, row + index / 2, index % 2);
    ++index;
  }
  // Rounds up, so that a last row with one box still counts. Seven boxes take rows 2 to 5, and (7
  // + 1) / 2 = 4 moves row on to 6, the first free one.
  row += (index + 1) / 2;
  gridLayout_2->addWidget(mangaBox, row, 0);
  gridLayout_2->addWidget(croppingBox, row, 1);
  gridLayout_2->addWidget(upscaleBox, row + 1, 0);

  outputFolderWidget = container(optionWidget, "outputFolderWidget");
  horizontalLayout_3 = new QHBoxLayout(outputFolderWidget);
  horizontalLayout_3->setObjectName("horizontalLayout_3");
  defaultOutputFolderBox = check_box(outputFolderWidget, "defaultOutputFolderBox", true);
  defaultOutputFolderButton = push_button(outputFolderWidget, "defaultOutputFolderButton",
                                          QStringLiteral(":/Other/icons/folder_new.png"));
  horizontalLayout_3->addWidget(defaultOutputFolderBox);
  horizontalLayout_3->addWidget(defaultOutputFolderButton);
  // Shares the last row with upscaleBox, which sits in column 0.
  gridLayout_2->addWidget(outputFolderWidget, row + 1, 1);
  // Row 4 of the outer grid is left without a widget and takes up no visible row; the rows below
  // continue from 5.
  gridLayout->addWidget(optionWidget, 5, 0);

  chunkSizeWidget = container(centralWidget, "chunkSizeWidget");
  // Hidden panels keep their grid row, so showing one later needs no change to the layout.
  chunkSizeWidget->setVisible(false);
  horizontalLayout_4 = new QHBoxLayout(chunkSizeWidget);
  horizontalLayout_4->setObjectName("horizontalLayout_4");
  chunkSizeLabel = label(chunkSizeWidget, "chunkSizeLabel");
  // Chunk size in megabytes, from 50 to 600 with 400 as the starting value.
  chunkSizeBox = spin_box(chunkSizeWidget, "chunkSizeBox", 50, 600, 400);
  chunkSizeWarnLabel = label(chunkSizeWidget, "chunkSizeWarnLabel");
  horizontalLayout_4->addWidget(chunkSizeLabel);
  horizontalLayout_4->addWidget(chunkSizeBox);
  horizontalLayout_4->addWidget(chunkSizeWarnLabel);
  gridLayout->addWidget(chunkSizeWidget, 6, 0);

  gammaWidget = container(centralWidget, "gammaWidget");
  gammaWidget->setVisible(false);
  horizontalLayout_2 = new QHBoxLayout(gammaWidget);
  horizontalLayout_2->setObjectName("horizontalLayout_2");
  gammaLabel = label(gammaWidget, "gammaLabel");
  gammaSlider = new QSlider(Qt::Horizontal, gammaWidget);
  gammaSlider->setObjectName("gammaSlider");
  // The slider starts at 0, which agrees with both the "Gamma: Auto" text and the first-run value.
  gammaSlider->setRange(0, 250);
  gammaSlider->setSingleStep(5);
  horizontalLayout_2->addWidget(gammaLabel);
  horizontalLayout_2->addWidget(gammaSlider);
  gridLayout->addWidget(gammaWidget, 7, 0);

  customWidget = container(centralWidget, "customWidget");
  customWidget->setVisible(false);
  gridLayout_3 = new QGridLayout(customWidget);
  gridLayout_3->setObjectName("gridLayout_3");
  wLabel = label(customWidget, "wLabel");
  // Zero is a permitted value for the width and the height, and it is what both boxes hold at
  // first.
  widthBox = spin_box(customWidget, "widthBox", 0, 6000);
  hLabel = label(customWidget, "hLabel");
  heightBox = spin_box(customWidget, "heightBox", 0, 8000);
  gridLayout_3->addWidget(wLabel, 0, 0);
  gridLayout_3->addWidget(widthBox, 0, 1);
  gridLayout_3->addWidget(hLabel, 0, 2);
  gridLayout_3->addWidget(heightBox, 0, 3);
  gridLayout->addWidget(customWidget, 8, 0);

  croppingWidget = container(centralWidget, "croppingWidget");
  croppingWidget->setVisible(false);
  gridLayout_5 = new QGridLayout(croppingWidget);
  gridLayout_5->setObjectName("gridLayout_5");
  croppingPowerLabel = label(croppingWidget, "croppingPowerLabel");
  croppingPowerSlider = new QSlider(Qt::Horizontal, croppingWidget);
  croppingPowerSlider->setObjectName("croppingPowerSlider");
  // The slider itself starts at 0; the first-run value of 100 comes from default_gui_options().
  croppingPowerSlider->setRange(0, 300);
  croppingPowerSlider->setSingleStep(1);
  preserveMarginLabel = label(croppingWidget, "preserveMarginLabel");
  // A percentage that moves in steps of 5 and ends at 99: one step up from 95 stops at 99, not
  // 100.
  preserveMarginBox = spin_box(croppingWidget, "preserveMarginBox", 0, 99, 0, 5);
  gridLayout_5->addWidget(croppingPowerLabel, 0, 0);
  gridLayout_5->addWidget(croppingPowerSlider, 0, 1);
  gridLayout_5->addWidget(preserveMarginLabel, 1, 0);
  gridLayout_5->addWidget(preserveMarginBox, 1, 1);
  gridLayout->addWidget(croppingWidget, 9, 0);

  jpegQualityWidget = container(centralWidget, "jpegQualityWidget");
  jpegQualityWidget->setVisible(false);
  horizontalLayout_12 = new QHBoxLayout(jpegQualityWidget);
  horizontalLayout_12->setObjectName("horizontalLayout_12");
  jpegQualityLabel = label(jpegQualityWidget, "jpegQualityLabel");
  // The starting value of 85 equals the quality the worker falls back on for Kindle thumbnails
  // when none is set, so the two should change together.
  jpegQualitySpinBox = spin_box(jpegQualityWidget, "jpegQualitySpinBox", 0, 95, 85, 5);
  horizontalLayout_12->addWidget(jpegQualityLabel);
  horizontalLayout_12->addWidget(jpegQualitySpinBox);
  gridLayout->addWidget(jpegQualityWidget, 10, 0);

  // The main window takes ownership of the central widget and, through it, of everything created
  // above except the status bar.
  mainWindow->setCentralWidget(centralWidget);
  statusBar = new QStatusBar(mainWindow);
  statusBar->setObjectName("statusBar");
  statusBar->setSizeGripEnabled(false);
  mainWindow->setStatusBar(statusBar);

  // Both calls come last because they use the widgets through the members, including the boxes
  // created by the option loop.
  retranslateUi(mainWindow);
  applyTabOrder();
}

// Links neighbours pair by pair, so the list is the order in which Tab visits the widgets. The
// pairs must be joined from front to back: each call places its second widget directly after its
// first, and joining them in another sequence would tear earlier links apart. Widgets not named
// here keep whatever place Qt gave them.
void Ui_mainWindow::applyTabOrder() {
  QWidget::setTabOrder(jobList, fileButton);
  QWidget* previous = fileButton;
  // The element type is written out because the list mixes buttons, boxes and sliders, from which
  // no common type could be deduced.
  for (QWidget* next : std::initializer_list<QWidget*>{
           clearButton,    deviceBox,      widthBox,     heightBox,           convertButton,
           mangaBox,       rotateBox,      qualityBox,   webtoonBox,          upscaleBox,
           gammaBox,       gammaSlider,    borderBox,    outputSplit,         colorBox,
           mozJpegBox,     maximizeStrips, croppingBox,  croppingPowerSlider, preserveMarginBox,
           spreadShiftBox, fileFusionBox,  chunkSizeBox, editorButton,        linkedInButton}) {
    QWidget::setTabOrder(previous, next);
    previous = next;
  }
}

// Sets texts and tool tips only, never values or check states. A repeated call would also put back
// texts changed at run time, such as the gamma label's.
void Ui_mainWindow::retranslateUi(QMainWindow* mainWindow) {
  mainWindow->setWindowTitle(QStringLiteral("Pagelark"));
  editorButton->setText(QStringLiteral("Metadata editor"));
  labelSpreadsButton->setText(QStringLiteral("Label spreads"));
  linkedInButton->setText(QStringLiteral("LinkedIn"));
  anilistButton->setText(QStringLiteral("AniList"));
  fileButton->setText(QStringLiteral("Add file(s)"));
  directoryButton->setText(QStringLiteral("Add folder(s)"));
  clearButton->setText(QStringLiteral("Clear list"));
  convertButton->setText(QStringLiteral("Convert"));
  defaultOutputFolderButton->setText(QStringLiteral("Output folder"));
  defaultOutputFolderBox->setText(QStringLiteral("Default output folder"));
  mangaBox->setText(QStringLiteral("Manga mode"));
  croppingBox->setText(QStringLiteral("Cropping mode"));
  upscaleBox->setText(QStringLiteral("Stretch/Upscale"));
  // Follows every entry's member pointer without a null check, so setupUi must have stored all the
  // boxes first.
  for (const auto& option : pagelark::gui::extra_option_boxes()) {
    (this->*option.box)->setText(option.label);
    (this->*option.box)->setToolTip(option.tip);
  }

  chunkSizeLabel->setText(QStringLiteral("Chunk size MB:"));
  chunkSizeWarnLabel->setText(
      QStringLiteral("Greater than default may cause performance issues on older ereaders."));
  chunkSizeWidget->setToolTip(
      QStringLiteral("<html><head/><body><p>Warning: chunk size greater than default may cause"
                     "<br/>performance/battery issues, especially on older devices.</p></body>"
                     "</html>"));
  // The text for the slider's starting position; nothing here updates it when the slider moves.
  gammaLabel->setText(QStringLiteral("Gamma: Auto"));
  const QString resolution =
      QStringLiteral("<html><head/><body><p>Resolution of the target device.</p></body></html>");
  wLabel->setText(QStringLiteral("Custom width:"));
  hLabel->setText(QStringLiteral("Custom height:"));
  // Labels and fields share one tip, so it appears wherever the pointer rests in the custom-size
  // row.
  for (QWidget* widget : std::initializer_list<QWidget*>{wLabel, widthBox, hLabel, heightBox}) {
    widget->setToolTip(resolution);
  }
  croppingPowerLabel->setText(QStringLiteral("Cropping power:"));
  preserveMarginLabel->setText(QStringLiteral("Preserve margin %:"));
  preserveMarginLabel->setToolTip(QStringLiteral(
      "<html><head/><body><p>After calculating the cropping boundaries, &quot;back up&quot; a "
      "specified percentage amount.</p></body></html>"));
  jpegQualityLabel->setText(QStringLiteral("JPEG quality:"));
  deviceBox->setToolTip(QStringLiteral("<html><head/><body><p>Target device.</p></body></html>"));
  formatBox->setToolTip(QStringLiteral("<html><head/><body><p>Output format.</p></body></html>"));
  titleEdit->setToolTip(QStringLiteral("<html><head/><body><p>Default Title</p></body></html>"));
  authorEdit->setToolTip(QStringLiteral(
      "<html><head/><body><p>Leave blank to use the author already stored in the book.</p>"
      "</body></html>"));
  languageEdit->setToolTip(QStringLiteral(
      "<html><head/><body><p>Default EPUB language is en-US.</p><p>Only use if your EPUB reader "
      "has problems with English fonts.</p></body></html>"));
}
