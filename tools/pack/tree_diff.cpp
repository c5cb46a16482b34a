#include "tools/pack/tree_diff.h"

#include <map>
#include <set>
#include <stdexcept>
#include <vector>

#include "engine/payload_name.h"
#include "engine/windows1251.h"
#include "tools/pack/archive_file.h"
#include "tools/pack/entry_content.h"
#include "tools/pack/file_streams.h"
#include "tools/pack/pack_error.h"
#include "tools/text_encoding.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kCopyPiece = 1u << 20;

// Copies `size` bytes of `source` into the content that `out` started last.
void copyContent(ByteSource& source, std::uint64_t size, PayloadWriter& out,
                 const std::string& shown) {
  thread_local std::vector<std::uint8_t> piece(kCopyPiece);
  std::uint64_t copied = 0;
  while (const std::size_t count = source.read(piece)) {
    if (count > size - copied) throw PackError(shown + " changed while it was read");
    out.content({piece.data(), count});
    copied += count;
  }
  if (copied != size) throw PackError(shown + " changed while it was read");
}

// Runs `call`, which announces a content to the payload writer; a content that would take the
// payload to 4 GiB or more is refused, naming `shown`, the file or entry it is.
template <typename Announce>
void announce(const std::string& shown, Announce&& call) {
  try {
    call();
  } catch (const std::invalid_argument& error) {
    throw PackError(shown + ": cannot be carried: " + error.what());
  }
}

// The archive record that changes OLD's archive into NEW's, written to `out` when there is one.
class ArchiveDiff {
 public:
  ArchiveDiff(const std::string& name, ArchiveFile& oldArchive, ArchiveFile& newArchive,
              PayloadWriter& out, ListedArchive& listed)
      : name_(name), old_(oldArchive), new_(newArchive), out_(out), listed_(listed) {
    for (std::size_t i = 0; i < old_.entries().size(); ++i) {
      const std::string& entryName = old_.entries()[i].info.name;
      oldByName_.emplace(entryName, i);
      oldByLowerCase_.emplace(rebuiltName(old_.entries()[i].info), i);
    }
  }

  // Writes the record; whether there was one.
  bool write(TerminalProgress& progress, const std::string& shown) {
    for (const ArchiveEntry& entry : new_.entries()) {
      progress.show("reading: " + shown + ": " + shownName(entry.info));
      std::string lower = rebuiltName(entry.info);
      const auto [kept, added] = newByLowerCase_.emplace(lower, shownName(entry.info));
      if (!added && caseClash_.empty()) {
        caseClash_ = utf8FromPath(new_.path()) + ": entries " + kept->second + " and " +
                     shownName(entry.info) +
                     " differ only in case, which the installer cannot keep apart";
      }
      if (!unchanged(entry)) writeEntry(entry, std::move(lower));
      refuseCaseClash();
    }
    entriesDone_ = true;
    if (started_) out_.endEntries();
    std::set<std::string> removed;
    for (const ArchiveEntry& entry : old_.entries()) {
      std::string lower = rebuiltName(entry.info);
      if (newByLowerCase_.count(lower) || !removed.insert(lower).second) continue;
      start();
      out_.removal(lower);
      listed_.removals.push_back(std::move(lower));
    }
    refuseCaseClash();
    if (started_) out_.endArchive();
    return started_;
  }

 private:
  // OLD's entry of the same name, or else of the same name in lower case, holds the same; each
  // of OLD's entries stands for one of NEW's at most.
  bool unchanged(const ArchiveEntry& entry) {
    auto found = oldByName_.find(entry.info.name);
    if (found == oldByName_.end()) {
      const auto lower = oldByLowerCase_.find(rebuiltName(entry.info));
      if (lower == oldByLowerCase_.end()) return false;
      found = oldByName_.find(old_.entries()[lower->second].info.name);
    }
    if (!matched_.insert(found->second).second) return false;
    return sameEntry(old_, old_.entries()[found->second], new_, entry);
  }

