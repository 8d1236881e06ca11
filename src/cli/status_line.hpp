#pragma once
// The command lines' live progress line: when standard output is a terminal, one line rewritten
// in place while a long step runs ("Processing images: 120/300, 45/s, 0:04 left"). It follows
// the engine's progress messages, as the desktop application's progress bar does: a label starts
// a step, a number sets how many ticks the step takes, "tick" counts one.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <streambuf>
#include <string>
#include <thread>

#include "core/progress.hpp"

namespace pagelark::cli {

// What the line says about the current step, from the messages received so far.
class StepProgress {
 public:
  using Clock = std::chrono::steady_clock;

  // Takes one progress message received at `now`.
  void apply(const std::string& message, Clock::time_point now);

  // "Label... 0:03" for a step of unknown length, "Label: 120/300, 45/s, 0:04 left" for a
  // counted one (the rate and the time left once a tick has come); empty before any label.
  [[nodiscard]] std::string text(Clock::time_point now) const;

  // Whether a count has been set (ticks give the step a rate and an end).
  [[nodiscard]] bool counted() const { return total_.has_value(); }
  [[nodiscard]] bool complete() const { return total_ && done_ >= *total_; }
  [[nodiscard]] Clock::time_point started() const { return started_; }

 private:
  std::string label_;
  std::optional<long long> total_;
  long long done_ = 0;
  Clock::time_point started_{};
  Clock::time_point finished_{};
};

// "0:04", "12:30", "1:02:03".
[[nodiscard]] std::string clock_text(long long seconds);

// `text` cut to at most `columns` characters (UTF-8 sequences are kept whole).
[[nodiscard]] std::string fit_columns(const std::string& text, std::size_t columns);

// The live line on a terminal. While it exists, everything written to std::cout and std::cerr
// passes through it: a shown line is ended with a line break before the next plain line, so
// plain lines print exactly as without it. Steps of unknown length appear after a second and
// count their time; a background thread keeps the clock and the time left current.
class StatusLine : public ProgressSink {
 public:
  // `terminal_fd` is the descriptor standard output writes to; it gives the line's width.
  explicit StatusLine(int terminal_fd);
  StatusLine(const StatusLine&) = delete;
  StatusLine& operator=(const StatusLine&) = delete;
  ~StatusLine() override;

  void progressBarTick(const std::string& text) override;
  // Messages are printed on the command line already.
  void addMessage(const std::string&, const std::string&, bool) override {}
  [[nodiscard]] bool conversionAlive() const override { return true; }

 private:
  class Passthrough;
  using Clock = StepProgress::Clock;

  void draw_locked(Clock::time_point now);
  void end_line_locked();
  void refresh_loop();

  int terminal_fd_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  StepProgress step_;
  bool wanted_ = false;  // a message came since the last plain line
  bool shown_ = false;   // the line is on the screen, not yet ended
  std::string last_drawn_;
  Clock::time_point last_draw_{};
  std::streambuf* out_ = nullptr;  // standard output's own buffer, which the line is drawn into
  std::streambuf* err_ = nullptr;
  std::unique_ptr<Passthrough> out_filter_;
  std::unique_ptr<Passthrough> err_filter_;
  std::thread refresher_;
};

// A live line when standard output is a terminal that can rewrite a line, none otherwise (then
// the output is the plain lines alone).
[[nodiscard]] std::unique_ptr<StatusLine> status_line_for_terminal();

}  // namespace pagelark::cli
