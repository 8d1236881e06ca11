// The desktop window driven as a person would: controls clicked, the window closed and opened
// again, a second launch handing over its files. Runs under the offscreen platform.
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QtTest>
#include <filesystem>
#include <functional>

#include "core/fs.hpp"
#include "core/overloaded.hpp"
#include "gui/option_controls.hpp"
#include "gui_test_support.hpp"
#include "options/check_options.hpp"
#include "options/option_table.hpp"
#include "options/parser.hpp"

using namespace pagelark;
using namespace pagelark::gui;
using namespace pagelark::gui::testing;

namespace {

// Filled in by run_gui_tests once the instance check has passed and before the test object is
// built. It points at a local object of that function, so it is valid only while the test slots
// run.
QApplicationMessaging* application = nullptr;

// Names of the switches whose record fields differ between `a` and `b`.
QStringList differing_switches(const ConversionOptions& a, const ConversionOptions& b) {
  // Collects names instead of stopping at the first difference, so one failure message can list
  // every switch that is off.
  QStringList names;
  for (const auto& def : option_table()) {
    // An option's field is either a pointer to a member of ConversionOptions or empty. An empty
    // one has nothing to compare and counts as the same; any other is read from both records and
    // compared with ==.
    const bool same =
        std::visit(Overloaded{[](std::monostate) { return true; },
                              [&](auto ConversionOptions::*field) { return a.*field == b.*field; }},
                   def.field);
    if (!same) names << QString::fromStdString(def.name);
  }
  return names;
}

// Runs switches through the program's own parser and gives the record as parsed. The list holds
// switches and values only, without a program name in front, and checkOptions is left to the
// caller.
ConversionOptions parse(const QStringList& arguments) {
  std::vector<std::string> args;
  for (const QString& argument : arguments) args.push_back(argument.toStdString());
  return makeParser().parse(args).options;
}

// Picks a device by its full text, where select_by_text would accept a beginning. The checks
// inside leave only this helper when they fail: the test is marked as failed, but the calling code
// goes on.
void select_device(TAVGUI& gui, const QString& text) {
  const int index = gui.deviceBox->findText(text);
  QVERIFY2(index >= 0, qPrintable(text));
  gui.deviceBox->setCurrentIndex(index);
  // activated has to be emitted by hand, because setCurrentIndex alone does not send it and the
  // rules tied to a user's choice would not run.
  emit gui.deviceBox->activated(index);
}

// Finds a format by its word in the format table, such as KFX, and not by the label on screen.
// This relies on the rows of formatBox standing in the same order as the table.
void select_format(TAVGUI& gui, const QString& word) {
  const auto& formats = format_table();
  for (std::size_t i = 0; i < formats.size(); ++i) {
    if (formats[i].word == word) {
      gui.formatBox->setCurrentIndex(static_cast<int>(i));
      emit gui.formatBox->activated(static_cast<int>(i));
      return;
    }
  }
  QFAIL(qPrintable("no format " + word));
}

}  // namespace

// Each private slot is one test, run by QTest in the order declared. The tests build their own
// Window on the shared application object and work on the controller's widgets directly, so a
// renamed or retyped widget member breaks them at compile time.
class MainWindowTest : public QObject {
  Q_OBJECT

 private slots:
  // QTest calls this before every test function, so settings saved by one test do not reach the
  // next. It does not run between blocks or loop rounds inside one test; those that need an empty
  // store there reset it themselves.
  void init() { reset_settings(); }

