#pragma once

#include <atomic>

// The two flags that the host and the run share. The host clears both before the run starts.
struct InstallFlags {
  // Set by the host when the user cancels; the run only reads it, at its test points.
  std::atomic<bool> cancelRequested{false};
  // Set by the run, once, after the success texts are shown; the host only reads it.
  std::atomic<bool> installDone{false};
};
