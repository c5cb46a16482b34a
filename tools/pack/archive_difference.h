#pragma once

#include <string>
#include <utility>

#include "engine/zip_reader.h"
#include "tools/pack/archive_file.h"

// Why an archive that the installer writes is not NEW's: thrown where the check of a part of it
// finds it, it ends the check of the archive.
struct ArchiveDifference {
  std::string what;  // beginning "differs from NEW: "
};

// Throws the ArchiveDifference that says `what`.
[[noreturn]] inline void differs(std::string what) {
  throw ArchiveDifference{"differs from NEW: " + std::move(what)};
}

// "entry NAME", for a difference.
inline std::string entryNamed(const ZipEntryInfo& entry) { return "entry " + shownName(entry); }
