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

void PendingFile::write(ByteView bytes) const {
  std::ofstream out(path_, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw std::runtime_error(utf8FromPath(destination_) + ": cannot be written");
}

void PendingFile::commit() {
  std::filesystem::rename(path_, destination_);
  committed_ = true;
}
