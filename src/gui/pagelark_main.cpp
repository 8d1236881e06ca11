// pagelark: the desktop application's launcher.
#include "core/startup.hpp"
#include "gui/start.hpp"

// Resolves the arguments before modify_path, then hands them on and returns start's exit status.
int main(int argc, char** argv) {
  const QStringList sources = pagelark::gui::source_arguments(argc, argv);
  pagelark::modify_path();
  return pagelark::gui::start(argc, argv, sources);
}
