/*
 * Turns the exception types caught here into a line on standard error and one shared exit code;
 * other types pass through to the caller.
 */
#include "tools/tool_error.h"

#include <filesystem>

#include "tools/error_line.h"
#include "tools/exit_codes.h"

int reportingToolErrors(const std::function<int()>& work) {
  try {
    return work();
  } catch (const ToolError& error) {
    errorLine() << error.what() << "\n";
  } catch (const std::invalid_argument& error) {
    errorLine() << error.what() << "\n";
  } catch (const std::filesystem::filesystem_error& error) {
    errorLine() << error.what() << "\n";
  }
  return kExitPackageFailed;
}
