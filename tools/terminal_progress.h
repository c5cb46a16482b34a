#pragma once

#include <chrono>
#include <cstddef>
#include <string>

// One line of progress on standard error, rewritten in place, when standard error is a
// terminal; nothing at all elsewhere. Lines come at most ten times a second, except those
// shown with `always`.
class TerminalProgress {
 public:
  TerminalProgress();
  // Ends the line shown, so that what follows (an error, say) starts on a line of its own.
  ~TerminalProgress() { endLine(); }
  TerminalProgress(const TerminalProgress&) = delete;
  TerminalProgress& operator=(const TerminalProgress&) = delete;

  // Whether anything is shown.
  bool shown() const { return enabled_; }

  // Shows `text` (UTF-8) in place of the line before.
  void show(const std::string& text, bool always = false);

  // Ends the line shown, which stays; the next starts below it.
  void endLine();

 private:
  bool enabled_;
  std::size_t width_ = 0;  // of the line shown, in bytes
  std::chrono::steady_clock::time_point last_{};
};
