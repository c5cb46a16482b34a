#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/byte_view.h"
#include "engine/patch_version.h"

// One named record of a payload and the size of its content.
struct ListedFile {
  std::string name;  // as the payload stores it (Windows-1251)
  std::uint32_t size = 0;
};

// One archive record of a payload.
struct ListedArchive {
  std::string name;
  std::vector<ListedFile> entries;
  std::vector<std::string> removals;
};

// What a payload holds, record by record, in payload order.
struct PackageListing {
  PatchVersion version = 0;
  std::uint32_t payloadSize = 0;
  std::vector<ListedFile> looseFiles;
  std::vector<ListedArchive> archives;
  std::vector<std::string> deletions;
  std::uint32_t trailingBytes = 0;  // left after the deletion section's terminator
};

// Checks `package` and walks its payload once, front to back, as the installer does
// (walkPayload). Throws InstallFailure as the installer fails on it: a damaged package, a
// decoder failure, or a record that runs past the end of the payload.
PackageListing listPackage(ByteView package);

// Checks the names of `listing` as the installer's run checks them (PackageNames), by
// Windows-1251's rules of case: throws the InstallFailure (Unknown) with which the run refuses
// the first name that Windows cannot hold as a file, that names a file the package names
// already or another's staging file, or the deletion of a file that the package writes.
void checkListedNames(const PackageListing& listing);
