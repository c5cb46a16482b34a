#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/file_system.h"
#include "engine/zip_reader.h"
#include "tools/file_streams.h"
#include "tools/pack/archive_file.h"
#include "tools/pack/written_check.h"

class ArchiveSkeleton;
class EntryCheck;

// A zip archive that the installer's rebuild writes, checked as it comes against NEW's archive
// of its name and kept only as its headers. Each entry is found among NEW's by its name as
// readers take it (the rebuild lower-cases names, and so are NEW's matched), once, and checked
// by EntryCheck: by content where the package carries it, else by its stored bytes as far as
// they are NEW's. An entry whose local header comes without its sizes (the rebuild's streamed
// entries, always deflated) ends where its deflate stream ends, and the local header written
// again over it must give what was found. At the close, the headers, with zeros for the stored
// bytes, are read with the installer's own zip reader: its central directory must describe each
// entry as its local header does, and all of NEW's entries must have come. What it found is in
// `result` then; the first difference ends the check. Reads fail: the installer never reads
// back what it stages.
class ArchiveStreamCheck final : public File {
 public:
  // Checks against NEW's archive at `wanted`; `carried` names the entries whose contents the
  // package carries, as the record names them.
  ArchiveStreamCheck(const std::filesystem::path& wanted, std::set<std::string> carried,
                     std::shared_ptr<WrittenCheck> result);
  ~ArchiveStreamCheck() override;
  ArchiveStreamCheck(const ArchiveStreamCheck&) = delete;
  ArchiveStreamCheck& operator=(const ArchiveStreamCheck&) = delete;

  std::optional<std::size_t> read(std::span<std::uint8_t> buffer) override;
  bool write(ByteView bytes) override;
  bool seek(std::int64_t offset, SeekOrigin origin) override;
  std::optional<std::uint64_t> tell() override { return position_; }
  bool flush() override { return true; }
  bool close() override;

 private:
  // What the writing has so far.
  enum class Expect { Header, Stored, Streamed, Directory };

  // An entry as its local header gives it, where it lies.
  struct WrittenEntry {
    std::uint64_t offset = 0;
    std::size_t headerSize = 0;
    ZipEntryInfo info;
    bool awaitingHeader = false;  // streamed: its local header is yet to be written again
  };

  void take(ByteView bytes);
  std::size_t takeHeader(ByteView bytes);
  void beginEntry();
  void endEntry();
  void rewrite(std::uint64_t at, ByteView bytes);
  void compareLayout(ByteView bytes);
  void finish();
  void readBack();

  std::shared_ptr<WrittenCheck> result_;
  std::set<std::string> carried_;
  std::string difference_;
  std::unique_ptr<ArchiveFile> wanted_;
  std::map<ReadName, std::size_t> wantedByName_;  // NEW's entries by the names read
  std::vector<bool> matched_;
  std::size_t matchedCount_ = 0;
  std::optional<InputFile> wantedBytes_;  // NEW's file, for as long as it is the same
  bool layoutDiffers_ = false;
  std::unique_ptr<ArchiveSkeleton> skeleton_;
  std::vector<WrittenEntry> entries_;
  std::unique_ptr<EntryCheck> entry_;
  Expect expect_ = Expect::Header;
  std::vector<std::uint8_t> header_;
  std::size_t headerSize_ = 0;
  std::uint64_t headerStart_ = 0;
  std::uint64_t storedLeft_ = 0;
  std::uint64_t taken_ = 0;     // bytes that the walk over the records has taken
  std::uint64_t end_ = 0;       // the file's size so far
  std::uint64_t position_ = 0;  // where the next write goes
};
