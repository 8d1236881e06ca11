/*
 * Fixes the link addresses at build time and supplies the one style sheet for the application's
 * widgets. The sheet reaches widgets in two ways: by class for the common look, and by object
 * name, as in QPushButton#convertButton, for single pieces. A widget therefore gets its special
 * look only while its objectName matches the selector exactly, including case; a mismatch raises
 * no error and just leaves the class rules in force. stylesheet() keeps no state and ignores its
 * argument, so repeated calls give the same text. The constants and the sheet do not depend on
 * each other.
 */
#include "gui/branding.hpp"

namespace pagelark::gui {

// Each macro must expand to a string literal, because QStringLiteral builds its data from the
// literal at compile time; a macro left undefined stops the build here instead of giving an empty
// link. The extern declarations in the header matter as well: a const at namespace scope is
// otherwise local to its own source file, and other files could not link to it. A new link thus
// needs a macro, a definition here and an extern line there. Do not read these from the
// initialiser of a global in another source file, since the language does not fix which of the two
// runs first.
const QString ANILIST_URL = QStringLiteral(PAGELARK_ANILIST_URL);
const QString REDDIT_MANGA_URL = QStringLiteral(PAGELARK_REDDIT_MANGA_URL);
const QString REDDIT_KINDLE_URL = QStringLiteral(PAGELARK_REDDIT_KINDLE_URL);
const QString REDDIT_COLLECTORS_URL = QStringLiteral(PAGELARK_REDDIT_COLLECTORS_URL);
const QString LINKEDIN_URL = QStringLiteral(PAGELARK_LINKEDIN_URL);
const QString KINDLE_PREVIEWER_URL = QStringLiteral(PAGELARK_KINDLE_PREVIEWER_URL);
const QString SEVEN_ZIP_URL = QStringLiteral(PAGELARK_SEVEN_ZIP_URL);
const QString KINDLEGEN_URL = QStringLiteral(PAGELARK_KINDLEGEN_URL);

// Between equally specific rules the later one wins, so order matters: QFrame#dropCard first gets
// a 1px solid border with its group, then its 2px dashed one, and :pressed follows :hover because
// a pressed button is usually hovered too. An object name outweighs a state, so
// QPushButton#convertButton needs its own :disabled rule; the general one would lose to its
// #111214 background. The slider handle is round because the 6px groove plus 6px of negative
// margin on both sides gives 18px, equal to its width, with a 9px radius. The raw string ends at
// the first closing parenthesis followed by a double quote, so the sheet must not contain that
// pair.
QString stylesheet(bool /*dark*/) {
  // Colours: canvas #0E0F10, surface #18191A, elevated #232527, paper #F3F2EE, bright paper
  // #FAFAF7, muted paper #E8E7E2, ink #111214, white #FAFAF8, dark muted text #666A6E, light
  // muted text #B8BBC0, dark border #383B3E, light border #C9C8C2.
  return QStringLiteral(R"(
* {
  font-family: "Inter", "SF Pro Text", "Segoe UI", sans-serif;
  font-size: 14px;
}
QMainWindow, QWidget#centralWidget, QWidget#mainPage, QWidget#actionDock,
QScrollArea#mainScroll, QScrollArea#mainScroll > QWidget > QWidget {
  background: #0E0F10;
  color: #FAFAF8;
}
QFrame#brandHeader, QFrame#communityCard {
  background: #18191A;
  border: 1px solid #383B3E;
  border-radius: 14px;
}
QLabel#brandIcon { border: none; background: transparent; }
QLabel#brandTitle { color: #FAFAF8; font-size: 25px; font-weight: 800; background: transparent; }
QLabel#brandSubtitle { color: #B8BBC0; font-size: 13px; background: transparent; }
QLabel#safetyBadge {
  color: #111214;
  background: #F3F2EE;
  border: 1px solid #F3F2EE;
  border-radius: 10px;
  padding: 7px 11px;
  font-weight: 700;
}
QFrame#dropCard, QFrame#setupCard, QFrame#actionCard {
  background: #F3F2EE;
  border: 1px solid #C9C8C2;
  border-radius: 14px;
}
QFrame#dropCard { border: 2px dashed #5A5D60; }
QFrame#advancedPanel {
  background: #E8E7E2;
  border: 1px solid #C9C8C2;
  border-radius: 10px;
}
QLabel#stepLabel {
  color: #34373A;
  font-size: 11px;
  font-weight: 800;
  letter-spacing: 1px;
  background: transparent;
  border: none;
}
QLabel#dropTitle {
  color: #111214;
  font-size: 25px;
  font-weight: 800;
  background: transparent;
  border: none;
}
QLabel#dropSubtitle, QLabel#mutedLabel { color: #666A6E; background: transparent; border: none; }
QFrame#communityCard QLabel#mutedLabel { color: #B8BBC0; }
QLabel#fieldLabel {
  color: #111214;
  font-size: 13px;
  font-weight: 700;
  background: transparent;
  border: none;
}
QLabel#communityTitle {
  color: #FAFAF8;
  font-size: 19px;
  font-weight: 800;
  background: transparent;
  border: none;
}
QLabel#footerLabel { color: #969A9F; font-size: 12px; background: transparent; }
QWidget#buttonWidget, QWidget#toolWidget, QWidget#optionWidget, QWidget#gammaWidget,
QWidget#croppingWidget, QWidget#customWidget, QWidget#chunkSizeWidget,
QWidget#jpegQualityWidget, QWidget#outputFolderWidget {
  background: transparent;
  color: #111214;
  border: none;
}
QWidget#gammaWidget QLabel, QWidget#croppingWidget QLabel, QWidget#customWidget QLabel,
QWidget#chunkSizeWidget QLabel, QWidget#jpegQualityWidget QLabel {
  color: #111214;
  background: transparent;
}
QListWidget#jobList {
  background: #FAFAF7;
  color: #111214;
  border: 1px solid #C9C8C2;
  border-radius: 10px;
  padding: 8px;
  outline: none;
}
QListWidget#jobList QLabel { color: #111214; background: transparent; }
QListWidget#jobList::item { min-height: 34px; border-radius: 6px; }
QListWidget#jobList::item:selected { color: #FAFAF8; background: #292B2D; }
QPushButton, QComboBox, QLineEdit, QSpinBox {
  min-height: 36px;
  color: #111214;
  background: #FAFAF7;
  border: 1px solid #C9C8C2;
  border-radius: 8px;
  padding: 0px 12px;
}
QComboBox QAbstractItemView {
  color: #111214;
  background: #FAFAF7;
  selection-color: #FAFAF8;
  selection-background-color: #292B2D;
}
QPushButton:hover, QComboBox:hover, QLineEdit:hover, QSpinBox:hover {
  border: 1px solid #55595D;
  background: #FFFFFF;
}
QPushButton:pressed { background: #D9D8D3; }
QPushButton:focus, QComboBox:focus, QLineEdit:focus, QSpinBox:focus { border: 2px solid #303336; }
QPushButton:disabled, QComboBox:disabled, QLineEdit:disabled, QSpinBox:disabled,
QCheckBox:disabled {
  color: #8A8C8E;
  background: #DDDDD8;
}
QPushButton#helpButton {
  color: #FAFAF8;
  background: transparent;
  border: 1px solid #65696D;
}
QPushButton#helpButton:hover { color: #111214; background: #FAFAF8; border: 1px solid #FAFAF8; }
QPushButton#convertButton {
  color: #FAFAF8;
  background: #111214;
  border: 1px solid #111214;
  border-radius: 10px;
  font-size: 16px;
  font-weight: 800;
  padding: 0px 22px;
}
QPushButton#convertButton:hover { background: #303336; border: 1px solid #303336; }
QPushButton#convertButton:pressed { background: #000000; border: 1px solid #000000; }
QPushButton#convertButton:disabled { color: #8A8C8E; background: #DDDDD8; border: 1px solid #C9C8C2; }
QPushButton#preflightButton, QPushButton#advancedButton {
  color: #111214;
  background: transparent;
  border: 1px solid #9B9B96;
  font-weight: 700;
}
QPushButton#advancedButton { text-align: left; padding-left: 14px; }
QPushButton#preflightButton:disabled { color: #8A8C8E; background: #DDDDD8; }
QFrame#communityCard QPushButton {
  color: #FAFAF8;
  background: #232527;
  border: 1px solid #505357;
  font-weight: 700;
}
QFrame#communityCard QPushButton:hover {
  color: #111214;
  background: #FAFAF8;
  border: 1px solid #FAFAF8;
}
QComboBox::drop-down { border: none; width: 28px; }
QComboBox::down-arrow { image: url(:/Other/icons/arrow_down.png); width: 12px; height: 12px; }
QCheckBox { spacing: 8px; color: #111214; background: transparent; }
QCheckBox::indicator {
  width: 18px;
  height: 18px;
  border: 1px solid #7D8185;
  border-radius: 4px;
  background: #FFFFFF;
}
QCheckBox::indicator:hover { border: 1px solid #303336; }
QCheckBox::indicator:checked {
  background: #111214;
  border: 1px solid #111214;
  image: url(:/Other/icons/check.png);
}
QCheckBox::indicator:indeterminate {
  background: #6E7276;
  border: 1px solid #6E7276;
  image: url(:/Other/icons/partial.png);
}
QCheckBox::indicator:disabled { background: #DDDDD8; border: 1px solid #B8BBC0; }
QCheckBox::indicator:checked:disabled { background: #8A8C8E; border: 1px solid #8A8C8E; }
QProgressBar {
  min-height: 26px;
  color: #111214;
  background: #D8D8D3;
  border: 1px solid #C9C8C2;
  border-radius: 8px;
  text-align: center;
}
QProgressBar::chunk { background: #111214; border-radius: 7px; }
QSlider::groove:horizontal { height: 6px; background: #BFC0BC; border-radius: 3px; }
QSlider::handle:horizontal {
  width: 18px;
  margin: -6px 0px;
  background: #111214;
  border-radius: 9px;
}
QToolTip {
  color: #FAFAF8;
  background: #232527;
  border: 1px solid #565A5E;
  padding: 7px;
}
)");
}

}  // namespace pagelark::gui
