#include "tools/pack/tree_diff.h"

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <vector>

#include "engine/payload_name.h"
#include "engine/windows1251.h"
#include "tools/file_streams.h"
#include "tools/pack/archive_file.h"
#include "tools/pack/entry_content.h"
#include "tools/text_encoding.h"
#include "tools/tool_error.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kCopyPiece = 1u << 20;

// Copies `size` bytes of `source` into the content that `out` started last.
void copyContent(ByteSource& source, std::uint64_t size, PayloadWriter& out,
                 const std::string& shown) {
  thread_local std::vector<std::uint8_t> piece(kCopyPiece);
  std::uint64_t copied = 0;
  while (const std::size_t count = source.read(piece)) {
    if (count > size - copied) throw ToolError(shown + " changed while it was read");
    out.content({piece.data(), count});
    copied += count;
  }
  if (copied != size) throw ToolError(shown + " changed while it was read");
}

// Runs `call`, which announces a content to the payload writer; a content that would take the
// payload to 4 GiB or more is refused, naming `shown`, the file or entry it is.
template <typename Announce>
void announce(const std::string& shown, Announce&& call) {
  try {
    call();
  } catch (const std::invalid_argument& error) {
    throw ToolError(shown + ": cannot be carried: " + error.what());
  }
}

// One OLD's archive, as the record is matched against it.
class OldArchive {
 public:
  explicit OldArchive(ArchiveFile& archive) : archive_(archive) {
    for (std::size_t i = 0; i < archive_.entries().size(); ++i) {
      const ZipEntryInfo& entry = archive_.entries()[i].info;
      byName_.emplace(entry.name, i);
      byLowerCase_.emplace(rebuiltName(entry), i);
    }
  }

  const std::vector<ArchiveEntry>& entries() const { return archive_.entries(); }

  // This archive's entry of the same name as NEW's `entry`, or else of the same name in lower
  // case, holds the same; each of its entries stands for one of NEW's at most.
  bool holdsSame(ArchiveFile& newArchive, const ArchiveEntry& entry) {
    auto found = byName_.find(entry.info.name);
    if (found == byName_.end()) {
      const auto lower = byLowerCase_.find(rebuiltName(entry.info));
      if (lower == byLowerCase_.end()) return false;
      found = byName_.find(entries()[lower->second].info.name);
    }
    if (!matched_.insert(found->second).second) return false;
    return sameEntry(archive_, entries()[found->second], newArchive, entry);
  }

 private:
  ArchiveFile& archive_;
  std::map<std::string, std::size_t> byName_;
  std::map<std::string, std::size_t> byLowerCase_;  // the first of each name
  std::set<std::size_t> matched_;
};

// The archive record that changes every OLD's archive into NEW's, written to `out` when there
// is one: NEW's entries that any OLD lacks or holds otherwise, and the removals of the entries
// that any OLD holds and NEW does not.
class ArchiveDiff {
 public:
  ArchiveDiff(const std::string& name, std::vector<std::unique_ptr<ArchiveFile>>& oldArchives,
              ArchiveFile& newArchive, PayloadWriter& out, ListedArchive& listed)
      : name_(name), new_(newArchive), out_(out), listed_(listed) {
    for (const auto& archive : oldArchives) old_.emplace_back(*archive);
  }

  // Writes the record; whether there was one.
  bool write(TerminalProgress& progress, const std::string& shown) {
    for (const ArchiveEntry& entry : new_.entries()) {
      progress.show("reading: " + shown + ": " + shownName(entry.info));
      std::string lower = rebuiltName(entry.info);
      const auto [kept, added] = newByLowerCase_.emplace(lower, shownName(entry.info));
      if (!added && caseClash_.empty()) {
        const std::string other = shownName(entry.info);
        caseClash_ = utf8FromPath(new_.path()) +
                     (kept->second == other ? ": entry " + other + " twice"
                                            : ": entries " + kept->second + " and " + other +
                                                  " differ only in case") +
                     ", which the installer cannot keep apart";
      }
      // Every OLD is asked, so that each keeps its own account of the entries matched.
      bool unchanged = true;
      for (OldArchive& old : old_) unchanged = old.holdsSame(new_, entry) && unchanged;
      if (!unchanged) writeEntry(entry, std::move(lower));
      refuseCaseClash();
    }
    entriesDone_ = true;
    if (started_) out_.endEntries();
    std::set<std::string> removed;
    for (const OldArchive& old : old_) {
      for (const ArchiveEntry& entry : old.entries()) {
        std::string lower = rebuiltName(entry.info);
        if (newByLowerCase_.count(lower) || !removed.insert(lower).second) continue;
        start();
        out_.removal(lower);
        listed_.removals.push_back(std::move(lower));
      }
    }
    refuseCaseClash();
    if (started_) out_.endArchive();
    return started_;
  }

