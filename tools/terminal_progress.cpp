/*
 * Rewrites a single line of standard error in place. The byte count of the text last shown links
 * show, which pads over it, with endLine, which resets it.
 */
#include "tools/terminal_progress.h"

#include <iostream>

#include "tools/platform.h"

TerminalProgress::TerminalProgress() : enabled_(isTerminal(StandardStream::Error)) {}

void TerminalProgress::show(const std::string& text, bool always) {
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  // A text that comes too soon is dropped, not kept for later, so a final state needs `always`.
  if (!always && now - last_ < std::chrono::milliseconds(100)) return;
  last_ = now;
  // Spaces cover what is left of a longer line before.
  std::cerr << '\r' << text << std::string(width_ > text.size() ? width_ - text.size() : 0, ' ')
            << std::flush;
  width_ = text.size();
}

void TerminalProgress::endLine() {
  if (!enabled_ || width_ == 0) return;
  std::cerr << '\n' << std::flush;
  width_ = 0;
}
