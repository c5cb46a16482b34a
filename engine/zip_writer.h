#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/byte_view.h"
#include "engine/file_system.h"

// What an entry's headers say, all of it known before its stored bytes are written.
struct ZipEntryHeader {
  std::string_view name;  // at most 65,535 bytes
  std::uint16_t method = 0;
  std::uint16_t flag = 0;
  std::uint32_t dosDate = 0;
  std::uint32_t crc = 0;
  std::uint64_t storedSize = 0;
  std::uint64_t size = 0;
  std::uint16_t internalAttributes = 0;
  // The local header carries a zip64 field (and says version 4.5) even where the sizes do not
  // need one; where a size is 4 GiB or more, it carries one anyway.
  bool zip64 = false;
};

// A new zip archive written front to back, byte for byte as minizip writes entries that it is
// given raw (with version made by 0, or NTFS for a name in UTF-8, no extra fields besides zip64
// ones, no comments) and then closes; except that an archive of 65,535 entries or more gets the
// zip64 end records that its count needs. It writes the file in large pieces, and seeks only to
// complete the local header of a long entry whose stored bytes came as a stream. Every failure
// throws InstallFailure (Message MSG_TEMP_WRITE_ERROR) whose detail names the archive.
class ZipWriter {
 public:
  // Creates `name` fresh (see FileSystem::createFresh).
  ZipWriter(const std::string& name, FileSystem& files);
  // An archive that was not closed is abandoned as it is, unfinished, and closed: it is a
  // staging file that is about to be deleted.
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Writes an entry whose `header.storedSize` stored bytes are `stored`.
  void add(const ZipEntryHeader& header, ByteView stored);

  // Writes an entry whose stored bytes `read` puts straight into the archive's buffer, a piece
  // at a time, until `header.storedSize` bytes are there. What `read` throws passes through.
  void add(const ZipEntryHeader& header, const std::function<void(std::span<std::uint8_t>)>& read);

  // Begins an entry whose stored bytes come as a stream, through writeStored, before its CRC-32
  // and sizes are known; endStreamedEntry completes it. Of `header`, only the name, method,
  // flag, date, zip64 and size (where it decides zip64) are taken here.
  void beginStreamedEntry(const ZipEntryHeader& header);
  // Writes the next stored bytes of the streamed entry.
  void writeStored(ByteView stored);
  // Completes the streamed entry with its whole `header`, which differs from the one it began
  // with only in the CRC-32, the sizes and the internal attributes: its local header is
  // rewritten in place, so the archive is the same as if they had been known ahead.
  void endStreamedEntry(const ZipEntryHeader& header);

  // Writes the central directory and the end records, forces the file to stable storage and
  // closes it. Nothing else may be called afterwards, whether it failed or not.
  void close();

 private:
  // Throws the failure for this archive: `what` failed, for the system's reason `code`.
  [[noreturn]] void writeFailed(const char* what, SystemError code = 0) const;
  void beginEntry(const ZipEntryHeader& header);
  void rewriteLocalHeader(const ZipEntryHeader& header);
  void put(ByteView bytes);
  void flushHeld();
  void writeDirectory();

  std::string name_;
  std::unique_ptr<File> file_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t held_ = 0;        // bytes in buffer_ not yet written to the file
  std::uint64_t position_ = 0;  // where the next byte goes in the archive
  std::vector<std::uint8_t> directory_;
  std::uint64_t entries_ = 0;
  std::uint64_t entryStart_ = 0;          // where the entry being written began
  std::size_t entryLocalHeaderSize_ = 0;  // and how long its local header is
};