 private:
  void writeEntry(const ArchiveEntry& entry, std::string lower) {
    const std::string shown = utf8FromPath(new_.path()) + ": entry " + shownName(entry.info);
    // The installer writes a new entry's name as the payload's bytes, without the UTF-8 flag:
    // readers would take such a name in another code page.
    if (namedInUtf8(entry.info)) {
      throw ToolError(shown +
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
    if (started_ && !caseClash_.empty()) throw ToolError(caseClash_);
  }

  const std::string& name_;
  std::vector<OldArchive> old_;
  ArchiveFile& new_;
  PayloadWriter& out_;
  ListedArchive& listed_;
  std::map<std::string, std::string> newByLowerCase_;  // and the name as NEW has it
  std::string caseClash_;
  bool started_ = false;
  bool entriesDone_ = false;
};

std::unique_ptr<ArchiveFile> openArchive(const fs::path& path) {
  std::unique_ptr<ArchiveFile> archive = ArchiveFile::open(path);
  if (!archive) throw ToolError(utf8FromPath(path) + ": changed while it was read");
  return archive;
}

}  // namespace

PackageListing diffTrees(std::span<const GameTree> oldTrees, const GameTree& newTree,
                         PayloadWriter& out, TerminalProgress& progress) {
  PackageListing listing;
  // Zip archives in NEW and in every OLD, with the OLDs' archives whose bytes differ from NEW's:
  // their records come after the loose files. An OLD whose archive is NEW's needs nothing.
  std::vector<std::pair<std::string, std::vector<fs::path>>> archives;
  for (const auto& file : newTree) {
    // Named, not bound: a lambda below takes the name.
    const std::string& name = file.first;
    const fs::path& newPath = file.second;
    const std::string shown = utf8FromPath(newPath);
    progress.show("reading: " + windows1251ToUtf8(name));
    // The files that Windows opens for NEW's name in each OLD, in whichever case it has it;
    // those that differ from NEW's.
    bool inEveryOld = true;
    std::vector<fs::path> differing;
    for (const GameTree& oldTree : oldTrees) {
      const auto* old = oldTree.findSame(name);
      if (old == nullptr) {
        inEveryOld = false;
        break;
      }
      if (!sameFiles(old->second, newPath)) differing.push_back(old->second);
    }
    if (inEveryOld) {
      if (differing.empty()) continue;
      if (ArchiveFile::open(newPath) &&
          std::all_of(differing.begin(), differing.end(),
                      [](const fs::path& old) { return ArchiveFile::open(old) != nullptr; })) {
        archives.emplace_back(name, std::move(differing));
        continue;
      }
    }
    InputFile content(newPath);
    announce(shown, [&] { out.looseFile(name, content.size()); });
    copyContent(content, content.size(), out, shown);
    listing.looseFiles.push_back({name, static_cast<std::uint32_t>(content.size())});
  }
  out.endLooseFiles();

  for (const auto& [name, oldPaths] : archives) {
    const std::string shown = windows1251ToUtf8(name);
    std::vector<std::unique_ptr<ArchiveFile>> oldArchives;
    for (const fs::path& oldPath : oldPaths) oldArchives.push_back(openArchive(oldPath));
    const std::unique_ptr<ArchiveFile> newArchive = openArchive(newTree.findSame(name)->second);
    ListedArchive listed{name, {}, {}};
    if (ArchiveDiff(name, oldArchives, *newArchive, out, listed).write(progress, shown)) {
      listing.archives.push_back(std::move(listed));
    }
  }
  out.endArchives();

  // A file that NEW has in another case is no retired file: deleting it would delete NEW's. A
  // file that several OLDs hold is retired once, by the name that the first of them gives it.
  std::set<std::string> lowerCased;
  std::set<std::string> retired;
  for (const GameTree& oldTree : oldTrees) {
    for (const auto& [name, oldPath] : oldTree) {
      if (!newTree.findSame(name) && lowerCased.insert(lowerCaseName(name)).second) {
        retired.insert(name);
      }
    }
  }
  for (const std::string& name : retired) {
    out.deletion(name);
    listing.deletions.push_back(name);
  }
  out.finish();
  listing.payloadSize = static_cast<std::uint32_t>(out.size());
  return listing;
}
