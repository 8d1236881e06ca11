#pragma once
// The channel through which a front end follows a conversion and can stop it.
//
// The command line passes no sink (progress is printed); the desktop worker implements it with
// queued signals. The engine reads conversionAlive() at its checkpoints and stops with
// "Conversion interrupted." once it turns false; implementations must make it safe to call
// from any thread.
#include <string>

namespace pagelark {

class ProgressSink {
 public:
  virtual ~ProgressSink() = default;

  // A number sets the length of the progress bar, "tick" advances it, other text labels it.
  virtual void progressBarTick(const std::string& text) = 0;
  // kind is "info", "warning" or "error"; replace overwrites the previous message.
  virtual void addMessage(const std::string& text, const std::string& kind, bool replace) = 0;
  [[nodiscard]] virtual bool conversionAlive() const = 0;
};

}  // namespace pagelark
