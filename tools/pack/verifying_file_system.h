#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/file_system.h"
#include "tools/pack/game_tree.h"
#include "tools/pack/written_check.h"
#include "tools/terminal_progress.h"

// An OLD game folder as the installer sees it while a package is tried on it, with nothing
// written to disk: it reads OLD's files, checks each file that the installer stages as it is
// written against NEW's file of the name staged (LooseFileCheck, or ArchiveStreamCheck for an
// archive that the installer rebuilds; the stamp, and a name that NEW lacks, against nothing),
// and keeps its moves and deletions as a record over OLD. What OLD holds in the way fails as it
// would on disk: a file where a name needs a folder, a folder where the installer would put a
// file. Folders are otherwise taken as made, and files as replaceable. Used from one thread at a
// time.
class VerifyingFileSystem final : public FileSystem {
 public:
  // What became of a name.
  enum class Fate {
    AsInOld,  // nothing: OLD's file, or none
    Gone,     // deleted, or moved away
    Written,  // a file that the installer wrote, checked
  };

  // The entries that the package carries into the archive of a name, as its record names them,
  // where the installer rebuilds that archive; null where it does not.
  using CarriedEntries = std::function<const std::set<std::string>*(const std::string&)>;

  // `old` reads OLD's folder, whose files are `oldTree`; `newTree` is NEW's files; `rebuilt`
  // says which archives the installer rebuilds, with what; `progress` shows what is checked.
  VerifyingFileSystem(FileSystem& old, const GameTree& oldTree, const GameTree& newTree,
                      CarriedEntries rebuilt, TerminalProgress& progress);

  bool createFolder(const std::string& name) override;
  std::unique_ptr<File> createFresh(const std::string& name) override;
  std::unique_ptr<File> openForReading(const std::string& name) override;
  bool deleteFile(const std::string& name) override;
  bool replaceFile(const std::string& source, const std::string& target) override;
  bool canReplace(const std::string& target) override;
  void syncFolderOf(const std::string& name) override;
  // OLD is a publisher's tree: a link in it is taken as what it leads to, as pack takes it, so
  // nothing is reported as a link.
  std::optional<NameLookup> lookAt(const std::string& name) override;
  std::string lowerCase(std::string name) const override;

  Fate fateOf(const std::string& name) const;

  // What the check of the file written at `name` found; `name` is Written.
  const WrittenCheck& written(const std::string& name) const;

  // Every name that is no longer as in OLD, as the installer spelled it last.
  std::vector<std::string> changedNames() const;

 private:
  // A name whose fate is not AsInOld.
  struct Changed {
    std::string name;
    std::shared_ptr<WrittenCheck> written;  // none where it is Gone
  };

  const Changed* changed(const std::string& name) const;
  // Whether a file lies at `name` now.
  bool holdsFile(const std::string& name);

  FileSystem& old_;
  const GameTree& oldTree_;
  const GameTree& newTree_;
  CarriedEntries rebuilt_;
  TerminalProgress& progress_;
  std::map<std::string, Changed> changed_;  // by lower-cased name
};