  void everyNamedWidgetWithItsRangeAndState() {
    Window w(*application);
    TAVGUI& gui = *w.gui;
    const QStringList names = {"centralWidget",
                               "toolWidget",
                               "editorButton",
                               "labelSpreadsButton",
                               "linkedInButton",
                               "anilistButton",
                               "progressBar",
                               "jobList",
                               "buttonWidget",
                               "fileButton",
                               "directoryButton",
                               "clearButton",
                               "convertButton",
                               "deviceBox",
                               "formatBox",
                               "optionWidget",
                               "titleEdit",
                               "authorEdit",
                               "languageEdit",
                               "outputFolderWidget",
                               "defaultOutputFolderBox",
                               "defaultOutputFolderButton",
                               "chunkSizeWidget",
                               "chunkSizeLabel",
                               "chunkSizeBox",
                               "chunkSizeWarnLabel",
                               "gammaWidget",
                               "gammaLabel",
                               "gammaSlider",
                               "customWidget",
                               "wLabel",
                               "widthBox",
                               "hLabel",
                               "heightBox",
                               "croppingWidget",
                               "croppingPowerLabel",
                               "croppingPowerSlider",
                               "preserveMarginLabel",
                               "preserveMarginBox",
                               "jpegQualityWidget",
                               "jpegQualityLabel",
                               "jpegQualitySpinBox",
                               "statusBar",
                               "mainScroll",
                               "mainPage",
                               "brandHeader",
                               "brandIcon",
                               "brandTitle",
                               "brandSubtitle",
                               "safetyBadge",
                               "helpButton",
                               "dropCard",
                               "setupCard",
                               "blankPageScanBox",
                               "advancedButton",
                               "advancedPanel",
                               "actionDock",
                               "actionCard",
                               "preflightButton",
                               "communityCard",
                               "communityTitle",
                               "redditMangaButton",
                               "redditKindleButton",
                               "redditCollectorsButton",
                               "footerLabel",
                               "mangaBox",
                               "croppingBox",
                               "upscaleBox"};
    for (const QString& name : names) {
      // Looks through all levels below the window by object name. A missing name yields null, and
      // the message then tells which one it was.
      QVERIFY2(w.window->findChild<QWidget*>(name) != nullptr, qPrintable(name));
    }
    // The count is pinned, so adding or dropping an option box fails here until the number is
    // changed too.
    QCOMPARE(extra_option_boxes().size(), std::size_t{38});
    for (const auto& option : extra_option_boxes()) {
      auto* box = w.window->findChild<QCheckBox*>(option.name);
      // option.box is a pointer to a TAVGUI member. The widget found by name and the one held in
      // that member must be the same object, or saved settings and conversion options could speak
      // of different boxes.
      QVERIFY2(box == gui.*option.box, qPrintable(option.name));
      QCOMPARE(box->text(), option.label);
      QVERIFY2(box->toolTip().startsWith("<html>"), qPrintable(option.name));
    }
    // Ranges and first values of the form.
    struct Range {
      QAbstractSpinBox* box;
      int minimum, maximum, step, value;
    };
    for (const auto& [box, minimum, maximum, step, value] :
         {Range{gui.chunkSizeBox, 50, 600, 1, 400}, Range{gui.widthBox, 0, 6000, 1, 0},
          Range{gui.heightBox, 0, 8000, 1, 0}, Range{gui.preserveMarginBox, 0, 99, 5, 0},
          Range{gui.jpegQualitySpinBox, 0, 95, 5, 85}}) {
      // The table holds the common base class, which has no range or value of its own. The cast
      // back is valid only while each listed box is a QSpinBox.
      auto* spin = static_cast<QSpinBox*>(box);
      QCOMPARE(spin->minimum(), minimum);
      QCOMPARE(spin->maximum(), maximum);
      QCOMPARE(spin->singleStep(), step);
      QCOMPARE(spin->value(), value);
    }
    QCOMPARE(gui.gammaSlider->maximum(), 250);
    QCOMPARE(gui.gammaSlider->singleStep(), 5);
    QCOMPARE(gui.croppingPowerSlider->maximum(), 300);
    for (QCheckBox* box : {gui.metadataTitleBox, gui.autocontrastBox, gui.mozJpegBox,
                           gui.interPanelCropBox, gui.rotateBox, gui.upscaleBox, gui.borderBox,
                           gui.qualityBox, gui.defaultOutputFolderBox}) {
      // The third state carries a choice of its own in these boxes. For upscaleBox,
      // optionsRecordMatchesTheCommandLine pairs a full tick with -u and a partial one with -s.
      QVERIFY2(box->isTristate(), qPrintable(box->objectName()));
    }
    QVERIFY(!gui.mangaBox->isTristate());
    QVERIFY(!gui.croppingBox->isTristate());
    for (QCheckBox* box : {gui.forcePngRgbBox, gui.pngLegacyBox, gui.noQuantizeBox}) {
      // The three PNG boxes start locked. Kindle DX, which partially checks mozJpegBox, is shown
      // to unlock them in devicesAndFormatsApplyTheirRules.
      QVERIFY2(!box->isEnabled(), qPrintable(box->objectName()));
    }
    // Option grid of a wide window: text fields on top, then two boxes per row in table order.
    w.window->resize(1300, 900);
    // Lets the resize reach the layout before positions are read from it.
    QCoreApplication::processEvents();
    int index = 0;
    for (const auto& option : extra_option_boxes()) {
      const int at = gui.gridLayout_2->indexOf(gui.*option.box);
      int row = 0, column = 0, rows = 0, columns = 0;
      gui.gridLayout_2->getItemPosition(at, &row, &column, &rows, &columns);
      // Rows 0 and 1 are left to the text fields. The box at index 5, for example, belongs in row
      // 2 + 5 / 2 = 4 and column 5 % 2 = 1.
      QCOMPARE(row, 2 + index / 2);
      QCOMPARE(column, index % 2);
      ++index;
    }
    // Keyboard focus order.
    const QList<QWidget*> order = {
        gui.jobList,           gui.fileButton,     gui.clearButton,
        gui.deviceBox,         gui.widthBox,       gui.heightBox,
        gui.convertButton,     gui.mangaBox,       gui.rotateBox,
        gui.qualityBox,        gui.webtoonBox,     gui.upscaleBox,
        gui.gammaBox,          gui.gammaSlider,    gui.borderBox,
        gui.outputSplit,       gui.colorBox,       gui.mozJpegBox,
        gui.maximizeStrips,    gui.croppingBox,    gui.croppingPowerSlider,
        gui.preserveMarginBox, gui.spreadShiftBox, gui.fileFusionBox,
        gui.chunkSizeBox,      gui.editorButton,   gui.linkedInButton};
    // Checks each neighbouring pair in the list. The focus chain is a ring, so the search below
    // ends at the latest when it comes back to order[i], and the comparison then fails with both
    // names. The step from the last widget back to the first is not checked.
    for (int i = 0; i + 1 < order.size(); ++i) {
      // The next listed widget along the chain; a widget's own parts (scroll bars) may come
      // between.
      QWidget* next = order[i]->nextInFocusChain();
      while (!order.contains(next) && next != order[i]) next = next->nextInFocusChain();
      QVERIFY2(next == order[i + 1],
               qPrintable(order[i]->objectName() + " -> " + order[i + 1]->objectName()));
    }
    // The action bar lies outside the scrolling page, so it never scrolls away.
    QVERIFY(!gui.mainScroll->isAncestorOf(gui.convertButton));
    // isVisible is true only when the window around the button is shown as well, so this also
    // proves that building a Window shows it.
    QVERIFY(gui.convertButton->isVisible());
    QVERIFY(gui.statusBar->isHidden());
    QCOMPARE(w.window->windowTitle(), QString("Pagelark 11.0.1"));
    // Both lists carry icons on every entry but the separators.
    for (int i = 0; i < gui.deviceBox->count(); ++i) {
      // Row i of the box is row i of the device table, separators included. Skipping separators in
      // one but not the other would shift every later icon.
      if (device_table()[static_cast<std::size_t>(i)].separator()) continue;
      QVERIFY2(!gui.deviceBox->itemIcon(i).isNull(), qPrintable(gui.deviceBox->itemText(i)));
    }
    for (int i = 0; i < gui.formatBox->count(); ++i) QVERIFY(!gui.formatBox->itemIcon(i).isNull());
  }

