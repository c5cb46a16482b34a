/*
 * Joins a failure's detail and the redirection trust into one line of debug output.
 */
#include "winui/failure_log.h"

#include <windows.h>

#include <string>

#include "engine/install_failure.h"

void logFailure(const FailureDetail& detail, RedirectionTrust trust) {
  std::string line = "patcher: failed: " + detail.operation;
  // Names "a.dat" and "" add " [a.dat]" alone, without empty brackets.
  for (const std::string* name : {&detail.name, &detail.otherName}) {
    if (!name->empty()) line += " [" + *name + "]";
  }
  line += " system error " + std::to_string(detail.systemError) +
          "; redirection trust: " + describe(trust) + "\n";
  OutputDebugStringA(line.c_str());
}
