/*
 * Turns install failures into text on standard error. Both report functions take the user's text
 * from the shipped messages and leave the detail line to describeFailure, which converts names
 * from Windows-1251 to UTF-8.
 */
#include "tools/failure_report.h"

#include <iostream>

#include "engine/install_failure.h"
#include "engine/windows1251.h"
#include "resources/message_resource.h"
#include "tools/error_line.h"
#include "tools/platform.h"
#include "tools/text_encoding.h"

std::string describeFailure(const FailureDetail& detail) {
  std::string line = detail.operation;
  if (!detail.name.empty()) line += ": \"" + windows1251ToUtf8(detail.name) + "\"";
  if (!detail.otherName.empty()) line += " and \"" + windows1251ToUtf8(detail.otherName) + "\"";
  // Zero means that no system error belongs to the failure, so the line ends after the names.
  if (detail.systemError != 0) {
    line += ": error " + std::to_string(detail.systemError) + " (" +
            systemErrorText(detail.systemError) + ")";
  }
  return line;
}

void reportFailure(const InstallFailure& failure) {
  const std::u16string text = failure.text(shippedMessages());
  // Without a text, the detail comes first, with no blank line above it.
  if (!text.empty()) std::cerr << utf16ToUtf8(text) << "\n";
  std::cerr << describeFailure(failure.detail()) << std::endl;
}

void reportPackageFailure(const std::string& package, const InstallFailure& failure) {
  errorLine() << package << ": " << utf16ToUtf8(failure.text(shippedMessages())) << "\n"
              << describeFailure(failure.detail()) << "\n";
}
