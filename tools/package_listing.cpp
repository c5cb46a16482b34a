#include "tools/package_listing.h"

#include "engine/payload_walk.h"

namespace {

// Notes each record's name and size.
class Lister final : public PayloadVisitor {
 public:
  explicit Lister(PackageListing& listing) : listing_(listing) {}

  void version(std::int32_t level) override { listing_.version = level; }
  void looseFile(const PayloadFile& file) override { listing_.looseFiles.push_back(listed(file)); }
  void archive(const PayloadArchive& record) override {
    ListedArchive& archive = listing_.archives.emplace_back();
    archive.name = record.name;
    for (const PayloadFile& entry : record.entries) archive.entries.push_back(listed(entry));
    archive.removals = record.removals;
  }
  void archivesEnded() override {}
  void deletion(const std::string& name) override { listing_.deletions.push_back(name); }
  void ended(std::uint32_t trailingBytes) override { listing_.trailingBytes = trailingBytes; }

 private:
  static ListedFile listed(const PayloadFile& file) {
    return {file.name, static_cast<std::uint32_t>(file.content.size())};
  }

  PackageListing& listing_;
};

}  // namespace

PackageListing listPackage(const PatchPackage& package) {
  PackageListing listing;
  listing.payloadSize = package.size;
  Lister lister(listing);
  walkPayload(package, lister);
  return listing;
}