  void nothingIsCutOffInSmallWindows() {
    Window w(*application);
    TAVGUI& gui = *w.gui;
    // Sizes and wrapping are only dependable once the window is on screen, even with the offscreen
    // platform.
    QVERIFY(QTest::qWaitForWindowExposed(w.window.get()));
    // Gives the job list a row that must wrap at the narrow sizes; without it the height check
    // below could pass on short rows alone.
    gui.addMessage(
        "A long message that has to wrap across several lines of the job list "
        "when the window is narrow, and must still show every word.",
        "warning");
    // Shrinks from the first-start size of 860 by 860 down to 500 by 500, and looks at each size
    // with the extra choices both closed and open, six layouts in all.
    for (const QSize size : {QSize(860, 860), QSize(649, 706), QSize(500, 500)}) {
      w.window->resize(size);
      for (const bool open : {false, true}) {
        gui.advancedButton->setChecked(open);
        QCoreApplication::processEvents();
        const QString where = QString("%1x%2, choices %3")
                                  .arg(size.width())
                                  .arg(size.height())
                                  .arg(open ? "open" : "closed");
        // The page fits the width it scrolls in, and the action bar the window.
        QTRY_VERIFY2(gui.mainPage->minimumSizeHint().width() <= gui.mainScroll->viewport()->width(),
                     qPrintable(where));
        // A maximum of 0 means there is nothing to scroll sideways. The check is retried because
        // the scroll area may need further passes of the event loop to settle after a resize.
        QTRY_VERIFY2(gui.mainScroll->horizontalScrollBar()->maximum() == 0, qPrintable(where));
        auto* dock = w.window->findChild<QWidget*>("actionDock");
        QVERIFY2(dock->minimumSizeHint().width() <= w.window->width(), qPrintable(where));
        QVERIFY2(gui.convertButton->isVisible(), qPrintable(where));
        // Wrapped message rows are as tall as their text.
        for (int row = 0; row < gui.jobList->count(); ++row) {
          QListWidgetItem* item = gui.jobList->item(row);
          if (auto* label = qobject_cast<QLabel*>(gui.jobList->itemWidget(item))) {
            // heightForWidth gives the height the text needs when wrapped at the label's present
            // width. A row lower than that would cut off its last lines.
            QVERIFY2(item->sizeHint().height() >= label->heightForWidth(label->width()),
                     qPrintable(where));
          }
        }
      }
    }
  }

  // The store was emptied by init, so everything seen here comes from built-in defaults and not
  // from a saved choice.
  void firstStartUsesTheHelpfulDefaults() {
    Window w(*application);
    TAVGUI& gui = *w.gui;
    QCOMPARE(gui.deviceBox->currentText(), QString("Kindle Paperwhite 12"));
    QCOMPARE(gui.formatBox->currentText(), QString::fromUtf8("Kindle manga — best fit (MOBI)"));
    QCOMPARE(gui.mangaBox->checkState(), Qt::Checked);
    QCOMPARE(gui.rotateBox->checkState(), DEFAULT_SPREAD_STATE);
    QCOMPARE(gui.blankPageScanBox->checkState(), Qt::Checked);
    QCOMPARE(gui.upscaleBox->checkState(), Qt::Checked);
    QCOMPARE(gui.croppingBox->checkState(), Qt::Unchecked);
    QCOMPARE(gui.gammaLabel->text(), QString("Gamma: Auto"));
    // The mode is 1 in this plain state, 2 once gammaBox is ticked and 3 for the device Other;
    // later tests check those changes.
    QCOMPARE(gui.currentMode, 1);
    QVERIFY(gui.advancedPanel->isHidden());
    QCOMPARE(w.window->size(), QSize(860, 860));
    // These two are the welcome messages. The first source added clears them, as
    // messagesAndDroppedSources shows.
    QCOMPARE(message_texts(gui).size(), 2);
    QVERIFY(message_texts(gui)[0].startsWith("INFO: Start here:"));
  }

  void settingsSurviveARestart() {
    // Declared outside the block so that the recorded states outlive the first window and can be
    // compared with the second.
    QVariantMap before;
    {
      Window w(*application);
      TAVGUI& gui = *w.gui;
      // Device and format come before the boxes, because choosing either may set boxes by itself
      // and would overwrite what this test ticks.
      select_device(gui, "Kobo Clara 2E");
      select_format(gui, "CBZ");
      gui.autocontrastBox->setCheckState(Qt::PartiallyChecked);
      gui.interPanelCropBox->setCheckState(Qt::PartiallyChecked);
      gui.borderBox->setCheckState(Qt::Checked);
      gui.rotateBox->setCheckState(Qt::PartiallyChecked);
      gui.upscaleBox->setCheckState(Qt::PartiallyChecked);
      // Partially checked before pngLegacyBox is ticked, since the PNG boxes belong to this state
      // and are locked in the first-start one.
      gui.mozJpegBox->setCheckState(Qt::PartiallyChecked);
      gui.pngLegacyBox->setChecked(true);
      gui.gammaBox->setChecked(true);
      gui.gammaSlider->setValue(120);
      gui.croppingBox->setChecked(true);
      gui.croppingPowerSlider->setValue(150);
      gui.preserveMarginBox->setValue(10);
      gui.jpegQualityBox->setChecked(true);
      gui.jpegQualitySpinBox->setValue(70);
      gui.chunkSizeCheckBox->setChecked(true);
      gui.chunkSizeBox->setValue(250);
      gui.languageEdit->setText("ja");
      gui.blankPageScanBox->setChecked(false);
      gui.mangaBox->setChecked(false);
      w.window->resize(900, 800);
      // Records the boxes as they stand, including those this test never touched and those changed
      // by rules. A key that names something other than a check box finds nothing here and is
      // skipped; sliders, numbers and texts are compared one by one further down.
      for (const QString& key : control_map_keys()) {
        if (auto* box = w.window->findChild<QCheckBox*>(key)) before.insert(key, box->checkState());
      }
      // The close request must come before the block ends. The Window destructor clears the close
      // handler, so just leaving the block would not count as the user closing the window.
      QVERIFY(w.close());
    }
    Window w(*application);
    TAVGUI& gui = *w.gui;
    QCOMPARE(gui.deviceBox->currentText(), QString("Kobo Clara 2E"));
    QCOMPARE(gui.formatBox->currentText(), QString::fromUtf8("CBZ — keep comic pages"));
    for (auto it = before.begin(); it != before.end(); ++it) {
      auto* box = w.window->findChild<QCheckBox*>(it.key());
      QVERIFY2(box->checkState() == it.value().value<Qt::CheckState>(), qPrintable(it.key()));
    }
    QCOMPARE(gui.gammaSlider->value(), 120);
    // The slider counts in hundredths, so 120 becomes a gamma of 1.2. The value is checked beside
    // the slider because loading has to update both.
    QCOMPARE(gui.gammaValue, 1.2);
    QCOMPARE(gui.croppingPowerSlider->value(), 150);
    QCOMPARE(gui.preserveMarginBox->value(), 10);
    QCOMPARE(gui.jpegQualitySpinBox->value(), 70);
    QCOMPARE(gui.chunkSizeBox->value(), 250);
    QCOMPARE(gui.languageEdit->text(), QString("ja"));
    // Mode 2 follows from the restored gammaBox. With the three widgets below, it shows that
    // loading also applies the effects of the boxes and not only their ticks.
    QCOMPARE(gui.currentMode, 2);
    QVERIFY(!gui.croppingWidget->isHidden());
    QVERIFY(!gui.jpegQualityWidget->isHidden());
    QVERIFY(!gui.chunkSizeWidget->isHidden());
    QCOMPARE(w.window->size(), QSize(900, 800));
    // A second object with the same organization and application names reads the same store that
    // the window uses.
    QSettings settings(SETTINGS_ORGANIZATION, SETTINGS_APPLICATION);
    QCOMPARE(settings.value("settingsVersion").toString(), QString("11.0.1"));
    QCOMPARE(settings.value("startNumber").toInt(), 1);
  }

