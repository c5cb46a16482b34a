#include <windows.h>

#include <algorithm>

#include "engine/file_system.h"
#include "engine/unique_handle.h"

namespace {

// Very large single writes can fail for lack of system resources on some systems and
// volumes; pieces of this size never do.
constexpr std::size_t kWriteChunk = 64u << 20;

class Win32OutputFile final : public OutputFile {
 public:
  explicit Win32OutputFile(UniqueHandle file) : file_(std::move(file)) {}

  bool write(ByteView bytes) override {
    while (!bytes.empty()) {
      const auto chunk = static_cast<DWORD>(std::min(bytes.size(), kWriteChunk));
      DWORD written = 0;
      if (!WriteFile(file_.get(), bytes.data(), chunk, &written, nullptr) || written != chunk) {
        return false;
      }
      bytes = bytes.subspan(chunk);
    }
    return true;
  }

  bool flush() override { return FlushFileBuffers(file_.get()) != 0; }

  bool close() override { return CloseHandle(file_.release()) != 0; }

 private:
  UniqueHandle file_;
};

std::unique_ptr<OutputFile> openOutput(const std::string& name, DWORD disposition) {
  UniqueHandle file(CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, disposition,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return nullptr;
  return std::make_unique<Win32OutputFile>(std::move(file));
}

class Win32FileSystem final : public FileSystem {
 public:
  bool createFolder(const std::string& name) override {
    return CreateDirectoryA(name.c_str(), nullptr) != 0;
  }

  std::unique_ptr<OutputFile> createFresh(const std::string& name) override {
    DeleteFileA(name.c_str());
    // CREATE_NEW fails on any existing name, a link included, so nothing planted is followed.
    return openOutput(name, CREATE_NEW);
  }

  std::unique_ptr<OutputFile> createOrTruncate(const std::string& name) override {
    return openOutput(name, CREATE_ALWAYS);
  }

  std::optional<std::vector<std::uint8_t>> readWholeFile(const std::string& name) override {
    UniqueHandle file(CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return std::nullopt;
    std::vector<std::uint8_t> content;
    std::uint8_t buffer[4096];
    for (;;) {
      DWORD got = 0;
      if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) return std::nullopt;
      if (got == 0) return content;
      content.insert(content.end(), buffer, buffer + got);
    }
  }

  bool deleteFile(const std::string& name) override { return DeleteFileA(name.c_str()) != 0; }

  bool replaceFile(const std::string& source, const std::string& target) override {
    return MoveFileExA(source.c_str(), target.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  }

  // MOVEFILE_WRITE_THROUGH has made each move durable already.
  void syncFolderOf(const std::string&) override {}
};

}  // namespace

FileSystem& systemFileSystem() {
  static Win32FileSystem fileSystem;
  return fileSystem;
}
