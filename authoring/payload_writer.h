#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/byte_streams.h"
#include "engine/patch_version.h"

// Writes a payload record by record as it goes, in the order the grammar has them: the
// version; loose files; archives, each with its entries and then its removals; deletions.
// Every content is announced with its size and then handed in, in as many pieces as the
// caller likes. Throws std::invalid_argument when a name is empty or holds a zero byte, when
// the payload would reach 4 GiB, and std::logic_error when the calls leave the grammar's order
// or a content is handed in longer or shorter than announced.
class PayloadWriter {
 public:
  // Writes the version.
  PayloadWriter(ByteSink& out, PatchVersion version);

  // Starts a loose file of `size` bytes.
  void looseFile(const std::string& name, std::uint64_t size);
  // Closes the loose files; archives follow.
  void endLooseFiles();

  // Starts an archive record.
  void archive(const std::string& name);
  // Starts one of its entries, of `size` bytes.
  void entry(const std::string& name, std::uint64_t size);
  // Closes its entries; removals follow.
  void endEntries();
  // Names an entry that the archive loses.
  void removal(const std::string& name);
  // Closes the archive record.
  void endArchive();
  // Closes the archives; deletions follow.
  void endArchives();

  // Names a file to delete.
  void deletion(const std::string& name);
  // Closes the deletions, and the payload.
  void finish();

  // The next piece of the content started last.
  void content(ByteView piece);

  // How many bytes the payload has so far.
  std::uint64_t size() const { return size_; }

 private:
  enum class Section { LooseFiles, Archives, Entries, Removals, Deletions, Finished };

  void expect(Section section) const;
  void name(const std::string& name);
  void contentSize(std::uint64_t size);
  void terminator();
  void put(ByteView bytes);

  ByteSink& out_;
  Section section_ = Section::LooseFiles;
  std::uint64_t size_ = 0;
  std::uint64_t contentLeft_ = 0;
};

// A whole file or archive entry that a package carries: its name as the payload stores it
// (system code page, backslashes between folders) and its complete content.
struct FileRecord {
  std::string name;
  std::vector<std::uint8_t> content;
};

// The changes to one zip archive: entries to add or replace, entry names to drop.
struct ArchiveRecord {
  std::string name;
  std::vector<FileRecord> entries;
  std::vector<std::string> removals;
};

// Everything a payload says, in the order the installer acts on it.
struct PayloadContent {
  PatchVersion version = 0;
  std::vector<FileRecord> looseFiles;
  std::vector<ArchiveRecord> archives;
  std::vector<std::string> deletions;
};

// `content` in the payload grammar, held in memory. Throws as PayloadWriter does.
std::vector<std::uint8_t> writePayload(const PayloadContent& content);