  // Loads stores whose values are out of range or of the wrong type, and expects a working window
  // each time. Each case replaces the whole store before its window is built, since the window
  // reads it while starting.
  void storedChoicesThatNoLongerFit() {
    struct Case {
      QVariant lastDevice;
      QVariant currentFormat;
      QString device;
    };
    // The stored indexes 8, 99 and -1 all end on Kindle Scribe Colorsoft, which is not the Kindle
    // Paperwhite 12 of a first start. Index 31 with format 1 gives Kindle Voyage.
    for (const auto& [lastDevice, currentFormat, device] :
         {Case{8, 0, "Kindle Scribe Colorsoft"}, Case{99, 0, "Kindle Scribe Colorsoft"},
          Case{-1, 42, "Kindle Scribe Colorsoft"}, Case{31, 1, "Kindle Voyage"}}) {
      reset_settings({{"lastDevice", lastDevice},
                      {"currentFormat", currentFormat},
                      {"options", QString("not a map")},
                      {"windowSize", "1200x900"}});
      Window w(*application);
      QCOMPARE(w.gui->deviceBox->currentText(), device);
      // An unreadable option map gives the first-run one.
      QCOMPARE(w.gui->mangaBox->checkState(), Qt::Checked);
      // The size is stored as text, width before height. It is still used here although the option
      // map beside it cannot be read, so one bad value does not discard the others.
      QCOMPARE(w.window->size(), QSize(1200, 900));
    }
    // With no device stored at all, the format index is still taken from the store.
    reset_settings({{"currentFormat", 1}});
    Window w(*application);
    QCOMPARE(w.gui->formatBox->currentIndex(), 1);
  }

  void webtoonModeLocksWhatItCannotUse() {
    Window w(*application);
    TAVGUI& gui = *w.gui;
    // Ticked beforehand so that finding them clear later proves that webtoon mode cleared them,
    // not that they were never set.
    gui.croppingBox->setChecked(true);
    gui.autoLevelBox->setChecked(true);
    gui.webtoonBox->setChecked(true);
    for (QCheckBox* box : {gui.qualityBox, gui.mangaBox, gui.croppingBox, gui.interPanelCropBox,
                           gui.autoLevelBox, gui.autocontrastBox}) {
      QVERIFY2(!box->isEnabled() && box->checkState() == Qt::Unchecked,
               qPrintable(box->objectName()));
    }
    QVERIFY(!gui.rotateBox->isEnabled());
    // Two boxes are locked in a set state and not cleared: rotateBox fully checked and borderBox
    // partially. The webtoon case of optionsRecordMatchesTheCommandLine shows the second as
    // --whiteborders.
    QCOMPARE(gui.rotateBox->checkState(), Qt::Checked);
    QVERIFY(!gui.borderBox->isEnabled());
    QCOMPARE(gui.borderBox->checkState(), Qt::PartiallyChecked);
    QVERIFY(
        message_texts(gui).contains("INFO: Try reading webtoon panels side by side in "
                                    "landscape!"));
    // Picking a device meanwhile does not bring panel zoom back.
    select_device(gui, "Kindle Paperwhite 11");
    QVERIFY(!gui.qualityBox->isEnabled());
    gui.webtoonBox->setChecked(false);
    // Leaving the mode unlocks the boxes. Only that is checked here, not whether the ticks from
    // before come back.
    for (QCheckBox* box :
         {gui.qualityBox, gui.mangaBox, gui.rotateBox, gui.borderBox, gui.upscaleBox,
          gui.croppingBox, gui.interPanelCropBox, gui.autoLevelBox, gui.autocontrastBox}) {
      QVERIFY2(box->isEnabled(), qPrintable(box->objectName()));
    }
    // A device without panel view keeps it disabled after webtoon mode.
    select_device(gui, "Kobo Sage");
    gui.webtoonBox->setChecked(true);
    gui.webtoonBox->setChecked(false);
    QVERIFY(!gui.qualityBox->isEnabled());
  }

