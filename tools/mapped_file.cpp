/*
 * Turns the exception of a failed mapping into a line on standard error and an empty result.
 */
#include "tools/mapped_file.h"

#include <stdexcept>

#include "tools/error_line.h"
#include "tools/text_encoding.h"

std::optional<MappedFile> mapFileOrReport(const std::string& path) {
  try {
    return MappedFile(pathFromUtf8(path));
  } catch (const std::runtime_error& error) {
    errorLine() << error.what() << "\n";
    return std::nullopt;
  }
}
