#include "tools/package_listing.h"

#include "engine/payload_reader.h"

PackageListing listPackage(const PatchPackage& package) {
  PayloadReader reader(package);
  PackageListing listing;
  listing.payloadSize = package.size;
  listing.version = static_cast<std::int32_t>(reader.readU32());
  const auto readFile = [&reader](std::string name) {
    const std::uint32_t size = reader.readU32();
    reader.readBlob(size);
    return ListedFile{std::move(name), size};
  };
  for (std::string name = reader.readString(); !name.empty(); name = reader.readString()) {
    listing.looseFiles.push_back(readFile(std::move(name)));
  }
  for (std::string name = reader.readString(); !name.empty(); name = reader.readString()) {
    ListedArchive& archive = listing.archives.emplace_back();
    archive.name = std::move(name);
    for (std::string entry = reader.readString(); !entry.empty(); entry = reader.readString()) {
      archive.entries.push_back(readFile(std::move(entry)));
    }
    for (std::string removal = reader.readString(); !removal.empty();
         removal = reader.readString()) {
      archive.removals.push_back(std::move(removal));
    }
  }
  for (std::string name = reader.readString(); !name.empty(); name = reader.readString()) {
    listing.deletions.push_back(std::move(name));
  }
  listing.trailingBytes = package.size - reader.position();
  return listing;
}
