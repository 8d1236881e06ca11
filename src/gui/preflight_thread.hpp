#pragma once
// The on-demand safety scan of the queued sources, off the GUI thread.
#include <QStringList>
#include <QThread>
#include <string>
#include <vector>

#include "preflight/report.hpp"

namespace pagelark::gui {

class SourcePreflightThread : public QThread {
  Q_OBJECT

 public:
  SourcePreflightThread(QStringList paths, std::string profile, std::string format,
                        QObject* parent = nullptr);
  // Valid once resultsReady was sent.
  [[nodiscard]] const std::vector<PreflightReport>& reports() const { return reports_; }

 signals:
  void resultsReady();

 protected:
  void run() override;

 private:
  QStringList paths_;
  std::string profile_;
  std::string format_;
  std::vector<PreflightReport> reports_;
};

}  // namespace pagelark::gui
