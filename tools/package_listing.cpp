/*
 * Opens a package's container and streams its payload once through a visitor that notes names and
 * sizes, without keeping any content. The visitor fills the caller's PackageListing through a
 * reference. Checking the names is a separate step that needs the finished listing and not the
 * package.
 */
#include "tools/package_listing.h"

#include "engine/name_case.h"
#include "engine/package_container.h"
#include "engine/package_names.h"
#include "engine/payload_stream.h"
#include "engine/payload_walk.h"

namespace {

// Notes each record's name and size.
class Lister final : public PayloadVisitor {
 public:
  explicit Lister(PackageListing& listing) : listing_(listing) {}

  void version(PatchVersion level) override { listing_.version = level; }
  void looseFile(const std::string& name, ContentReader& content) override {
    listing_.looseFiles.push_back({name, content.size()});
  }
  void archive(PayloadArchive& record) override {
    ListedArchive& archive = listing_.archives.emplace_back();
    archive.name = record.name();
    while (std::optional<std::string> entry = record.nextEntry()) {
      // The size is taken inside the loop, while the record's content is still that of the entry
      // just named.
      archive.entries.push_back({std::move(*entry), record.content().size()});
    }
    archive.removals = record.removals();
  }
  void payloadEnded(const std::vector<std::string>& deletions,
                    std::uint32_t trailingBytes) override {
    listing_.deletions = deletions;
    listing_.trailingBytes = trailingBytes;
  }

 private:
  PackageListing& listing_;
};

}  // namespace

PackageListing listPackage(ByteView package) {
  PayloadStream payload(openContainer(package));
  PackageListing listing;
  listing.payloadSize = payload.size();
  Lister lister(listing);
  walkPayload(payload, lister);
  return listing;
}

void checkListedNames(const PackageListing& listing) {
  static const NameCase windows1251;
  PackageNames names(windows1251);
  // What the package writes is admitted before what it deletes, so that a deletion naming a
  // written file is met when that name is already known.
  for (const ListedFile& file : listing.looseFiles) names.admitWritten(file.name);
  for (const ListedArchive& archive : listing.archives) names.admitWritten(archive.name);
  for (const std::string& name : listing.deletions) names.admitDeleted(name);
}
