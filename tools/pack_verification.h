#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "engine/byte_view.h"

// Applies `package` with the installer's engine to a temporary copy of `oldRoot` (answering
// Yes to any question) and compares the outcome with `newRoot`: loose files byte for byte,
// zip archives by their lower-cased entry names and contents, retired files gone. Returns one
// warning per kind of difference that the installer cannot avoid. Throws PackError naming the
// first file that comes out wrong, or the installer's text when the package does not apply.
std::vector<std::string> verifyPackage(ByteView package, const std::filesystem::path& oldRoot,
                                       const std::filesystem::path& newRoot);

// Prints each warning on standard error, a line each.
void printWarnings(const std::vector<std::string>& warnings);
