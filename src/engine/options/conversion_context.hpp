#pragma once
// What every stage of one conversion is handed. It lives beside the options record, below every
// stage, so that each of them may depend on it.
#include <iostream>
#include <string>
#include <vector>

#include "core/fs.hpp"
#include "core/progress.hpp"
#include "options/conversion_options.hpp"

namespace pagelark {

struct ConversionContext {
  ConversionOptions options;      // the effective options of this source
  ProgressSink* qtgui = nullptr;  // the desktop application's handle; none on the command line
  // The command line's live progress line, when its output is a terminal. It follows the
  // desktop's progress messages, and also steps the desktop shows only as busy; unlike qtgui it
  // changes nothing else about the conversion.
  ProgressSink* status_line = nullptr;
  std::string job_progress;  // put in front of every progress line ("[2/5] ")
  // Temporary folders this conversion made; their locks keep a concurrent sweep away from them
  // until the conversion ends.
  std::vector<TempFolder> held_folders;

  // A progress message (a label, a number of steps, or "tick") for whichever front end follows.
  void progress(const std::string& text) const {
    if (qtgui != nullptr) qtgui->progressBarTick(text);
    if (status_line != nullptr) status_line->progressBarTick(text);
  }
  // A progress message for the command line's live line only.
  void line_progress(const std::string& text) const {
    if (status_line != nullptr) status_line->progressBarTick(text);
  }

  // Whether the desktop application asked the conversion to stop.
  [[nodiscard]] bool stop_requested() const {
    return qtgui != nullptr && !qtgui->conversionAlive();
  }

  // A warning on standard output and, in the desktop application, in its message list.
  void warn(const std::string& text) const {
    print("WARNING: " + text);
    if (qtgui != nullptr) qtgui->addMessage(text, "warning", false);
  }

  // Prints one pipeline step on standard output, behind the job prefix.
  void print(const std::string& line) const {
    std::cout << job_progress << line << '\n' << std::flush;
  }
};

}  // namespace pagelark
