/*
 * Maps a package file, unpacks it into a listing of its records and prints that as text or as one
 * JSON object. Names in the listing are in Windows-1251, and both forms turn them into UTF-8 on
 * the way out. A failure of the package, whether found while unpacking or by the name check after
 * printing, arrives as InstallFailure, and run() turns it into an exit code.
 */
#include "tools/info_command.h"

#include <CLI/CLI.hpp>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>

#include "engine/install_failure.h"
#include "engine/windows1251.h"
#include "tools/exit_codes.h"
#include "tools/failure_report.h"
#include "tools/mapped_file.h"
#include "tools/package_listing.h"

namespace {

using Json = nlohmann::ordered_json;

// The name has to be converted: dump() throws on a string that is not valid UTF-8. A braced list
// whose elements are all pairs led by a string becomes an object, not an array.
Json fileJson(const ListedFile& file) {
  return {{"name", windows1251ToUtf8(file.name)}, {"size", file.size}};
}

Json namesJson(const std::vector<std::string>& names) {
  // Made an array from the start, so that a list without names prints as [] and not as null.
  Json list = Json::array();
  for (const std::string& name : names) list.push_back(windows1251ToUtf8(name));
  return list;
}

Json listingJson(const PackageListing& listing) {
  Json looseFiles = Json::array();
  for (const ListedFile& file : listing.looseFiles) looseFiles.push_back(fileJson(file));
  Json archives = Json::array();
  for (const ListedArchive& archive : listing.archives) {
    Json entries = Json::array();
    for (const ListedFile& entry : archive.entries) entries.push_back(fileJson(entry));
    archives.push_back({{"name", windows1251ToUtf8(archive.name)},
                        {"entries", std::move(entries)},
                        {"removals", namesJson(archive.removals)}});
  }
  return {{"version", listing.version},
          {"payload_size", listing.payloadSize},
          {"loose_files", std::move(looseFiles)},
          {"archives", std::move(archives)},
          {"deletions", namesJson(listing.deletions)},
          {"trailing_bytes", listing.trailingBytes}};
}

// Entries and removals are indented under the archive line they belong to; loose files and
// deletions stand at the margin.
void printListing(const PackageListing& listing, std::ostream& out) {
  out << "version " << listing.version << "\n";
  out << "payload " << listing.payloadSize << " bytes\n";
  for (const ListedFile& file : listing.looseFiles) {
    out << "file " << windows1251ToUtf8(file.name) << " (" << file.size << " bytes)\n";
  }
  for (const ListedArchive& archive : listing.archives) {
    out << "archive " << windows1251ToUtf8(archive.name) << "\n";
    for (const ListedFile& entry : archive.entries) {
      out << "  entry " << windows1251ToUtf8(entry.name) << " (" << entry.size << " bytes)\n";
    }
    for (const std::string& removal : archive.removals) {
      out << "  remove " << windows1251ToUtf8(removal) << "\n";
    }
  }
  for (const std::string& deletion : listing.deletions) {
    out << "delete " << windows1251ToUtf8(deletion) << "\n";
  }
  out << "trailing " << listing.trailingBytes << " bytes\n";
}

}  // namespace

void InfoCommand::define(CLI::App& command) {
  command.add_option("PACKAGE", package_, "The package file to inspect")->required();
  command.add_flag("--json", json_, "Print one JSON object instead of text");
}

int InfoCommand::run() const {
  const std::optional<MappedFile> file = mapFileOrReport(package_);
  // mapFileOrReport has already said why on standard error, so only the exit code is left to give.
  if (!file) return kExitUsage;
  try {
    const PackageListing listing = listPackage(file->bytes());
    if (json_) {
      std::cout << listingJson(listing).dump(2) << "\n";
    } else {
      printListing(listing, std::cout);
    }
    // The records are listed, and then what the installer would refuse of them is said.
    checkListedNames(listing);
    return kExitOk;
  } catch (const InstallFailure& failure) {
    // Also reached from checkListedNames, when the whole listing is already on standard output: a
    // caller must go by the exit code, not by whether there was output.
    reportPackageFailure(package_, failure);
    return kExitPackageFailed;
  }
}