  void dependentControlsFollowTheirBoxes() {
    Window w(*application);
    TAVGUI& gui = *w.gui;
    gui.croppingBox->setChecked(true);
    // isHidden reads the widget's own flag, so it gives the right answer even while a parent is
    // hidden, when isVisible would be false regardless.
    QVERIFY(!gui.croppingWidget->isHidden());
    gui.croppingPowerSlider->setValue(200);
    gui.croppingBox->setChecked(false);
    QVERIFY(gui.croppingWidget->isHidden());
    // Unticking the box does more than hide the slider: the strength goes from 2.00 back to 1.0,
    // and the label follows.
    QCOMPARE(gui.croppingPowerValue, 1.0);
    QCOMPARE(gui.croppingPowerLabel->text(), QString("Border trimming strength: 1.00"));

    gui.gammaBox->setChecked(true);
    QCOMPARE(gui.currentMode, 2);
    QVERIFY(!gui.gammaWidget->isHidden());
    gui.gammaBox->setChecked(false);
    QCOMPARE(gui.currentMode, 1);
    QVERIFY(gui.gammaWidget->isHidden());

    for (const auto& [box, widget] : {std::pair{gui.jpegQualityBox, gui.jpegQualityWidget},
                                      std::pair{gui.chunkSizeCheckBox, gui.chunkSizeWidget}}) {
      box->setChecked(true);
      QVERIFY(!widget->isHidden());
      box->setChecked(false);
      QVERIFY(widget->isHidden());
    }

    gui.titleEdit->setText("Old");
    // A title typed by hand and one taken from metadata exclude each other, in both directions:
    // ticking the box empties the field, and typing a title clears the tick.
    gui.metadataTitleBox->setCheckState(Qt::PartiallyChecked);
    QVERIFY(gui.titleEdit->text().isEmpty());
    gui.titleEdit->setText("Mine");
    QCOMPARE(gui.metadataTitleBox->checkState(), Qt::Unchecked);
    gui.metadataTitleBox->setChecked(true);
    // File fusion clears the metadata tick and locks the box. Turning fusion off unlocks it again.
    gui.fileFusionBox->setChecked(true);
    QCOMPARE(gui.metadataTitleBox->checkState(), Qt::Unchecked);
    QVERIFY(!gui.metadataTitleBox->isEnabled());
    gui.fileFusionBox->setChecked(false);
    QVERIFY(gui.metadataTitleBox->isEnabled());

    // Opening the extra choices shows them; closing hides them and restores the label.
    QVERIFY(QTest::qWaitForWindowExposed(w.window.get()));
    gui.advancedButton->click();
    QVERIFY(!gui.advancedPanel->isHidden());
    QCOMPARE(gui.advancedButton->text(), QString::fromUtf8("Fewer choices  ▴"));
    // Opening the panel also scrolls the page down towards it. The scrolling may come after the
    // click returns, so the position is polled.
    QTRY_VERIFY(gui.mainScroll->verticalScrollBar()->value() > 0);
    gui.advancedButton->click();
    QVERIFY(gui.advancedPanel->isHidden());
    QCOMPARE(gui.advancedButton->text(), QString::fromUtf8("More choices  ▾"));
  }

  // Each block builds a window of its own, so that boxes set by one device or format do not leak
  // into the next case.
  void devicesAndFormatsApplyTheirRules() {
    {
      Window w(*application);
      TAVGUI& gui = *w.gui;
      select_device(gui, "Kindle DX");
      // Picking this device alone changes the format and several boxes. None of the values checked
      // here was set by the test.
      QCOMPARE(gui.formatBox->currentText(), QString::fromUtf8("CBZ — keep comic pages"));
      QCOMPARE(gui.mozJpegBox->checkState(), Qt::PartiallyChecked);
      for (QCheckBox* box : {gui.pngLegacyBox, gui.noQuantizeBox, gui.forcePngRgbBox}) {
        QVERIFY2(box->isEnabled(), qPrintable(box->objectName()));
      }
      QCOMPARE(gui.pngLegacyBox->checkState(), Qt::Checked);
      QCOMPARE(gui.borderBox->checkState(), Qt::PartiallyChecked);
      QVERIFY(message_texts(gui).contains(
          "INFO: Partially check W/B Margins if you don't want the Pagelark to extend the image "
          "margins."));
      QVERIFY(!gui.outputSplit->isEnabled());
    }
    {
      Window w(*application);
      TAVGUI& gui = *w.gui;
      select_device(gui, "Other");
      QCOMPARE(gui.currentMode, 3);
      QVERIFY(!gui.customWidget->isHidden());
      QVERIFY(
          message_texts(gui).contains("INFO: For an unlisted reader, open More choices and "
                                      "enter its screen width and height."));
      // Switching gamma on and off must return to mode 3 while Other is chosen. For an ordinary
      // device the same steps end in mode 1, as dependentControlsFollowTheirBoxes checks.
      gui.gammaBox->setChecked(true);
      gui.gammaBox->setChecked(false);
      QCOMPARE(gui.currentMode, 3);
      select_device(gui, "Kindle 11");
      QCOMPARE(gui.currentMode, 1);
      QVERIFY(gui.customWidget->isHidden());
    }
    {
      Window w(*application);
      TAVGUI& gui = *w.gui;
      // A first start has this box ticked. Clearing it first makes the last check prove that
      // choosing KFX ticks it.
      gui.upscaleBox->setChecked(false);
      select_format(gui, "KFX");
      QCOMPARE(gui.mozJpegBox->checkState(), Qt::PartiallyChecked);
      QCOMPARE(gui.upscaleBox->checkState(), Qt::Checked);
    }
    {
      Window w(*application);
      TAVGUI& gui = *w.gui;
      const int before = message_texts(gui).size();
      gui.qualityBox->setCheckState(Qt::Checked);
      // A full tick adds exactly three messages. The number is compared with the count taken
      // before, so the welcome messages do not matter.
      QCOMPARE(message_texts(gui).size(), before + 3);
      QVERIFY(!gui.upscaleBox->isEnabled());
      QCOMPARE(gui.upscaleBox->checkState(), Qt::Checked);
      gui.qualityBox->setCheckState(Qt::Unchecked);
      QVERIFY(gui.upscaleBox->isEnabled());
      select_device(gui, "Kindle 4/5/7");
      // Counted again after the device change, because picking a device can add messages of its
      // own. On this device the same tick must add none.
      const int quiet = message_texts(gui).size();
      gui.qualityBox->setCheckState(Qt::Checked);
      QCOMPARE(message_texts(gui).size(), quiet);
    }
    {
      Window w(*application);
      TAVGUI& gui = *w.gui;
      select_device(gui, "Kindle Scribe 1/2");
      gui.mozJpegBox->setCheckState(Qt::PartiallyChecked);
      QVERIFY(
          message_texts(gui).contains("CHECK: Scribe PNG MOBI/EPUB has a lot of problems "
                                      "like blank pages/sections. Use JPG instead."));
      // A full tick selects MozJPEG instead of PNG, so the PNG box has to be locked again.
      gui.mozJpegBox->setCheckState(Qt::Checked);
      QVERIFY(!gui.pngLegacyBox->isEnabled());
    }
  }

