#include <windows.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <streambuf>
#include <string_view>

#include "engine/install_flags.h"
#include "engine/reparse_point.h"
#include "engine/unique_handle.h"
#include "tools/platform.h"
#include "tools/text_encoding.h"

namespace fs = std::filesystem;

namespace {

std::string utf8(std::wstring_view text) {
  return utf16ToUtf8(std::u16string(text.begin(), text.end()));
}

// UTF-8 as UTF-16; a byte that starts no valid character becomes U+FFFD.
std::wstring wide(std::string_view text) {
  if (text.empty()) return {};
  const int length = static_cast<int>(text.size());
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  std::wstring converted(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), length, converted.data(), size);
  return converted;
}

[[noreturn]] void fail(const fs::path& path, const std::string& reason) {
  throw std::runtime_error(utf8FromPath(path) + ": " + reason);
}

bool isConsole(HANDLE handle) {
  DWORD mode = 0;
  return GetConsoleMode(handle, &mode) != 0;
}

// How many of the leading bytes of `text` make whole UTF-8 characters: all but a sequence
// that the end cuts short.
std::size_t wholeCharacters(std::string_view text) {
  for (std::size_t back = 1; back <= std::min<std::size_t>(3, text.size()); ++back) {
    const auto byte = static_cast<unsigned char>(text[text.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: the lead is further back
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return length > back ? text.size() - back : text.size();
  }
  return text.size();
}

// A stream's text to a console, as UTF-16 (WriteConsoleW), which the console shows whatever
// its code page. The C runtime would hand the console the UTF-8 bytes one at a time, or
// re-encode them from its own locale. A character whose bytes arrive in two writes waits for
// the rest.
class ConsoleBuffer final : public std::streambuf {
 public:
  explicit ConsoleBuffer(HANDLE console) : console_(console) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    write(&byte, 1);
    return c;
  }

  std::streamsize xsputn(const char* bytes, std::streamsize count) override {
    write(bytes, static_cast<std::size_t>(count));
    return count;
  }

 private:
  void write(const char* bytes, std::size_t count) {
    pending_.append(bytes, count);
    const std::size_t whole = wholeCharacters(pending_);
    const std::wstring text = wide(std::string_view(pending_).substr(0, whole));
    pending_.erase(0, whole);
    DWORD written = 0;
    WriteConsoleW(console_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  }

  HANDLE console_;
  std::string pending_;
};

// Sends `stream` through a ConsoleBuffer while it lives, when the standard handle `id` is a
// console; to a pipe or a file the stream writes its UTF-8 bytes.
class ConsoleStream {
 public:
  ConsoleStream(std::ostream& stream, DWORD id) : stream_(stream) {
    const HANDLE handle = GetStdHandle(id);
    if (!isConsole(handle)) return;
    buffer_.emplace(handle);
    previous_ = stream.rdbuf(&*buffer_);
  }
  ~ConsoleStream() {
    if (buffer_) stream_.rdbuf(previous_);
  }
  ConsoleStream(const ConsoleStream&) = delete;
  ConsoleStream& operator=(const ConsoleStream&) = delete;

 private:
  std::ostream& stream_;
  std::optional<ConsoleBuffer> buffer_;
  std::streambuf* previous_ = nullptr;
};

std::atomic<InstallFlags*> interruptedFlags{nullptr};

BOOL WINAPI requestCancel(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  InstallFlags* const flags = interruptedFlags.load();
  if (flags != nullptr) flags->cancelRequested.store(true);
  return TRUE;
}

}  // namespace

struct ConsoleText::Streams {
  ConsoleStream output{std::cout, STD_OUTPUT_HANDLE};
  ConsoleStream error{std::cerr, STD_ERROR_HANDLE};
};

ConsoleText::ConsoleText() : streams_(std::make_unique<Streams>()) {}

ConsoleText::~ConsoleText() = default;

FileMapping mapWholeFile(const fs::path& path) {
  const UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) fail(path, systemErrorText(GetLastError()));
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(file.get(), &information)) {
    fail(path, systemErrorText(GetLastError()));
  }
  if (GetFileType(file.get()) != FILE_TYPE_DISK ||
      (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    fail(path, systemErrorText(ERROR_INVALID_PARAMETER));
  }
  const std::uint64_t size =
      std::uint64_t{information.nFileSizeHigh} << 32 | information.nFileSizeLow;
  FileMapping mapping;
  mapping.size = static_cast<std::size_t>(size);
  if (mapping.size != size) fail(path, "too large for the address space of a 32-bit program");
  if (size == 0) return mapping;  // a mapping of nothing cannot be made; an empty view
  // The view keeps the section alive once it is mapped.
  const UniqueObjectHandle section(
      CreateFileMappingW(file.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
  if (!section.valid()) fail(path, systemErrorText(GetLastError()));
  mapping.address = MapViewOfFile(section.get(), FILE_MAP_READ, 0, 0, 0);
  if (mapping.address == nullptr) fail(path, systemErrorText(GetLastError()));
  return mapping;
}

std::string systemErrorText(std::uint32_t code) {
  UniqueLocalMemory<wchar_t> buffer;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(buffer.receive()), 0, nullptr);
  if (length == 0) return "error " + std::to_string(code);
  std::wstring_view text(buffer.get(), length);
  while (!text.empty() && std::wstring_view(L"\r\n .").find(text.back()) != text.npos) {
    text.remove_suffix(1);
  }
  return utf8(text);
}

void unmapFile(const FileMapping& mapping) noexcept {
  if (mapping.address != nullptr) UnmapViewOfFile(mapping.address);
}

bool isTerminal(StandardStream stream) {
  return isConsole(
      GetStdHandle(stream == StandardStream::Input ? STD_INPUT_HANDLE : STD_ERROR_HANDLE));
}

// The handler runs on a thread of its own that the system starts; it only sets the flag.
void routeInterruptsTo(InstallFlags* flags) {
  interruptedFlags.store(flags);
  SetConsoleCtrlHandler(requestCancel, flags != nullptr);
}

fs::path programFolder() {
  // The name is cut short, and the buffer filled, when it does not fit: try a larger one.
  for (DWORD size = MAX_PATH;; size *= 2) {
    std::wstring name(size, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, name.data(), size);
    const DWORD error = GetLastError();
    if (length == 0) throw std::runtime_error("the program's own file: " + systemErrorText(error));
    if (length < size) return fs::path(name.substr(0, length)).parent_path();
  }
}

bool isLink(const fs::directory_entry& entry) {
  const DWORD attributes = GetFileAttributesW(entry.path().c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return false;
  }
  WIN32_FIND_DATAW found{};
  const UniqueFindHandle search(FindFirstFileW(entry.path().c_str(), &found));
  return isNameSurrogate(search.valid() ? found.dwReserved0 : 0);
}

fs::path resolvedPath(const fs::path& path, std::error_code& error) {
  const auto failed = [&error] {
    error.assign(static_cast<int>(GetLastError()), std::system_category());
    return fs::path();
  };
  // Opened for nothing but its name, through every link on the way; a folder needs the flag.
  const UniqueHandle file(CreateFileW(path.c_str(), 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return failed();
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetFinalPathNameByHandleW(file.get(), name.data(), static_cast<DWORD>(name.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return failed();
    // Too small a buffer gives the length that it needs, with its terminating zero.
    if (length < name.size()) {
      name.resize(length);
      break;
    }
    name.resize(length);
  }
  error.clear();
  // The name comes in the long form: \\?\C:\... or \\?\UNC\server\share\...
  constexpr std::wstring_view kLong = L"\\\\?\\";
  constexpr std::wstring_view kUnc = L"UNC\\";
  if (name.starts_with(kLong)) name.erase(0, kLong.size());
  if (name.starts_with(kUnc)) name.replace(0, kUnc.size(), L"\\\\");
  return fs::path(name);
}
