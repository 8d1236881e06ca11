#pragma once
// The extra-choices check boxes of the main window as data: object name, form member, label and
// tool tip, in the order they are laid out two per row. The form, the modern layout and the
// settings store all read this one table.
#include <QString>
#include <utility>
#include <vector>

#include "gui/ui_main_window.hpp"

namespace pagelark::gui {

struct OptionCheckBox {
  QString name;                    // object name, also the settings key
  QCheckBox* Ui_mainWindow::*box;  // the form's widget
  QString label;                   // text shown beside the box
  QString tip;                     // rich-text tool tip
};

// The 38 boxes of the extra-choices panel in grid order.
[[nodiscard]] const std::vector<OptionCheckBox>& extra_option_boxes();

// A rich-text tool tip. Each pair is one paragraph; a non-empty heading is shown in bold
// underlined type, followed by a line break and its explanation.
[[nodiscard]] QString rich_tip(const std::vector<std::pair<QString, QString>>& paragraphs);

}  // namespace pagelark::gui