  // Values go to the nearest multiple of five: 13 / 5 is 2.6, which rounds to 3 and gives 15,
  // while 7 / 5 is 1.4 and gives 5. Labels show hundredths, so 15 reads 0.15, but a gamma of 5
  // already reads Auto.
  void slidersSnapToFives() {
    Window w(*application);
    TAVGUI& gui = *w.gui;
    struct Case {
      int moved, snapped;
      QString label;
    };
    for (const auto& [moved, snapped, label] :
         {Case{13, 15, "Gamma: 0.15"}, Case{7, 5, "Gamma: Auto"}, Case{100, 100, "Gamma: 1.00"},
          Case{249, 250, "Gamma: 2.50"}, Case{0, 0, "Gamma: Auto"}}) {
      gui.gammaSlider->setValue(moved);
      QCOMPARE(gui.gammaSlider->value(), snapped);
      QCOMPARE(gui.gammaLabel->text(), label);
    }
    gui.croppingPowerSlider->setValue(152);
    QCOMPARE(gui.croppingPowerSlider->value(), 150);
    QCOMPARE(gui.croppingPowerLabel->text(), QString("Border trimming strength: 1.50"));
  }

  void closingDuringAConversionAsksItToStopAndStillSaves() {
    Window w(*application);
    TAVGUI& gui = *w.gui;
    // Only the flag is set; no worker runs. That is enough for the close request to take its
    // conversion path, and it keeps the window in the stopping state until the test ends it.
    gui.conversionAlive = true;
    gui.webpBox->setChecked(true);
    QVERIFY(!w.close());
    QVERIFY(w.window->isVisible());
    QVERIFY(!gui.conversionAlive);
    QVERIFY(!gui.convertButton->isEnabled());
    QVERIFY(message_texts(gui).contains("CHECK: The process will be interrupted. Please wait."));
    QSettings settings(SETTINGS_ORGANIZATION, SETTINGS_APPLICATION);
    // Box states are stored under their object names as numbers, and 2 is Qt::Checked. The change
    // is in the store although the close was refused.
    QCOMPARE(settings.value("options").toMap().value("webpBox").toInt(), 2);
    // While the stop is under way the window still stays.
    QVERIFY(!w.close());
    // conversionAlive is already false during the second refused close. The one thing changed
    // before the accepted close is this button, so a disabled convertButton is what marks a stop
    // still under way.
    gui.convertButton->setEnabled(true);
    QVERIFY(w.close());
  }

