/*
 * Scans the given paths in order on a worker thread and keeps one report for each. A scan that
 * throws is turned into a report with a SCAN_FAILED error, so the reports stay in step with the
 * paths. The result signal follows the last one.
 */
#include "gui/preflight_thread.hpp"

#include <exception>

#include "preflight/image_checks.hpp"

namespace pagelark::gui {

SourcePreflightThread::SourcePreflightThread(QStringList paths, std::string profile,
                                             std::string format, QObject* parent)
    : QThread(parent),
      paths_(std::move(paths)),
      profile_(std::move(profile)),
      format_(std::move(format)) {}

void SourcePreflightThread::run() {
  for (const QString& path : paths_) {
    try {
      reports_.push_back(scan_source(path.toStdString(), profile_, format_));
    } catch (const std::exception& failure) {
      PreflightReport report(path.toStdString());
      report.add("error", "SCAN_FAILED",
                 std::string("The safety scan could not inspect this source: ") + failure.what());
      reports_.push_back(std::move(report));
    }
  }
  emit resultsReady();
}

}  // namespace pagelark::gui
