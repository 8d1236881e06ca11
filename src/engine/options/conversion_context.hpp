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
  ProgressSink* qtgui = nullptr;  // the front end's progress channel; none on the command line
  std::string job_progress;       // put in front of every progress line ("[2/5] ")
  // Temporary folders this conversion made; their locks keep a concurrent sweep away from them
  // until the conversion ends.
  std::vector<TempFolder> held_folders;

  // Prints one pipeline step on standard output, behind the job prefix.
  void print(const std::string& line) const {
    std::cout << job_progress << line << '\n' << std::flush;
  }
};

}  // namespace pagelark
