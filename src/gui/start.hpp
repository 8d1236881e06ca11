#pragma once
// Start-up of the desktop application.
#include <QString>
#include <QStringList>

namespace pagelark::gui {

// The command-line arguments after the program name, as absolute paths, taken before the
// working folder changes so that relative paths still mean what the user typed.
[[nodiscard]] QStringList source_arguments(int argc, char** argv);

// Checks the libraries, then either hands `sources` to the instance already running (and
// returns 0) or opens the main window and runs the event loop. Returns the exit status.
int start(int& argc, char** argv, const QStringList& sources);

}  // namespace pagelark::gui
