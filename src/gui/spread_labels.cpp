/*
 * A background thread turns a source into page files, picks the neighbouring pairs worth judging
 * and writes a seam picture where one can be made. The dialog shows the pictures one at a time and
 * edits the caller's list of marks. A mark is a preview's bare file name, found through
 * index2page, so the list does not depend on the preview folder. More pictures may arrive through
 * addImage while the dialog is open. Each is loaded from disk when shown, so the files must stay
 * until the dialog is done.
 */
#include "gui/spread_labels.hpp"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

#include "convert/spread_marks.hpp"
#include "convert/work_folder.hpp"
#include "core/fs.hpp"
#include "image/codecs.hpp"
#include "image/write_atomically.hpp"

namespace pagelark::gui {

namespace fs = std::filesystem;

// ---- SpreadPreviewThread ----

SpreadPreviewThread::SpreadPreviewThread(QString source, const ConversionOptions& options,
                                         QObject* parent)
    : QThread(parent), source_(std::move(source)) {
  context_.options = options;
}

// stop() comes first so that wait() need not sit through the remaining pairs. The flag is read
// between pairs, so a scan still preparing its source finishes that step first. The previews go
// last, when run() can no longer write into their folder.
SpreadPreviewThread::~SpreadPreviewThread() {
  stop();
  wait();
  removePreviews();
}

// Clearing the path makes a second call do nothing, so the destructor may follow an explicit call.
void SpreadPreviewThread::removePreviews() {
  if (!previews_.empty()) remove_quietly(previews_);
  previews_.clear();
}

void SpreadPreviewThread::run() {
  const std::string source = source_.toStdString();
  SpreadPages prepared;
  try {
    prepared = prepare_spread_pages(source, context_);
    previews_ = new_work_folder(source, context_);
  } catch (const std::exception& error) {
    // Every folder this scan made goes, including one a failed preparation left half filled.
    for (TempFolder& folder : context_.held_folders) folder.remove();
    context_.held_folders.clear();
    previews_.clear();
    failure_ = QString::fromUtf8(error.what());
    return;
  }
  // Each candidate is the index of a pair's first page: 4 stands for pages 4 and 5. The loop reads
  // i + 1 unchecked, so no candidate may be the last page.
  const std::vector<int> candidates =
      spread_candidates(prepared.pages.size(), source, context_.options.spreadshift);
  const int total = static_cast<int>(candidates.size());
  emit scanned(0, total);
  for (int done = 0; done < total && !stopped_.load(); ++done) {
    const auto i = static_cast<std::size_t>(candidates[static_cast<std::size_t>(done)]);
    try {
      const auto preview = seam_preview(image::read_image(prepared.pages[i]),
                                        image::read_image(prepared.pages[i + 1]));
      if (preview) {
        const fs::path file = previews_ / spread_preview_name(static_cast<int>(i));
        // The file has to be complete before previewReady goes out, since a receiver may open it
        // at once.
        image::write_atomically(file, image::encode_png(*preview));
        emit previewReady(QString::fromStdString(file.string()));
      }
    } catch (const std::exception&) {
      // A page that cannot be read is left to the conversion to report; there is no seam to
      // judge.
    }
    // Outside the try block, so a pair without a preview or with an unreadable page still counts.
    // After stop() the count can end short of the total.
    emit scanned(done + 1, total);
  }
  remove_quietly(prepared.workdir);
}

// ---- LabelSpreadsDialog ----

namespace {

QPushButton* tool_button(const QString& text, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  // The keys belong to the dialog: a focused button would take the space bar and Return.
  button->setFocusPolicy(Qt::NoFocus);
  // Push buttons in a dialog are auto-default unless told otherwise, and Return would then click
  // one of them.
  button->setAutoDefault(false);
  return button;
}

}  // namespace

// spreads stays bound to the caller's list, which must outlive the dialog. toggle() changes it at
// once and rejecting restores nothing, so a caller that lets the user cancel passes a copy.
LabelSpreadsDialog::LabelSpreadsDialog(int screen_height, QStringList previews, QStringList& marked,
                                       QWidget* parent)
    : QDialog(parent),
      images(std::move(previews)),
      spreads(marked),
      available_height(screen_height) {
  setObjectName(QStringLiteral("labelSpreadsDialog"));
  for (int i = 0; i < images.size(); ++i) index2page.insert(i, QFileInfo(images[i]).fileName());
  auto* row = new QHBoxLayout(this);
  label = new QLabel(this);
  label->setObjectName(QStringLiteral("previewLabel"));
  label->setAlignment(Qt::AlignCenter);
  row->addWidget(label);

  auto* side = new QVBoxLayout();
  label2 = new QLabel(this);
  label2->setObjectName(QStringLiteral("stateLabel"));
  label2->setAlignment(Qt::AlignCenter);
  side->addWidget(label2);
  auto* help = new QLabel(QStringLiteral("Use arrows to change index.\n"
                                         "Use space bar to confirm spreads.\n"
                                         "Use spread shift option to offset by 1.\n"
                                         "Use enter key to confirm all spreads.Close window to "
                                         "cancel."),
                          this);
  help->setObjectName(QStringLiteral("helpLabel"));
  side->addWidget(help);
  position = new QLabel(this);
  position->setObjectName(QStringLiteral("positionLabel"));
  position->setWordWrap(true);
  side->addWidget(position);
  side->addStretch(1);
  auto* moves = new QHBoxLayout();
  previousButton = tool_button(QStringLiteral("◀"), this);
  previousButton->setToolTip(QStringLiteral("Previous pair (Left arrow)"));
  nextButton = tool_button(QStringLiteral("▶"), this);
  nextButton->setToolTip(QStringLiteral("Next pair (Right arrow)"));
  markButton = tool_button(QStringLiteral("Spread / not a spread"), this);
  markButton->setToolTip(QStringLiteral("Mark or unmark this pair (space bar)"));
  moves->addWidget(previousButton);
  moves->addWidget(markButton, 1);
  moves->addWidget(nextButton);
  side->addLayout(moves);
  saveButton = tool_button(QStringLiteral("Keep these marks"), this);
  saveButton->setToolTip(QStringLiteral("Save the marked pairs for the next conversion (Enter)"));
  side->addWidget(saveButton);
  row->addLayout(side);

  connect(previousButton, &QPushButton::clicked, this, [this] { move(-1); });
  connect(nextButton, &QPushButton::clicked, this, [this] { move(1); });
  connect(markButton, &QPushButton::clicked, this, [this] { toggle(); });
  connect(saveButton, &QPushButton::clicked, this, &QDialog::accept);
  showCurrent();
}

void LabelSpreadsDialog::addImage(const QString& path) {
  // The size before the append is the new picture's position: with 3 pictures held, the key is 3.
  index2page.insert(static_cast<int>(images.size()), QFileInfo(path).fileName());
  images << path;
  // Just the first picture needs drawing; later ones leave the pair on view as it is.
  if (images.size() == 1) showCurrent();
  updatePosition();
}

void LabelSpreadsDialog::setScanned(int done, int total) {
  done_ = done;
  total_ = total;
  updatePosition();
}

void LabelSpreadsDialog::keyReleaseEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Left: move(-1); break;
    case Qt::Key_Right: move(1); break;
    case Qt::Key_Space: toggle(); break;
    case Qt::Key_Return:
    case Qt::Key_Enter: accept(); break;
    default: QDialog::keyReleaseEvent(event);
  }
}

