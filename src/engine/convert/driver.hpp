#pragma once
// The book conversion driver: one source in, finished books out.
#include <string>
#include <vector>

#include "core/progress.hpp"
#include "options/conversion_options.hpp"

namespace pagelark {

// What every stage of one conversion is handed: the effective options, the progress sink of
// the front end (none on the command line) and the job prefix put before every progress line.
struct ConversionContext {
  ConversionOptions options;
  ProgressSink* qtgui = nullptr;
  std::string job_progress;
};

// Converts `source` (a folder, archive, PDF or EPUB) and returns the written book paths, one
// per volume.
std::vector<std::string> makeBook(const std::string& source, ConversionContext& context);

// Joins several sources, in the given order, into one folder source and returns its path.
std::string makeFusion(const std::vector<std::string>& sources, ConversionContext& context);

}  // namespace pagelark
