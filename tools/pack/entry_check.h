#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/byte_view.h"
#include "engine/zip_reader.h"
#include "tools/pack/archive_file.h"
#include "tools/pack/entry_content.h"
#include "tools/pack/inflater.h"

// One written entry's stored bytes, compared as they come with NEW's entry. An entry whose
// content the package carries was deflated by the installer, and another deflater may have
// made other bytes of the same content (of the same size, often): it is compared by its
// content, always. Any other entry was copied raw from OLD: where its local header says what
// NEW's does (method, encryption, CRC-32, sizes), its stored bytes are compared with NEW's, and
// from the first that differ on, its content (OLD's entry may hold NEW's content in other
// bytes); else its content. Throws ArchiveDifference at the first difference, and ToolError
// where NEW's archive is damaged.
class EntryCheck {
 public:
  // `written` as its local header gives it; `streamed` when the header gives no sizes yet;
  // `carried` when the package carries its content. `archive` reads no other entry while this
  // lives.
  EntryCheck(ArchiveFile& archive, const ArchiveEntry& wanted, const ZipEntryInfo& written,
             bool streamed, bool carried);

  // Takes the next stored bytes; returns how many of them are the entry's, fewer than all only
  // where a streamed entry's deflate stream ended.
  std::size_t take(ByteView stored);

  // Whether a streamed entry's deflate stream has ended.
  bool ended() const { return ended_; }

  // Checks, at the entry's end, that its content was NEW's to the end; gives what it found:
  // the entry's header with its CRC-32 and sizes as its bytes give them.
  ZipEntryInfo finish();

 private:
  void compareStored(ByteView stored);
  // Goes over to comparing by content, the entry's first `same` stored bytes being NEW's and,
  // where `storedDiffer`, the next not.
  void compareContentFrom(std::uint64_t same, bool storedDiffer);
  // Decodes stored bytes; their content is compared with NEW's unless `known` (bytes that are
  // NEW's own). Returns how many it took.
  std::size_t decode(ByteView stored, bool known);
  void countContent(ByteView content, bool known);

  ArchiveFile& archive_;
  const ArchiveEntry& wanted_;
  ZipEntryInfo written_;
  bool byContent_ = false;
  std::optional<StoredBytes> wantedStored_;  // NEW's, while compared as stored bytes
  std::optional<Inflater> inflater_;         // the written entry's, where it is deflated
  std::optional<EntryContent> content_;      // NEW's, once compared by content
  bool ended_ = false;
  std::vector<std::uint8_t> produced_;
  std::vector<std::uint8_t> wantedPiece_;
  std::uint64_t stored_ = 0;
  std::uint64_t size_ = 0;
  std::uint32_t crc_ = 0;
};