  // Proves that the window and the command line mean the same thing. Each case sets controls on a
  // fresh window and names the switches that should match; the two records are compared switch by
  // switch, first as they come and then after checkOptions. The first failing case ends the test,
  // so later ones are not reached.
  void optionsRecordMatchesTheCommandLine() {
    // The name only serves failure messages. The arguments must list what the defaults of the
    // window add as well: a first start already stands for -p KPW6 -f MOBI -m -u.
    struct Case {
      const char* name;
      std::function<void(TAVGUI&)> set;
      QStringList arguments;
    };
    const std::vector<Case> cases = {
        {"first start", [](TAVGUI&) {}, {"-p", "KPW6", "-f", "MOBI", "-m", "-u"}},
        {"split and rotate",
         [](TAVGUI& g) { g.rotateBox->setCheckState(Qt::PartiallyChecked); },
         {"-p", "KPW6", "-f", "MOBI", "-m", "-u", "-r", "2"}},
        {"split only",
         [](TAVGUI& g) { g.rotateBox->setCheckState(Qt::Unchecked); },
         {"-p", "KPW6", "-f", "MOBI", "-m", "-u", "-r", "0"}},
        {"gamma below auto",
         [](TAVGUI& g) {
           // The box is on, but a slider value of 5 still reads Auto, so no -g is expected. The
           // next case moves it to 100, which becomes 1.0.
           g.gammaBox->setChecked(true);
           g.gammaSlider->setValue(5);
         },
         {"-p", "KPW6", "-f", "MOBI", "-m", "-u"}},
        {"gamma 1.0",
         [](TAVGUI& g) {
           g.gammaBox->setChecked(true);
           g.gammaSlider->setValue(100);
         },
         {"-p", "KPW6", "-f", "MOBI", "-m", "-u", "-g", "1.0"}},
        {"cropping",
         [](TAVGUI& g) {
           // The slider value 150 becomes 1.5 for --cp, while the margin of 10 is passed on as it
           // is. The case after this one sets the margin with cropping off and expects neither
           // number in the record.
           g.croppingBox->setChecked(true);
           g.croppingPowerSlider->setValue(150);
           g.preserveMarginBox->setValue(10);
         },
         {"-p", "KPW6", "-f", "MOBI", "-m", "-u", "-c", "2", "--cp", "1.5", "--preservemargin",
          "10"}},
        {"cropping off keeps its numbers out",
         [](TAVGUI& g) { g.preserveMarginBox->setValue(10); },
         {"-p", "KPW6", "-f", "MOBI", "-m", "-u"}},
        {"chunk size",
         [](TAVGUI& g) {
           g.chunkSizeCheckBox->setChecked(true);
           g.chunkSizeBox->setValue(250);
         },
         {"-p", "KPW6", "-f", "MOBI", "-m", "-u", "--ts", "250"}},
        {"custom screen",
         [](TAVGUI& g) {
           // Picking Other also changes the format to EPUB and takes away upscaling, which is why
           // the expected switches have no -u.
           select_device(g, "Other");
           g.widthBox->setValue(1200);
           g.heightBox->setValue(1600);
         },
         {"-p", "OTHER", "-f", "EPUB", "-m", "--customwidth", "1200", "--customheight", "1600"}},
        {"custom numbers without the custom device",
         [](TAVGUI& g) {
           // Both numbers are entered while an ordinary device is chosen, so they must stay out of
           // the record.
           g.widthBox->setValue(1200);
           g.heightBox->setValue(1600);
         },
         {"-p", "KPW6", "-f", "MOBI", "-m", "-u"}},
        {"kobo with many choices",
         [](TAVGUI& g) {
           // The device comes first, since its rules may change boxes that the lines below set on
           // purpose.
           select_device(g, "Kobo Clara 2E");
           g.autocontrastBox->setCheckState(Qt::PartiallyChecked);
           // A full tick stands for black borders; the partial one stands for white borders, as in
           // the webtoon case.
           g.borderBox->setCheckState(Qt::Checked);
           g.interPanelCropBox->setCheckState(Qt::PartiallyChecked);
           g.mozJpegBox->setCheckState(Qt::Checked);
           g.jpegQualityBox->setChecked(true);
           g.jpegQualitySpinBox->setValue(70);
           g.webpBox->setChecked(true);
           g.colorBox->setChecked(true);
           g.metadataTitleBox->setCheckState(Qt::PartiallyChecked);
           g.keepComicInfoBox->setChecked(true);
           g.authorEdit->setText("Someone");
           g.languageEdit->setText("ja");
           g.deleteBox->setChecked(true);
           // This box works the other way round from its switch: it is on by default, and clearing
           // it is what adds --no-preflight.
           g.blankPageScanBox->setChecked(false);
           // Partly ticked, this gives -s in place of the -u that a full tick gives.
           g.upscaleBox->setCheckState(Qt::PartiallyChecked);
           g.eraseRainbowBox->setChecked(true);
           g.autoLevelBox->setChecked(true);
         },
         {"-p",
          "KoC",
          "-f",
          "EPUB",
          "-m",
          "-s",
          "--noautocontrast",
          "--blackborders",
          "--ipc",
          "1",
          "--mozjpeg",
          "--jpeg-quality",
          "70",
          "--webp",
          "--forcecolor",
          "--metadatatitle",
          "1",
          "--keepcomicinfo",
          "1",
          "-a",
          "Someone",
          "--language",
          "ja",
          "-d",
          "--no-preflight",
          "--eraserainbow",
          "--autolevel"}},
        {"kindle layout choices",
         [](TAVGUI& g) {
           select_device(g, "Kindle Paperwhite 11");
           // The partial state differs from the full one, which gives -q in a later case. Together
           // with outputSplit it accounts for -2 and -b 2.
           g.qualityBox->setCheckState(Qt::PartiallyChecked);
           g.outputSplit->setChecked(true);
           for (QCheckBox* box :
                {g.ebokBox, g.invertDirectionBox, g.spreadShiftBox, g.onePageLandscapeBox,
                 g.noRotateBox, g.rotateRightBox, g.rotateFirstBox, g.vertical4PanelBox,
                 g.coverFillBox, g.smartCoverCropBox, g.pdfWidthBox, g.legacyExtractBox,
                 g.maximizeStrips, g.disableProcessingBox, g.tempDirBox, g.lightnovelBox}) {
             // Each of these sixteen boxes adds one switch that takes no value, so they can share
             // a case. A box tied to the wrong field shows up as two names in the failure message.
             box->setChecked(true);
           }
           // The title counts only as long as metadataTitleBox stays clear, which it is from the
           // start.
           g.titleEdit->setText("My Title");
         },
         {"-p",
          "KPW5",
          "-f",
          "MOBI",
          "-m",
          "-u",
          "-2",
          "-b",
          "2",
          "--ebok",
          "--invertdirection",
          "--spreadshift",
          "--onepagelandscape",
          "--norotate",
          "--rotateright",
          "--rotatefirst",
          "--vertical4panel",
          "--coverfill",
          "--smartcovercrop",
          "--pdfwidth",
          "--legacyextract",
          "--maximizestrips",
          "-n",
          "--tempdir",
          "--lightnovel",
          "-t",
          "My Title"}},
        {"webtoon",
         [](TAVGUI& g) { g.webtoonBox->setChecked(true); },
         {"-p", "KPW6", "-f", "MOBI", "-w", "-u", "--whiteborders"}},
        {"png pages",
         [](TAVGUI& g) {
           // PNG output comes first because the three boxes below are locked without it. It is
           // also what gives --forcepng.
           g.mozJpegBox->setCheckState(Qt::PartiallyChecked);
           g.pngLegacyBox->setChecked(true);
           g.noQuantizeBox->setChecked(true);
           g.forcePngRgbBox->setChecked(true);
         },
         {"-p", "KPW6", "-f", "MOBI", "-m", "-u", "--forcepng", "--pnglegacy", "--noquantize",
          "--force-png-rgb"}},
        {"send to kindle",
         [](TAVGUI& g) { select_format(g, "KFX"); },
         {"-p", "KPW6", "-f", "KFX", "-m", "-u", "--forcepng"}},
        {"passthrough",
         [](TAVGUI& g) { select_format(g, "MOBI-PASSTHROUGH"); },
         {"-p", "KPW6", "-f", "MOBI-PASSTHROUGH", "-m", "-u"}},
        {"fusion",
         [](TAVGUI& g) { g.fileFusionBox->setChecked(true); },
         {"-p", "KPW6", "-f", "MOBI", "-m", "-u", "--filefusion"}},
        {"high-quality panel view",
         [](TAVGUI& g) { g.qualityBox->setCheckState(Qt::Checked); },
         {"-p", "KPW6", "-f", "MOBI", "-m", "-u", "-q"}},
        {"pdf for remarkable",
         [](TAVGUI& g) { select_device(g, "reMarkable 2"); },
         {"-p", "Rmk2", "-f", "PDF", "-m", "-u", "--whiteborders"}},
    };
    for (const auto& [name, set, arguments] : cases) {
      // init runs once for the whole test function, so the store has to be emptied again for each
      // case.
      reset_settings();
      Window w(*application);
      set(*w.gui);
      // The format comes back twice, inside the record and as a separate word. The word is checked
      // against the parsed switches before the records are compared.
      const auto [record, word] = w.gui->get_options();
      const ConversionOptions expected = parse(arguments);
      QCOMPARE(word, QString::fromStdString(expected.format));
      const QStringList raw = differing_switches(record, expected);
      QVERIFY2(raw.isEmpty(), qPrintable(QString(name) + ": " + raw.join(", ")));
      // The same switches give the same effective options too.
      const ConversionOptions checked = checkOptions(record);
      const ConversionOptions checked_expected = checkOptions(expected);
      const QStringList effective = differing_switches(checked, checked_expected);
      QVERIFY2(effective.isEmpty(), qPrintable(QString(name) + ": " + effective.join(", ")));
      // differing_switches sees only fields that the option table names, so the device profile is
      // compared separately.
      QVERIFY2(checked.profileData == checked_expected.profileData, name);
    }
  }

