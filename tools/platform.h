#pragma once

// What patchkit needs of the operating system, one file per system: platform_posix.cpp and
// platform_win32.cpp. Texts and names handed across are UTF-8 on every system.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

struct InstallFlags;

// Held by the program's entry point while it runs: std::cout and std::cerr then show UTF-8
// text whole on a console. On Windows they write to a console in UTF-16 (WriteConsoleW),
// which it shows whatever its code page, and to a pipe or a file their bytes; elsewhere a
// terminal takes the bytes as they are, and this does nothing.
class ConsoleText {
 public:
  ConsoleText();
  ~ConsoleText();
  ConsoleText(const ConsoleText&) = delete;
  ConsoleText& operator=(const ConsoleText&) = delete;

 private:
  struct Streams;
  std::unique_ptr<Streams> streams_;
};

// A whole file mapped read-only; `address` is null for an empty file.
struct FileMapping {
  const void* address = nullptr;
  std::size_t size = 0;
};

// Maps the regular file at `path` whole. Throws std::runtime_error whose text names the path
// and says why it cannot be opened, examined or mapped (a file too large for the address
// space among the reasons); nothing is held after a throw.
FileMapping mapWholeFile(const std::filesystem::path& path);

// The system's text for the error code `code` (errno on POSIX, GetLastError() on Windows), in
// UTF-8, without a closing full stop.
std::string systemErrorText(std::uint32_t code);

// Releases what mapWholeFile returned.
void unmapFile(const FileMapping& mapping) noexcept;

enum class StandardStream { Input, Error };

// Whether the stream is a terminal that a person types at or reads: a tty on POSIX, a console
// on Windows (not the NUL device, nor a pipe or a file).
bool isTerminal(StandardStream stream);

// Sends the user's interrupt to `flags->cancelRequested` from now on, or, given null, gives it
// back to the system: SIGINT and SIGTERM on POSIX (an interrupted read resumes), Ctrl+C and
// Ctrl+Break on Windows. One set of flags at a time.
void routeInterruptsTo(InstallFlags* flags);

// The folder that holds the running program's file, links resolved (on POSIX, Linux's
// /proc/self/exe). Throws std::runtime_error when the system does not say.
std::filesystem::path programFolder();

// Whether `entry` of a folder is a link, not followed: a symbolic link, or on Windows a reparse
// point that stands for another name (a junction, a mount point, a symbolic link; as the
// installer takes them, see isNameSurrogate).
bool isLink(const std::filesystem::directory_entry& entry);

// The full path that `path` reaches with every link on its way followed, spelled alike for one
// file whichever way it is reached; sets `error` where it reaches nothing.
std::filesystem::path resolvedPath(const std::filesystem::path& path, std::error_code& error);
