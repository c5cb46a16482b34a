#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "engine/file_system.h"
#include "engine/zip_file_functions.h"

extern "C" {
#include "unzip.h"
}

// What the central directory says of one entry.
struct ZipEntryInfo {
  std::string name;  // whole, however long
  std::uint16_t method = 0;
  std::uint16_t flag = 0;
  std::uint32_t dosDate = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressedSize = 0;  // from the zip64 field where there is one
  std::uint64_t uncompressedSize = 0;
};

// A zip archive open for reading, walked in central-directory order: through minizip for its
// directory and local headers, and as a plain file for the stored bytes of its entries. Every
// failure throws InstallFailure (Unknown): the archive is missing, no zip, or damaged; its
// detail names the archive.
class ZipReader {
 public:
  // Opens `name` read-only and shared for reading.
  ZipReader(const std::string& name, FileSystem& files);
  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  // Steps to the first entry, then to each next one; false after the last. A directory that
  // cannot be read to its end, or whose headers do not fill the size that the end records
  // give, is damaged.
  bool advance();

  // The information of the entry that advance() or goToEntry() stepped to.
  ZipEntryInfo readEntry();

  // Where the current entry's central header lies, for goToEntry().
  std::uint64_t entryPosition() const;

  // Steps to the entry whose central header lies at `position`, as entryPosition() gave it
  // during the walk, to read it out of order. Entries reached so are left out of the check that
  // the stored bytes of all entries opened fit in the file together (an entry may be read more
  // than once); each one's must still fit in the file.
  void goToEntry(std::uint64_t position);

  // Opens the current entry's stored bytes, after checking its local header against the
  // directory and that the stored bytes of every entry opened so far fit in the file together.
  void openStored();

  // Reads the next `buffer.size()` stored bytes of the entry opened last; all must be there.
  void readStored(std::span<std::uint8_t> buffer);

  // Closes the archive and an entry still open in it; nothing more may be read.
  void close();

 private:
  // Throws the failure for this archive: `what` went wrong, for the system's reason `code`.
  [[noreturn]] void damaged(const char* what, SystemError code = 0) const;

  std::string name_;
  ZipFileAccess access_;      // declared before the handle that uses it
  unzFile handle_ = nullptr;  // none for an archive without entries
  std::unique_ptr<File> data_;
  bool started_ = false;
  bool revisiting_ = false;  // since goToEntry()
  std::uint64_t walked_ = 0;
  std::uint64_t entries_ = 0;
  std::uint64_t fileSize_ = 0;
  std::uint64_t directorySize_ = 0;  // as the end records give it
  std::uint64_t firstHeader_ = 0;    // where the first central header walked starts
  std::uint64_t headersEnd_ = 0;     // and where the last one walked ends
  std::uint64_t storedTotal_ = 0;
  std::uint64_t storedLeft_ = 0;
  std::uint64_t currentStoredSize_ = 0;
};
