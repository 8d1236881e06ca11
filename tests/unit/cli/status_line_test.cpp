// What the command line's live progress line says, from the progress messages it receives.
#include "cli/status_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pagelark::cli {
namespace {

using Clock = StepProgress::Clock;
using namespace std::chrono_literals;

// Feeds messages with made-up times to a StepProgress and checks the text at a chosen moment, so
// nothing waits on a real clock. A message may be a label, a count or "tick".
TEST(StepProgress, FollowsTheProgressMessages) {
  const Clock::time_point t0{};
  struct Message {
    std::string text;
    Clock::duration at;
  };
  struct Case {
    std::string name;
    std::vector<Message> messages;
    Clock::duration shown_at;
    std::string expected;
  };
  // Rates run from the count message, not the label. With the count at 10s and four ticks, 12s
  // shows 4 / 2 = 2.0 per second, and the 296 left need 148 seconds, or 2:28. At 100ms two ticks
  // make 20 per second, and 999 / 20 = 49.95 rounds to 0:50. A finished step stops its clock at
  // the final tick, so 2 ticks in 2 seconds still read 1.0/s at 60s. Surplus ticks raise the rate
  // but not the shown count.
  const std::vector<Case> cases = {
      {"nothing yet", {}, 0s, ""},
      {"a step of unknown length counts its time",
       {{"Packing book.epub", 0s}},
       125s,
       "Packing book.epub... 2:05"},
      {"a counted step before its first tick",
       {{"Processing images", 0s}, {"300", 1s}},
       2s,
       "Processing images: 0/300"},
      {"rate and time left from the ticks since the count",
       {{"Processing images", 0s},
        {"300", 10s},
        {"tick", 11s},
        {"tick", 11s},
        {"tick", 11s},
        {"tick", 11s}},
       12s,
       "Processing images: 4/300, 2.0/s, 2:28 left"},
      {"a finished step keeps the rate it ended with",
       {{"Creating MOBI files", 0s}, {"2", 0s}, {"tick", 1s}, {"tick", 2s}},
       60s,
       "Creating MOBI files: 2/2, 1.0/s"},
      {"fast steps round the rate",
       {{"Splitting images", 0s}, {"1001", 0s}, {"tick", 0s}, {"tick", 0s}},
       100ms,
       "Splitting images: 2/1001, 20/s, 0:50 left"},
      {"a new label starts a new step",
       {{"Reading PDF pages", 0s}, {"3", 0s}, {"tick", 1s}, {"Saving book.pdf", 5s}},
       6s,
       "Saving book.pdf... 0:01"},
      {"a count without a label", {{"5", 0s}, {"tick", 1s}}, 1s, "1/5, 1.0/s, 0:04 left"},
      {"more ticks than announced",
       {{"Merging", 0s}, {"1", 0s}, {"tick", 1s}, {"tick", 1s}},
       2s,
       "Merging: 1/1, 2.0/s"},
      {"a count too long for a number is a label",
       {{"123456789012345678901", 0s}},
       3s,
       "123456789012345678901... 0:03"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new object per case keeps labels, counts and ticks from carrying over.
    StepProgress step;
    for (const auto& message : c.messages) step.apply(message.text, t0 + message.at);
    EXPECT_EQ(step.text(t0 + c.shown_at), c.expected);
  }
}

// Hours appear only when needed: 750 is 12 * 60 + 30, while 3723 is 3600 + 2 * 60 + 3. A negative
// time is shown as zero.
TEST(StepProgress, ClockAndWidth) {
  EXPECT_EQ(clock_text(0), "0:00");
  EXPECT_EQ(clock_text(59), "0:59");
  EXPECT_EQ(clock_text(750), "12:30");
  EXPECT_EQ(clock_text(3723), "1:02:03");
  EXPECT_EQ(clock_text(-5), "0:00");

  // The limit cuts without an ellipsis and leaves shorter text unpadded. In the accented case
  // "Packing " takes 8 of the 10 characters, leaving room for two more.
  EXPECT_EQ(fit_columns("Packing book.epub", 7), "Packing");
  EXPECT_EQ(fit_columns("short", 80), "short");
  // Characters, not bytes: "é" and "日" stay whole.
  EXPECT_EQ(fit_columns("Packing é日本.epub", 10), "Packing é日");
  EXPECT_EQ(fit_columns("abc", 0), "");
}

}  // namespace
}  // namespace pagelark::cli
