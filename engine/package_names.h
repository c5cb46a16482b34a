#pragma once

#include <map>
#include <string>

class NameCase;

// The file names of one package as the install run meets them, before it acts on any: refuses a
// package whose names would harm the game on the player's Windows. Names are compared as `names`
// compares them (the file system's rule), which must outlive this.
class PackageNames {
 public:
  explicit PackageNames(const NameCase& names) : case_(names) {}

  // Takes the name of a loose file or an archive that the package writes. Throws InstallFailure
  // (Unknown) whose detail names both names where it names a file that the package writes
  // already, in any case, or the staging file of one, or has one as its staging file; and,
  // naming it, where Windows cannot hold it as a file.
  void admitWritten(const std::string& name);

  // Takes the name of a file that the package retires. Throws InstallFailure (Unknown) where
  // Windows cannot hold it as a file, or where the package writes that file.
  void admitDeleted(const std::string& name);

 private:
  // The name that the package writes and that `lowered` names, or null.
  const std::string* written(const std::string& lowered) const;

  const NameCase& case_;
  std::map<std::string, std::string> written_;  // by the lower-cased name
};
