#include "tools/console_host.h"

#include <iostream>
#include <string>

#include "engine/install_failure.h"
#include "tools/failure_report.h"
#include "tools/platform.h"
#include "tools/text_encoding.h"

void ConsoleHost::setStatusText(const std::u16string& text) {
  std::cout << utf16ToUtf8(text) << std::endl;
}

// The button's caption means nothing on a terminal.
void ConsoleHost::setButtonText(const std::u16string&) {}

bool ConsoleHost::askYesNo(const std::u16string& question) {
  std::cerr << utf16ToUtf8(question) << "\n";
  if (answer_) {
    std::cerr << (*answer_ ? "yes" : "no") << " (--answer)\n";
    return *answer_;
  }
  if (!isTerminal(StandardStream::Input)) {
    std::cerr << "no (standard input is no terminal; give --answer=yes to go on)\n";
    return false;
  }
  for (;;) {
    std::cerr << "[y/n] " << std::flush;
    std::string reply;
    if (!std::getline(std::cin, reply)) return false;
    if (reply == "y" || reply == "yes") return true;
    if (reply == "n" || reply == "no") return false;
  }
}

void ConsoleHost::showError(const std::u16string& text, const FailureDetail& detail) {
  std::cerr << utf16ToUtf8(text) << "\n" << describeFailure(detail) << std::endl;
}

// There is no dialog to close: the run has ended, and the exit code tells how.
void ConsoleHost::closeDialog() {}
