/*
 * Clears a leftover file at construction, then either renames the new one in commit() or removes
 * it in the destructor.
 */
#include "tools/pending_file.h"

#include <fstream>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "tools/text_encoding.h"

PendingFile::PendingFile(std::filesystem::path destination, const std::string& suffix)
    : destination_(std::move(destination)) {
  path_ = destination_;
  path_ += pathFromUtf8(suffix);
  std::filesystem::remove(path_);
}

PendingFile::~PendingFile() {
  if (committed_) return;
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

void PendingFile::commit() {
  std::filesystem::rename(path_, destination_);
  // Set only after the rename, so when that throws the destructor still removes the file.
  committed_ = true;
}