  void writeEntry(const ArchiveEntry& entry, std::string lower) {
    const std::string shown = utf8FromPath(new_.path()) + ": entry " + shownName(entry.info);
    // The installer writes a new entry's name as the payload's bytes, without the UTF-8 flag:
    // readers would take such a name in another code page.
    if (namedInUtf8(entry.info)) {
      throw PackError(shown +
                      ": a name in UTF-8 outside ASCII, which the installer cannot "
                      "write as it is (it writes a new entry's name without the "
                      "UTF-8 flag)");
    }
    EntryContent content(new_, entry);
    start();
    announce(shown, [&] { out_.entry(lower, entry.info.uncompressedSize); });
    copyContent(content, entry.info.uncompressedSize, out_, shown);
    listed_.entries.push_back(
        {std::move(lower), static_cast<std::uint32_t>(entry.info.uncompressedSize)});
  }

  // Starts the record, on its first entry or removal.
  void start() {
    if (started_) return;
    started_ = true;
    out_.archive(name_);
    if (entriesDone_) out_.endEntries();
  }

  // Names that differ only in case are refused where the record rebuilds the archive; an
  // archive that needs no record keeps them.
  void refuseCaseClash() const {
    if (started_ && !caseClash_.empty()) throw PackError(caseClash_);
  }

  const std::string& name_;
  ArchiveFile& old_;
  ArchiveFile& new_;
  PayloadWriter& out_;
  ListedArchive& listed_;
  std::map<std::string, std::size_t> oldByName_;
  std::map<std::string, std::size_t> oldByLowerCase_;  // the first of each name
  std::map<std::string, std::string> newByLowerCase_;  // and the name as NEW has it
  std::set<std::size_t> matched_;
  std::string caseClash_;
  bool started_ = false;
  bool entriesDone_ = false;
};

std::unique_ptr<ArchiveFile> openArchive(const fs::path& path) {
  std::unique_ptr<ArchiveFile> archive = ArchiveFile::open(path);
  if (!archive) throw PackError(utf8FromPath(path) + ": changed while it was read");
  return archive;
}

}  // namespace

PackageListing diffTrees(const GameTree& oldTree, const GameTree& newTree, PayloadWriter& out,
                         TerminalProgress& progress) {
  PackageListing listing;
  // Zip archives in both trees whose bytes differ: their records come after the loose files.
  std::vector<std::string> archives;
  for (const auto& file : newTree) {
    // Named, not bound: a lambda below takes the name.
    const std::string& name = file.first;
    const fs::path& newPath = file.second;
    const std::string shown = utf8FromPath(newPath);
    progress.show("reading: " + windows1251ToUtf8(name));
    // The file that Windows opens for NEW's name, in whichever case OLD has it.
    const auto* old = oldTree.findSame(name);
    if (old != nullptr) {
      if (sameFiles(old->second, newPath)) continue;
      if (ArchiveFile::open(old->second) && ArchiveFile::open(newPath)) {
        archives.push_back(name);
        continue;
      }
    }
    InputFile content(newPath);
    announce(shown, [&] { out.looseFile(name, content.size()); });
    copyContent(content, content.size(), out, shown);
    listing.looseFiles.push_back({name, static_cast<std::uint32_t>(content.size())});
  }
  out.endLooseFiles();

  for (const std::string& name : archives) {
    const std::string shown = windows1251ToUtf8(name);
    const std::unique_ptr<ArchiveFile> oldArchive = openArchive(oldTree.findSame(name)->second);
    const std::unique_ptr<ArchiveFile> newArchive = openArchive(newTree.findSame(name)->second);
    ListedArchive listed{name, {}, {}};
    if (ArchiveDiff(name, *oldArchive, *newArchive, out, listed).write(progress, shown)) {
      listing.archives.push_back(std::move(listed));
    }
  }
  out.endArchives();

  // A file that NEW has in another case is no retired file: deleting it would delete NEW's.
  for (const auto& [name, oldPath] : oldTree) {
    if (newTree.findSame(name)) continue;
    out.deletion(name);
    listing.deletions.push_back(name);
  }
  out.finish();
  listing.payloadSize = static_cast<std::uint32_t>(out.size());
  return listing;
}
