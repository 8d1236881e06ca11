// The modern layout: the generated form's widgets re-placed in a scrolling three-step page with a
// header, the extra-choices panel, a fixed action bar and the community card.
#include <QApplication>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPalette>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "gui/branding.hpp"
#include "gui/main_window.hpp"
#include "gui/option_controls.hpp"
#include "gui/tavgui.hpp"

namespace pagelark::gui {

namespace {

// The object name is the handle by which a widget can be found or styled later. A label built
// without a parent belongs to nobody until a layout that is installed on a widget takes it in, so
// each caller must place what it gets back.
QLabel* named_label(const QString& text, const char* name, QWidget* parent = nullptr) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QString::fromLatin1(name));
  return label;
}

// Returns a frame without a parent that already has a QVBoxLayout; callers rely on that exact type
// when they static_cast frame->layout(). Changing the layout class here means changing those casts
// too. The frame gets its owner when it is added to a page or dock layout.
QFrame* card(const char* name, int left, int top, int right, int bottom, int spacing = -1) {
  auto* frame = new QFrame;
  frame->setObjectName(QString::fromLatin1(name));
  auto* layout = new QVBoxLayout(frame);
  layout->setContentsMargins(left, top, right, bottom);
  // A negative spacing means the style's default is kept; 0 is a real value and packs the rows
  // tightly.
  if (spacing >= 0) layout->setSpacing(spacing);
  return frame;
}

QPushButton* named_button(const QString& text, const char* name) {
  auto* button = new QPushButton(text);
  button->setObjectName(QString::fromLatin1(name));
  return button;
}

}  // namespace

