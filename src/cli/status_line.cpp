#include "cli/status_line.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string_view>

namespace pagelark::cli {

namespace {

using namespace std::chrono_literals;

// Counted steps redraw at most this often between their first and last tick; the background
// thread wakes this often to bring the clock up to date.
constexpr auto REDRAW_INTERVAL = 100ms;
constexpr auto REFRESH_INTERVAL = 250ms;
// Steps of unknown length that end sooner are not worth a line.
constexpr auto BUSY_STEP_DELAY = 1s;

// Back to the line's start, then clear to its end.
constexpr std::string_view REWRITE = "\r\x1b[K";

bool all_digits(const std::string& text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string rate_text(double per_second) {
  std::array<char, 32> buffer{};
  std::snprintf(buffer.data(), buffer.size(), per_second < 10 ? "%.1f/s" : "%.0f/s", per_second);
  return buffer.data();
}

double seconds_between(StepProgress::Clock::time_point from, StepProgress::Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

}  // namespace

void StepProgress::apply(const std::string& message, Clock::time_point now) {
  if (message == "tick") {
    ++done_;
    if (complete()) finished_ = now;
    return;
  }
  if (all_digits(message) && message.size() < 18) {
    total_ = std::stoll(message);
  } else {
    label_ = message;
    total_.reset();
  }
  done_ = 0;
  started_ = now;
  finished_ = now;
}

std::string StepProgress::text(Clock::time_point now) const {
  // A finished step keeps the rate it ended with.
  const double elapsed = std::max(0.0, seconds_between(started_, complete() ? finished_ : now));
  if (!total_) {
    if (label_.empty()) return {};
    return label_ + "... " + clock_text(static_cast<long long>(elapsed));
  }
  std::string line = label_.empty() ? "" : label_ + ": ";
  line += std::to_string(std::min(done_, *total_)) + "/" + std::to_string(*total_);
  if (done_ > 0 && elapsed > 0) {
    const double rate = static_cast<double>(done_) / elapsed;
    line += ", " + rate_text(rate);
    if (done_ < *total_) {
      const double left = static_cast<double>(*total_ - done_) / rate;
      line += ", " + clock_text(static_cast<long long>(std::ceil(left))) + " left";
    }
  }
  return line;
}

std::string clock_text(long long seconds) {
  seconds = std::max(seconds, 0LL);
  std::array<char, 32> buffer{};
  if (seconds >= 3600) {
    std::snprintf(buffer.data(), buffer.size(), "%lld:%02lld:%02lld", seconds / 3600,
                  seconds / 60 % 60, seconds % 60);
  } else {
    std::snprintf(buffer.data(), buffer.size(), "%lld:%02lld", seconds / 60, seconds % 60);
  }
  return buffer.data();
}

std::string fit_columns(const std::string& text, std::size_t columns) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const bool starts_character = (byte & 0xC0U) != 0x80U;
    if (starts_character && ++characters > columns) return text.substr(0, i);
  }
  return text;
}

// Hands everything on to the stream's own buffer, after ending a shown line.
class StatusLine::Passthrough : public std::streambuf {
 public:
  Passthrough(StatusLine& line, std::streambuf* target) : line_(line), target_(target) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const std::lock_guard lock(line_.mutex_);
    line_.end_line_locked();
    return target_->sputc(traits_type::to_char_type(c));
  }
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    const std::lock_guard lock(line_.mutex_);
    line_.end_line_locked();
    return target_->sputn(text, count);
  }
  int sync() override {
    const std::lock_guard lock(line_.mutex_);
    return target_->pubsync();
  }

 private:
  StatusLine& line_;
  std::streambuf* target_;
};

StatusLine::StatusLine(int terminal_fd)
    : terminal_fd_(terminal_fd), out_(std::cout.rdbuf()), err_(std::cerr.rdbuf()) {
  out_filter_ = std::make_unique<Passthrough>(*this, out_);
  err_filter_ = std::make_unique<Passthrough>(*this, err_);
  std::cout.rdbuf(out_filter_.get());
  std::cerr.rdbuf(err_filter_.get());
  refresher_ = std::thread([this] { refresh_loop(); });
}

StatusLine::~StatusLine() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  refresher_.join();
  const std::lock_guard lock(mutex_);
  end_line_locked();
  std::cout.rdbuf(out_);
  std::cerr.rdbuf(err_);
}

void StatusLine::progressBarTick(const std::string& text) {
  const std::lock_guard lock(mutex_);
  const auto now = Clock::now();
  step_.apply(text, now);
  wanted_ = true;
  // A step of unknown length waits for the background thread, so that quick ones never show.
  if (!step_.counted()) return;
  if (text != "tick" || step_.complete() || now - last_draw_ >= REDRAW_INTERVAL) draw_locked(now);
}

void StatusLine::draw_locked(Clock::time_point now) {
  winsize size{};
  const int columns =
      ::ioctl(terminal_fd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
  // One column short of the edge: a full row would leave the cursor on the next one.
  const std::string text = fit_columns(step_.text(now), static_cast<std::size_t>(columns - 1));
  if (text.empty() || (shown_ && text == last_drawn_)) return;
  const std::string line = std::string(REWRITE) + text;
  out_->sputn(line.data(), static_cast<std::streamsize>(line.size()));
  out_->pubsync();
  shown_ = true;
  last_drawn_ = text;
  last_draw_ = now;
}

void StatusLine::end_line_locked() {
  wanted_ = false;
  if (!shown_) return;
  out_->sputc('\n');
  out_->pubsync();
  shown_ = false;
}

void StatusLine::refresh_loop() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    wake_.wait_for(lock, REFRESH_INTERVAL);
    if (stopping_ || !wanted_) continue;
    const auto now = Clock::now();
    if (!step_.counted() && now - step_.started() < BUSY_STEP_DELAY) continue;
    draw_locked(now);
  }
}

std::unique_ptr<StatusLine> status_line_for_terminal() {
  if (::isatty(STDOUT_FILENO) == 0) return nullptr;
  // A terminal that cannot clear a line would pile the rewrites up.
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0' || std::string_view(term) == "dumb") return nullptr;
  return std::make_unique<StatusLine>(STDOUT_FILENO);
}

}  // namespace pagelark::cli