  void messagesAndDroppedSources() {
    Window w(*application);
    TAVGUI& gui = *w.gui;
    QTemporaryDir folder;
    const QString comic = folder.filePath("Volume 01");
    QDir().mkpath(comic);
    // The upper-case ending is deliberate: file types have to be recognised whatever their case.
    const QString archive = folder.filePath("book.CBR");
    const QString text = folder.filePath("notes.docx");
    for (const QString& file : {archive, text}) {
      QFile f(file);
      // The files are created empty. Accepting or refusing them here therefore cannot depend on
      // valid contents.
      QVERIFY(f.open(QIODevice::WriteOnly));
    }
    gui.handleMessage(comic);
    QCOMPARE(gui.sourcePaths(), QStringList{comic});
    QVERIFY(message_texts(gui).isEmpty());  // the welcome messages were cleared
    gui.handleMessage(comic);               // a duplicate
    // A path that does not exist is dropped without a message; the check of the message list below
    // would show one otherwise.
    gui.handleMessage(folder.filePath("gone.cbz"));
    // This message names no file and must add neither a row nor an error.
    gui.handleMessage("ARISE");
    gui.handleMessage(archive);  // 7-Zip and tar are installed for the tests
    gui.handleMessage(text);
    QCOMPARE(gui.sourcePaths(), (QStringList{comic, archive}));
    // One exact entry, so the duplicate and the missing file are also proved to have left no
    // message.
    QCOMPARE(message_texts(gui), QStringList{"ERROR: Unsupported file type for " + text});
    QCOMPARE(gui.jobList->item(0)->text(), QString("Volume 01"));
    QCOMPARE(gui.jobList->item(0)->toolTip(), comic);
    gui.addMessage("first", "info");
    // The third argument makes this message take the place of the one before it, so "first" is
    // gone from the list below. An empty kind gives a text without a prefix.
    gui.addMessage("second", "", true);
    gui.addMessage("third", "success");
    gui.addMessage("fourth", "odd");
    // mid(1) skips the earlier error about the unsupported file. A kind that is not known, here
    // "odd", is shown as NOTE.
    QCOMPARE(message_texts(gui).mid(1), (QStringList{"second", "READY: third", "NOTE: fourth"}));
    gui.conversionAlive = true;
    // An existing folder that would otherwise be accepted. While a conversion is alive the list
    // must not change, so it stays at two sources.
    gui.handleMessage(folder.path());
    QCOMPARE(gui.sourcePaths().size(), 2);
    gui.conversionAlive = false;
    gui.clearJobs();
    QCOMPARE(gui.jobList->count(), 0);

    // A drop of a file list goes through the same checks.
    QMimeData data;
    // Three links with three outcomes: the path with ".." in it is reduced to the plain folder,
    // the document is refused with an error, and the web address is ignored without a message.
    data.setUrls({QUrl::fromLocalFile(comic + "/../Volume 01"), QUrl::fromLocalFile(text),
                  QUrl("https://example.invalid/x.cbz")});
    // The event keeps only a pointer to the data, which therefore has to outlive it.
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    gui.dragAndDropAccepted(&drop);
    QCOMPARE(gui.sourcePaths(), QStringList{comic});
    QCOMPARE(message_texts(gui), QStringList{"ERROR: Unsupported file type for " + text});
  }

  void staleWorkFoldersAreSweptAtStart() {
    // TMPDIR was pointed at the private test folder by isolate_environment, so the sweep cannot
    // reach the real temporary folder of the machine.
    const QDir temp(QDir::tempPath());
    // Only the first of these is to go. The second has the prefix in the middle of its name, and
    // the third lies one level deeper.
    for (const char* folder : {"TAV-abc123", "other-TAV-x", "keep/TAV-y"}) temp.mkpath(folder);
    // A plain file whose name carries the prefix; the sweep is for folders and must leave it.
    QFile file(temp.filePath("TAV-x"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // A conversion running in another process holds its work folder.
    TempFolder running = make_temp_folder("TAV-", temp.path().toStdString());
    { Window w(*application); }
    QVERIFY(!temp.exists("TAV-abc123"));
    for (const char* kept : {"other-TAV-x", "keep/TAV-y", "TAV-x"}) {
      QVERIFY2(temp.exists(kept), kept);
    }
    QVERIFY(std::filesystem::exists(running.path()));
    // Removed by hand so that no "TAV-" folder is left for a later look at the temporary folder.
    running.remove();
  }

  void aSecondLaunchHandsOverItsFiles() {
    Window w(*application);
    TAVGUI& gui = *w.gui;
    QTemporaryDir folder;
    const QString first = folder.filePath("one");
    const QString second = folder.filePath("two.cbz");
    QDir().mkpath(first);
    QFile archive(second);
    QVERIFY(archive.open(QIODevice::WriteOnly));
    archive.close();
    // Taken before the launch, to show later that --manga-style changed nothing in this window.
    const auto record_before = w.gui->get_options().first;

    // Starts the real program. It inherits this process's environment, including the private
    // runtime folder, and so finds this test as the instance already running.
    QProcess launch;
    launch.setProgram(QString::fromUtf8(PAGELARK_APP_PATH));
    launch.setWorkingDirectory(folder.path());
    // Relative paths mean the launching shell's folder; a dash is never taken as a switch.
    launch.setArguments({"one", second, "--manga-style"});
    launch.start();
    // The running instance answers while the second one waits for it.
    QTRY_VERIFY_WITH_TIMEOUT(launch.state() == QProcess::NotRunning, 20000);
    QCOMPARE(launch.exitStatus(), QProcess::NormalExit);
    QCOMPARE(launch.exitCode(), 0);
    // The relative "one" arrives as a full path below the launch folder, and order is kept. The
    // third argument names no existing file and adds nothing. The list is polled, as the message
    // may be handled after the other process has ended.
    QTRY_COMPARE(gui.sourcePaths(), (QStringList{first, second}));
    QVERIFY(differing_switches(w.gui->get_options().first, record_before).isEmpty());

    // Without arguments it only brings the window forward.
    QProcess again;
    again.start(QString::fromUtf8(PAGELARK_APP_PATH), {});
    QTRY_VERIFY_WITH_TIMEOUT(again.state() == QProcess::NotRunning, 20000);
    QCOMPARE(again.exitCode(), 0);
    // Nothing is expected to change, so there is no condition to poll for. The short wait gives a
    // late message time to arrive before the count is checked.
    QTest::qWait(100);
    QCOMPARE(gui.sourcePaths().size(), 2);
  }
};

// The pointer is passed by reference and filled in before the first test runs. The result is the
// number of failed tests, or 1 when another instance holds the socket.
int main(int argc, char** argv) { return run_gui_tests<MainWindowTest>(argc, argv, application); }

#include "main_window_test.moc"
