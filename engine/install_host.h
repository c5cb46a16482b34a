#pragma once

#include <string>

struct FailureDetail;

// What the engine asks of whoever shows the run to the user. Every call comes from the thread
// that runs the install and returns only when it has taken effect.
class InstallHost {
 public:
  virtual ~InstallHost() = default;

  // Replaces the status line.
  virtual void setStatusText(const std::u16string& text) = 0;
  // Replaces the caption of the single button.
  virtual void setButtonText(const std::u16string& text) = 0;
  // Asks a Yes/No question; true unless the user answered No.
  virtual bool askYesNo(const std::u16string& question) = 0;
  // Shows one error report, `text`, and returns when the user has closed it. `detail` says
  // where and why the run failed, for a log; the user is not shown it.
  virtual void showError(const std::u16string& text, const FailureDetail& detail) = 0;
  // Ends the dialog with the cancel result; the last act of a failed run.
  virtual void closeDialog() = 0;
};