// Runs once and before any other layout method, because it creates the widgets, layouts and card
// list they use. Widgets of the generated form are moved, not recreated, so their pointers and
// state survive. The result is the wide, two-column arrangement, which has to match the initial
// false of narrow_ and narrowOptions_: applyResponsiveLayout only rearranges when one of those
// flags changes.
void TAVGUI::_buildModernShell() {
  // 1. Take the form's containers out of the grid; the scrolling page takes their place.
  for (QWidget* widget : std::initializer_list<QWidget*>{
           toolWidget, progressBar, jobList, buttonWidget, optionWidget, chunkSizeWidget,
           gammaWidget, customWidget, croppingWidget, jpegQualityWidget}) {
    // Removing a widget from a layout neither hides nor reparents it. Until a later step gives it
    // a new place, it stays a child of its old parent at its last geometry.
    gridLayout->removeWidget(widget);
  }
  gridLayout->setContentsMargins(0, 0, 0, 0);
  gridLayout->setSpacing(0);
  mainScroll = new QScrollArea(centralWidget);
  mainScroll->setObjectName("mainScroll");
  // The page follows the width of the viewport, and with the horizontal bar switched off anything
  // wider would be cut off and out of reach. That is why applyResponsiveLayout has to switch to
  // narrower arrangements in time.
  mainScroll->setWidgetResizable(true);
  mainScroll->setFrameShape(QFrame::NoFrame);
  mainScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  mainPage = new QWidget;
  mainPage->setObjectName("mainPage");
  auto* page = new QVBoxLayout(mainPage);
  page->setContentsMargins(22, 20, 22, 22);
  page->setSpacing(14);
  // The page's layout is installed before this call, as QScrollArea expects; a layout added
  // afterwards can leave the page invisible. The scroll area owns the page from here on.
  mainScroll->setWidget(mainPage);
  gridLayout->addWidget(mainScroll, 0, 0);
  // Only row 0 stretches, so extra height goes to the scrolling page while the action dock, added
  // to row 1 below, keeps its natural height.
  gridLayout->setRowStretch(0, 1);

  // 2. Header.
  auto* header = new QFrame;
  header->setObjectName("brandHeader");
  auto* headerRows = new QVBoxLayout(header);
  headerRows->setContentsMargins(18, 15, 16, 15);
  auto* headerRow = new QHBoxLayout;
  // headerRow must remain the first item of headerRows: applyResponsiveLayout finds it again with
  // itemAt(0). The outer vertical layout exists so that the badge and help button can drop to a
  // second row in a narrow window.
  headerRows->addLayout(headerRow);
  auto* brandIcon = named_label({}, "brandIcon");
  brandIcon->setFixedSize(76, 76);
  brandIcon->setAlignment(Qt::AlignCenter);
  // A large pixmap is requested and then scaled down smoothly, which leaves a 70 pixel picture
  // centred in the 76 pixel label.
  brandIcon->setPixmap(QIcon(QStringLiteral(":/Icon/icons/pagelark.png"))
                           .pixmap(256, 256)
                           .scaled(70, 70, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  titles->addWidget(named_label(APP_NAME, "brandTitle"));
  auto* subtitle =
      named_label(QStringLiteral("Turn manga, comics, and EPUB books into e-reader-friendly files"),
                  "brandSubtitle");
  subtitle->setWordWrap(true);
  titles->addWidget(subtitle);
  auto* badge = named_label(QString::fromUtf8("✓ Page safety on"), "safetyBadge");
  badge->setToolTip(
      QStringLiteral("The Pagelark checks for likely blank pages and broken book files."));
  // The doubled ampersand shows as a single one; a lone ampersand would be taken as the marker of
  // a keyboard shortcut.
  helpButton = named_button(QStringLiteral("Help && FAQ"), "helpButton");
  badge->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  helpButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // Kept in a member because this small row is moved as a whole between headerRow and headerRows
  // when the window changes form.
  headerActions_ = new QHBoxLayout;
  headerActions_->addWidget(badge);
  headerActions_->addWidget(helpButton);
  headerRow->addWidget(brandIcon);
  headerRow->addLayout(titles, 1);
  headerRow->addLayout(headerActions_);
  page->addWidget(header);

  // 3. Step 1: add your book.
  dropCard = card("dropCard", 22, 18, 22, 20, 10);
  auto* drop = static_cast<QVBoxLayout*>(dropCard->layout());
  drop->addWidget(named_label(QString::fromUtf8("STEP 1  ·  ADD YOUR BOOK"), "stepLabel"));
  auto* dropTitle = named_label(QStringLiteral("Drop your manga or book here"), "dropTitle");
  dropTitle->setAlignment(Qt::AlignCenter);
  dropTitle->setWordWrap(true);
  auto* dropSubtitle = named_label(
      QStringLiteral("PDF, EPUB, CBZ, ZIP, or a folder of page images"), "dropSubtitle");
  dropSubtitle->setAlignment(Qt::AlignCenter);
  dropSubtitle->setWordWrap(true);
  drop->addWidget(dropTitle);
  drop->addWidget(dropSubtitle);
  // The list leaves the form's container for the card. It keeps at least 130 pixels of height, so
  // the drop area stays usable inside a page that could otherwise squeeze it.
  jobList->setParent(dropCard);
  jobList->setMinimumHeight(130);
  jobList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  jobList->setToolTip(QStringLiteral(
      "Drop files here. Double-click a source if you want to edit its book details."));
  drop->addWidget(jobList);
  auto* sourceRow = new QHBoxLayout;
  sourceRow->addStretch(1);
  fileButton->setText(QStringLiteral("Choose files"));
  fileButton->setToolTip(
      QStringLiteral("Choose one or more PDF, EPUB, CBZ, ZIP, CBR, RAR, or 7Z files."));
  directoryButton->setText(QStringLiteral("Choose a folder"));
  directoryButton->setToolTip(
      QStringLiteral("Choose a folder containing the pages of one manga or comic."));
  clearButton->setText(QStringLiteral("Start over"));
  for (QPushButton* button : {fileButton, directoryButton, clearButton}) {
    // An empty QIcon removes whatever icon the generated form gave the button, leaving text only.
    button->setIcon(QIcon());
    sourceRow->addWidget(button);
  }
  sourceRow->addStretch(1);
  drop->addLayout(sourceRow);
  page->addWidget(dropCard);

  // 4. Step 2: pick where it will go.
  auto* setupCard = card("setupCard", 22, 18, 22, 20, 12);
  auto* setup = static_cast<QVBoxLayout*>(setupCard->layout());
  setup->addWidget(named_label(QString::fromUtf8("STEP 2  ·  PICK WHERE IT WILL GO"), "stepLabel"));
  // The grid is still empty when it joins the card. layoutSetup fills it at the end of this method
  // and refills it whenever the column count changes, so cell positions belong there, not here.
  auto* pickers = new QGridLayout;
  pickers_ = pickers;
  pickers->setHorizontalSpacing(14);
  pickers->setVerticalSpacing(7);
  deviceLabel_ = named_label(QStringLiteral("Which reader do you have?"), "fieldLabel");
  formatLabel_ = named_label(QStringLiteral("What should the Pagelark make?"), "fieldLabel");
  deviceBox->setParent(setupCard);
  formatBox->setParent(setupCard);
  // The width hint comes from a minimum of 8 characters plus the icon instead of from the longest
  // entry. Long device or format names therefore don't raise the minimum width that
  // measureWideLayout finds for this row.
  deviceBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  formatBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  deviceBox->setMinimumContentsLength(8);
  formatBox->setMinimumContentsLength(8);
  setup->addLayout(pickers);
  auto* hint = named_label(
      QStringLiteral("Not sure? Leave the recommended Paperwhite choice selected."), "mutedLabel");
  hint->setWordWrap(true);
  setup->addWidget(hint);
  setup->addWidget(named_label(QStringLiteral("Helpful defaults"), "fieldLabel"));

  // This box is created here, not by the generated form, so its pointer is null until this line
  // has run. It starts checked; code that restores a saved choice has to run later or it would be
  // overwritten.
  blankPageScanBox = new QCheckBox(QStringLiteral("Check for blank or broken pages"));
  blankPageScanBox->setObjectName("blankPageScanBox");
  blankPageScanBox->setChecked(true);
  blankPageScanBox->setToolTip(
      QStringLiteral("Checks the book before and after conversion for common blank-page causes."));
  mangaBox->setTristate(false);
  mangaBox->setText(QStringLiteral("Read manga right-to-left"));
  mangaBox->setToolTip(QStringLiteral("Turn this on for Japanese-style manga page order."));
  croppingBox->setTristate(false);
  croppingBox->setText(QStringLiteral("Trim empty page borders"));
  croppingBox->setToolTip(
      QStringLiteral("Removes empty margins and page-number space so artwork is easier to read."));
  upscaleBox->setText(QStringLiteral("Fit small pages to the screen"));
  upscaleBox->setToolTip(
      QStringLiteral("Makes undersized pages use more of your e-reader screen."));
  auto* quick = new QGridLayout;
  quick_ = quick;
  quick->setHorizontalSpacing(20);
  quick->setVerticalSpacing(8);
  // Only the parent is set here. The same four boxes, in the same order, are put into cells by
  // layoutSetup, so a box added to one list must be added to the other.
  for (QCheckBox* box : {mangaBox, croppingBox, upscaleBox, blankPageScanBox}) {
    box->setParent(setupCard);
  }
  setup->addLayout(quick);

  auto* outputRow = new QHBoxLayout;
  outputRow_ = outputRow;
  defaultOutputFolderBox->setParent(setupCard);
  defaultOutputFolderBox->setText(QStringLiteral("Save finished files in my chosen folder"));
  defaultOutputFolderBox->setToolTip(
      QStringLiteral("Otherwise the finished file is saved beside the original."));
  defaultOutputFolderButton->setParent(setupCard);
  defaultOutputFolderButton->setText(QStringLiteral("Choose save folder"));
  defaultOutputFolderButton->setIcon(QIcon());
  defaultOutputFolderButton->setToolTip(
      QStringLiteral("Pick where finished books should be saved."));
  outputRow->addWidget(defaultOutputFolderBox);
  outputRow->addStretch(1);
  outputRow->addWidget(defaultOutputFolderButton);
  setup->addLayout(outputRow);
  // Hidden rather than deleted, so any child still inside it stays alive and its pointer valid.
  outputFolderWidget->hide();

  advancedButton = named_button(QString::fromUtf8("More choices  ▾"), "advancedButton");
  advancedButton->setCheckable(true);
  advancedButton->setToolTip(
      QStringLiteral("Open extra controls. Most people can leave these alone."));
  setup->addWidget(advancedButton);

  // 5. The extra choices.
  advancedPanel = card("advancedPanel", 14, 12, 14, 14, 9);
  auto* advanced = static_cast<QVBoxLayout*>(advancedPanel->layout());
  auto* note = named_label(
      QString::fromUtf8("Extra controls — the helpful defaults above are enough for most books."),
      "mutedLabel");
  note->setWordWrap(true);
  advanced->addWidget(note);
  editorButton->setText(QStringLiteral("Edit book details"));
  editorButton->setToolTip(
      QStringLiteral("Change title, author, volume, and other embedded book information."));
  labelSpreadsButton->setText(QStringLiteral("Mark two-page artwork"));
  labelSpreadsButton->setToolTip(
      QStringLiteral("Choose pages that should be treated as a two-page spread."));
  // These two buttons are taken out of their old grid because step 7 places them in the community
  // card, while toolWidget itself moves into the extra choices just below.
  gridLayout_6->removeWidget(anilistButton);
  gridLayout_6->removeWidget(linkedInButton);
  for (QWidget* widget :
       std::initializer_list<QWidget*>{toolWidget, optionWidget, chunkSizeWidget, gammaWidget,
                                       customWidget, croppingWidget, jpegQualityWidget}) {
    // The order of this list is the order of the blocks from top to bottom in the panel.
    widget->setParent(advancedPanel);
    advanced->addWidget(widget);
  }
  // The panel starts closed, in agreement with the button's unchecked state and its "More choices"
  // caption. _toggleAdvanced changes panel and caption together afterwards.
  advancedPanel->hide();
  setup->addWidget(advancedPanel);
  page->addWidget(setupCard);

  // 6. Step 3: the action bar, below the scrolling page so it never scrolls away.
  auto* actionDock = new QWidget(centralWidget);
  // measureWideLayout and applyResponsiveLayout look the dock up by this name and use the result
  // without a null check, so the name must be the same in all three places.
  actionDock->setObjectName("actionDock");
  auto* dock = new QVBoxLayout(actionDock);
  dock->setContentsMargins(22, 0, 22, 20);
  auto* actionCard = card("actionCard", 22, 16, 22, 16);
  auto* action = static_cast<QVBoxLayout*>(actionCard->layout());
  auto* actionRow = new QHBoxLayout;
  actionRow_ = actionRow;
  auto* captions = new QVBoxLayout;
  captions->addWidget(named_label(QString::fromUtf8("STEP 3  ·  MAKE YOUR BOOK"), "stepLabel"));
  auto* automatic =
      named_label(QStringLiteral("The page safety check runs automatically."), "mutedLabel");
  automatic->setWordWrap(true);
  captions->addWidget(automatic);
  actionRow->addLayout(captions, 1);
  preflightButton = named_button(QStringLiteral("Check pages now"), "preflightButton");
  preflightButton->setToolTip(
      QStringLiteral("Check selected books now for missing, damaged, or likely blank pages."));
  convertButton->setParent(actionCard);
  convertButton->setText(QStringLiteral("Make my book"));
  convertButton->setIcon(QIcon());
  convertButton->setToolTip(QStringLiteral("Create the finished book using the choices above."));
  // The 220 pixel width applies to the wide form only; applyResponsiveLayout drops it to 0 in a
  // narrow window and restores it later, so both places must agree on the number.
  convertButton->setMinimumSize(220, 46);
  actionRow->addWidget(preflightButton);
  actionRow->addWidget(convertButton);
  action->addLayout(actionRow);
  progressBar->setParent(actionCard);
  action->addWidget(progressBar);
  dock->addWidget(actionCard);
  gridLayout->addWidget(actionDock, 1, 0);
  // Its grid cell was given up in step 1 and it gets no new one, so without hiding it would still
  // be drawn at its old position.
  buttonWidget->hide();

  // 7. Community card.
  auto* community = card("communityCard", 22, 16, 22, 18, 8);
  auto* links = static_cast<QVBoxLayout*>(community->layout());
  links->addWidget(named_label(QStringLiteral("Need your next read?"), "communityTitle"));
  auto* advice = named_label(QStringLiteral("AniList is great for manga recommendations and "
                                            "tracking. Reddit is great for reader advice."),
                             "mutedLabel");
  advice->setWordWrap(true);
  links->addWidget(advice);
  communityGrid_ = new QGridLayout;
  anilistButton->setParent(community);
  anilistButton->setText(QStringLiteral("Find manga on AniList"));
  redditMangaButton = named_button(QStringLiteral("Visit r/manga"), "redditMangaButton");
  redditKindleButton = named_button(QStringLiteral("Visit r/kindle"), "redditKindleButton");
  redditCollectorsButton =
      named_button(QStringLiteral("Visit r/MangaCollectors"), "redditCollectorsButton");
  linkedInButton->setParent(community);
  linkedInButton->setText(QString::fromUtf8("Made by the Pagelark team · LinkedIn"));
  for (QPushButton* button : {anilistButton, redditMangaButton, redditKindleButton,
                              redditCollectorsButton, linkedInButton}) {
    button->setParent(community);
  }
  links->addLayout(communityGrid_);
  // Places the buttons in the wide arrangement. Until this call they are children of the card but
  // sit in no cell.
  layoutCommunity(false);
  page->addWidget(community);

  // 8. Footer.
  auto* footer = named_label(QString::fromUtf8("Made for easy personal reading • Only convert "
                                               "books you own or have permission to use"),
                             "footerLabel");
  footer->setAlignment(Qt::AlignCenter);
  footer->setWordWrap(true);
  page->addWidget(footer);
  page->addStretch(1);

  // 9./10. The option grid: text fields, then the 38 boxes two per row.
  while (gridLayout_2->count() > 0) delete gridLayout_2->takeAt(0);
  // The loop above frees the grid's layout items. Deleting a widget's layout item does not delete
  // the widget, so the edits and boxes remain valid and can be placed again.
  gridLayout_2->setContentsMargins(0, 0, 0, 0);
  gridLayout_2->setHorizontalSpacing(16);
  gridLayout_2->setVerticalSpacing(7);
  gridLayout_2->addWidget(titleEdit, 0, 0);
  gridLayout_2->addWidget(authorEdit, 0, 1);
  gridLayout_2->addWidget(languageEdit, 1, 0, 1, 2);
  titleEdit->setPlaceholderText(QStringLiteral("Book title (optional)"));
  authorEdit->setPlaceholderText(QStringLiteral("Author (optional)"));
  languageEdit->setPlaceholderText(QStringLiteral("Book language, such as en-US (optional)"));
  for (const auto& option : extra_option_boxes()) {
    // The table holds pointers to members, so this->* picks the actual check box of this
    // controller. Only the horizontal policy is changed, letting a box fill its column; the
    // vertical one is passed through unchanged.
    QCheckBox* box = this->*option.box;
    box->setText(option.label);
    box->setSizePolicy(QSizePolicy::Expanding, box->sizePolicy().verticalPolicy());
  }
  // Both calls pass 2 to match narrowOptions_ and narrow_ being false. A different start value
  // would leave the flags and the visible arrangement disagreeing until the next change of form.
  layoutOptionGrid(2);
  layoutSetup(2);

  // 11. Labels of the extra controls.
  wLabel->setText(QStringLiteral("Screen width:"));
  hLabel->setText(QStringLiteral("Screen height:"));
  gammaLabel->setText(QStringLiteral("Page brightness: Auto"));
  croppingPowerLabel->setText(QStringLiteral("Border trimming strength:"));
  preserveMarginLabel->setText(QStringLiteral("Keep a little border (%):"));
  jpegQualityLabel->setText(QStringLiteral("Finished image quality:"));
  chunkSizeLabel->setText(QStringLiteral("Split after this many MB:"));
  chunkSizeWarnLabel->setWordWrap(true);

  // 12. Drop targets.
  for (QWidget* target :
       std::initializer_list<QWidget*>{centralWidget, mainPage, dropCard, jobList->viewport()}) {
    // For the job list the target is its viewport, because an item view receives its mouse and
    // drag events there and not on the list widget itself. A filter on jobList alone would miss
    // them.
    target->setAcceptDrops(true);
    target->installEventFilter(this);
  }

  // 13. Window size. The page scrolls, so the window may be much smaller than its first size.
  applyTabOrder();
  statusBar->hide();
  window_.setMinimumSize(480, 480);
  window_.resize(860, 860);

  // The order is relied on by index: 0 header, 1 drop card, 2 setup card, 3 community card, 4
  // action card. measureWideLayout reads positions 0 to 3 and applyResponsiveLayout takes the
  // front as the header. Neither may run before this line, and a new card belongs at the end.
  cards_ = {header, dropCard, setupCard, community, actionCard};
  window_.installEventFilter(this);
}

// Expects 1 or 2 columns. Everything is taken out of the grid first and then added at its new
// cell, so no widget keeps an old position. The widgets stay the same objects, and ticks and typed
// text are untouched.
void TAVGUI::layoutOptionGrid(int columns) {
  for (const auto& option : extra_option_boxes()) gridLayout_2->removeWidget(this->*option.box);
  for (QWidget* edit : std::initializer_list<QWidget*>{titleEdit, authorEdit, languageEdit}) {
    gridLayout_2->removeWidget(edit);
  }
  // With two columns the text fields use rows 0 and 1, with one column rows 0 to 2.
  const int first = columns == 2 ? 2 : 3;  // the rows below the text fields
  int index = 0;
  for (const auto& option : extra_option_boxes()) {
    // Boxes fill row by row. The box with index 3 lands in row 2 + 3 / 2 = 3, column 1, with two
    // columns, and in row 3 + 3 = 6, column 0, with one.
    gridLayout_2->addWidget(this->*option.box, first + index / columns, index % columns);
    ++index;
  }
  // One column leaves the second grid column empty, so it costs no spacing.
  gridLayout_2->addWidget(titleEdit, 0, 0);
  gridLayout_2->addWidget(authorEdit, columns == 2 ? 0 : 1, columns == 2 ? 1 : 0);
  // The language field spans the full width in either form: row 1 across two columns, or row 2
  // across one.
  gridLayout_2->addWidget(languageEdit, columns == 2 ? 1 : 2, 0, 1, columns);
  gridLayout_2->setColumnStretch(0, 1);
  gridLayout_2->setColumnStretch(1, columns == 2 ? 1 : 0);
}

// Fills both grids of step 2, for 1 or 2 columns, and can be called repeatedly because each widget
// is removed before it is added. It serves the first build as well as later changes of form.
void TAVGUI::layoutSetup(int columns) {
  for (QWidget* widget :
       std::initializer_list<QWidget*>{deviceLabel_, formatLabel_, deviceBox, formatBox}) {
    pickers_->removeWidget(widget);
  }
  // Side by side: labels above their lists; stacked: each label above its own list.
  pickers_->addWidget(deviceLabel_, 0, 0);
  pickers_->addWidget(deviceBox, 1, 0);
  pickers_->addWidget(formatLabel_, columns == 2 ? 0 : 2, columns == 2 ? 1 : 0);
  pickers_->addWidget(formatBox, columns == 2 ? 1 : 3, columns == 2 ? 1 : 0);
  pickers_->setColumnStretch(0, 1);
  pickers_->setColumnStretch(1, columns == 2 ? 1 : 0);
  int slot = 0;
  for (QCheckBox* box : {mangaBox, croppingBox, upscaleBox, blankPageScanBox}) {
    quick_->removeWidget(box);
    // For example, upscaleBox has slot 2: row 1, column 0 with two columns, row 2, column 0 with
    // one.
    quick_->addWidget(box, slot / columns, slot % columns);
    ++slot;
  }
  quick_->setColumnStretch(0, 1);
  // Stretch factors stay with the grid after its widgets leave, so column 1 must be set back to 0
  // explicitly; otherwise the empty column would still claim half of the width.
  quick_->setColumnStretch(1, columns == 2 ? 1 : 0);
}

// The wide form is a grid of three columns with three buttons above and two below, the last
// spanning two cells. The narrow form stacks the buttons in list order, each spanning all three
// columns.
void TAVGUI::layoutCommunity(bool narrow) {
  const QList<QPushButton*> buttons = {anilistButton, redditMangaButton, redditKindleButton,
                                       redditCollectorsButton, linkedInButton};
  for (QPushButton* button : buttons) communityGrid_->removeWidget(button);
  if (narrow) {
    int row = 0;
    for (QPushButton* button : buttons) communityGrid_->addWidget(button, row++, 0, 1, 3);
    return;
  }
  communityGrid_->addWidget(anilistButton, 0, 0);
  communityGrid_->addWidget(redditMangaButton, 0, 1);
  communityGrid_->addWidget(redditKindleButton, 0, 2);
  communityGrid_->addWidget(redditCollectorsButton, 1, 0);
  communityGrid_->addWidget(linkedInButton, 1, 1, 1, 2);
}

void TAVGUI::measureWideLayout() {
  // Sizes depend on the style sheet and fonts in force, so each block is measured in its wide
  // arrangement whenever that is the one shown, and the figure kept for when it is not.
  const int scroll = mainScroll->verticalScrollBar()->sizeHint().width() + 4;
  const int page = 2 * mainPage->layout()->contentsMargins().left();
  // The margins are read live, not assumed. In the wide form this gives 2 * 22 + 2 = 46 for the
  // card and 2 * 22 = 44 for the page. The local name hides the card() helper within this method.
  const int card = 2 * cards_[2]->layout()->contentsMargins().left() + 2;
  // In the narrow form the stacked blocks would report a much smaller width, and comparing against
  // that would switch the window straight back to wide. The last wide figure is therefore kept.
  if (!narrow_) {
    int widest = 0;
    // The setup card is left out because it contains the extra-choices panel, whose width has its
    // own limit in twoColumnMinimum_. Its three rows are measured instead; a bare layout does not
    // include the card's margins, hence the added card.
    for (QFrame* frame : {cards_[0], cards_[1], cards_[3]}) {
      widest = std::max(widest, frame->minimumSizeHint().width());
    }
    for (QLayout* rows : std::initializer_list<QLayout*>{pickers_, quick_, outputRow_}) {
      widest = std::max(widest, rows->minimumSize().width() + card);
    }
    // The dock lies outside the scrolling page, so its hint is compared as it is, without page
    // margins or scroll bar. The wider of the two sets the limit.
    wideMinimum_ = std::max(widest + page + scroll,
                            window_.findChild<QWidget*>("actionDock")->minimumSizeHint().width());
  }
  if (!narrowOptions_) {
    twoColumnMinimum_ = advancedPanel->minimumSizeHint().width() + card + page + scroll;
  }
}

// Measures first, since both limits are 0 until the first measurement and can change with fonts or
// style. The option grid and the rest of the page switch independently, each at its own width. A
// window exactly as wide as a limit still gets the wide form.
void TAVGUI::applyResponsiveLayout() {
  measureWideLayout();
  const bool narrowOptions = window_.width() < twoColumnMinimum_;
  if (narrowOptions != narrowOptions_) {
    narrowOptions_ = narrowOptions;
    layoutOptionGrid(narrowOptions ? 1 : 2);
  }
  const bool narrow = window_.width() < wideMinimum_;
  // Without a change there is nothing to rearrange, which keeps repeated calls during a resize
  // cheap. The option grid has already been handled above.
  if (narrow == narrow_) return;
  narrow_ = narrow;
  layoutSetup(narrow ? 1 : 2);
  outputRow_->setDirection(narrow ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
  layoutCommunity(narrow);
  // The badge and the help button sit beside the titles, or on a row of their own below them.
  auto* headerRows = static_cast<QBoxLayout*>(cards_.front()->layout());
  auto* headerRow = static_cast<QBoxLayout*>(headerRows->itemAt(0)->layout());
  // Only one of the two layouts holds the actions, so one of these calls finds nothing to remove.
  // The detaching has to come before addLayout, which refuses a layout that still has a parent.
  headerRows->removeItem(headerActions_);
  headerRow->removeItem(headerActions_);
  (narrow ? headerRows : headerRow)->addLayout(headerActions_);
  // On its own row the group is held to the left at its natural width. The empty alignment clears
  // this again when it returns beside the titles.
  headerActions_->setAlignment(narrow ? Qt::AlignLeft : Qt::Alignment());
  actionRow_->setDirection(narrow ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
  convertButton->setMinimumSize(narrow ? 0 : 220, 46);
  // The page and the dock use the same side margin. The wide values here repeat those in
  // _buildModernShell; if they differ, a window made narrow and then wide again would not look as
  // it did at the start.
  const int side = narrow ? 12 : 22;
  mainPage->layout()->setContentsMargins(side, narrow ? 12 : 20, side, 22);
  window_.findChild<QWidget*>("actionDock")
      ->layout()
      ->setContentsMargins(side, 0, side, narrow ? 12 : 20);
  for (QFrame* frame : cards_) {
    // Reads the present margins and replaces only left and right, so each card keeps its own top
    // and bottom. The header is the exception in the wide form, with 18 on the left and 16 on the
    // right.
    QMargins margins = frame->layout()->contentsMargins();
    const int inner = frame == cards_.front() ? (narrow ? 10 : 18) : (narrow ? 14 : 22);
    margins.setLeft(inner);
    margins.setRight(frame == cards_.front() ? (narrow ? 10 : 16) : inner);
    frame->layout()->setContentsMargins(margins);
  }
  advancedPanel->layout()->setContentsMargins(narrow ? 8 : 14, 12, narrow ? 8 : 14, 14);
}

// Sets the panel and the caption only; the checked state of advancedButton is left alone, so a
// caller that doesn't react to the button has to keep that in step itself.
void TAVGUI::_toggleAdvanced(bool opened) {
  advancedPanel->setVisible(opened);
  advancedButton->setText(opened ? QString::fromUtf8("Fewer choices  ▴")
                                 : QString::fromUtf8("More choices  ▾"));
  if (opened) {
    // Let the layout place the panel first, then bring it into view.
    QTimer::singleShot(0, this, [this] {
      mainScroll->ensureWidgetVisible(advancedPanel, 0, 0);
      // ensureWidgetVisible may also scroll sideways, and with the horizontal bar hidden the user
      // could not scroll back, so the offset is reset.
      mainScroll->horizontalScrollBar()->setValue(0);
    });
  }
}

// Chooses by the palette's window colour on a scale of 0 to 255: a grey of 32 gives the dark
// sheet, one of 240 the light one. The choice is made only when this is called. The sheet applies
// to the whole application, dialogs included, and can change widget sizes, so the widths kept by
// measureWideLayout need measuring again afterwards.
void TAVGUI::_applyModernTheme() {
  const bool dark = QApplication::palette().color(QPalette::Window).lightness() < 128;
  qApp->setStyleSheet(stylesheet(dark));
}

}  // namespace pagelark::gui