void LabelSpreadsDialog::move(int step) {
  if (images.isEmpty()) return;
  // Stops at both ends instead of wrapping: Left on the first pair stays at 0. The empty check
  // above matters here, as clamp needs an upper bound that is not below 0.
  index = std::clamp(index + step, 0, static_cast<int>(images.size()) - 1);
  showCurrent();
}

void LabelSpreadsDialog::toggle() {
  if (images.isEmpty()) return;
  const QString name = index2page.value(index);
  // The shown text is the state being toggled, so the wording must match setState and showCurrent
  // exactly.
  if (label2->text() == QLatin1String("not a spread")) {
    spreads << name;
    setState(true);
  } else {
    spreads.removeAll(name);
    setState(false);
  }
}

void LabelSpreadsDialog::setState(bool marked) {
  label2->setText(marked ? QStringLiteral("spread") : QStringLiteral("not a spread"));
  // Told apart at a glance, not only by the words.
  label2->setStyleSheet(marked ? QStringLiteral("QLabel { font-size: 18px; font-weight: 700; "
                                                "padding: 6px 12px; border-radius: 6px; "
                                                "color: white; background: #2e7d32; }")
                               : QStringLiteral("QLabel { font-size: 18px; font-weight: 700; "
                                                "padding: 6px 12px; border-radius: 6px; "
                                                "color: #37474f; background: #e0e4e8; }"));
}

void LabelSpreadsDialog::showCurrent() {
  if (images.isEmpty()) {
    label->setText(QStringLiteral("Looking for page pairs…"));
  } else {
    const QPixmap preview(images[index]);
    // Nine tenths of the given height, 900 for 1000; the floor of 1 keeps the scaling valid for
    // tiny values.
    const int height = std::max(1, available_height * 9 / 10);
    label->setPixmap(preview.isNull() ? QPixmap()
                                      : preview.scaledToHeight(height, Qt::SmoothTransformation));
  }
  // Read from the list by file name, so marks made earlier or passed in reappear on coming back.
  label2->setText(spreads.contains(index2page.value(index)) ? QStringLiteral("spread")
                                                            : QStringLiteral("not a spread"));
  updatePosition();
}

void LabelSpreadsDialog::updatePosition() {
  QString text = images.isEmpty()
                     ? QString()
                     : QStringLiteral("Pair %1 of %2").arg(index + 1).arg(images.size());
  // total_ is -1 until the first report, and the line disappears once done_ reaches total_.
  if (total_ >= 0 && done_ < total_) {
    if (!text.isEmpty()) text += QStringLiteral("\n");
    text += QStringLiteral("Still looking: %1 of %2 page pairs checked…").arg(done_).arg(total_);
  }
  position->setText(text);
}

}  // namespace pagelark::gui
