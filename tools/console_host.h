#pragma once

#include <optional>

#include "engine/install_host.h"

// Shows an install run on a terminal: status texts on standard output, a line each; the error
// and questions on standard error. All texts in UTF-8.
class ConsoleHost final : public InstallHost {
 public:
  // `answer`: the answer to every question; none means asking on the terminal, or answering
  // No (and saying so) when standard input is no terminal.
  explicit ConsoleHost(std::optional<bool> answer) : answer_(answer) {}

  void setStatusText(const std::u16string& text) override;
  void setButtonText(const std::u16string& text) override;
  bool askYesNo(const std::u16string& question) override;
  // The text, then the detail on a line of its own.
  void showError(const std::u16string& text, const FailureDetail& detail) override;
  void closeDialog() override;

 private:
  std::optional<bool> answer_;
};
