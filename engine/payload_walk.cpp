#include "engine/payload_walk.h"

#include "engine/payload_reader.h"

namespace {

// Reads a list's names up to its terminator, handing each to `take`.
template <typename Take>
void forEachName(PayloadReader& reader, Take take) {
  for (std::string name = reader.readString(); !name.empty(); name = reader.readString()) {
    take(std::move(name));
  }
}

PayloadFile readFile(PayloadReader& reader, std::string name) {
  const std::uint32_t size = reader.readU32();
  return {std::move(name), reader.readBlob(size)};
}

}  // namespace

void walkPayload(const PatchPackage& package, PayloadVisitor& visitor) {
  PayloadReader reader(package);
  visitor.version(static_cast<std::int32_t>(reader.readU32()));
  forEachName(reader,
              [&](std::string name) { visitor.looseFile(readFile(reader, std::move(name))); });
  forEachName(reader, [&](std::string name) {
    PayloadArchive record;
    record.name = std::move(name);
    forEachName(reader, [&](std::string entry) {
      record.entries.push_back(readFile(reader, std::move(entry)));
    });
    forEachName(reader,
                [&](std::string removal) { record.removals.push_back(std::move(removal)); });
    visitor.archive(record);
  });
  visitor.archivesEnded();
  forEachName(reader, [&](std::string name) { visitor.deletion(name); });
  visitor.ended(package.size - reader.position());
}
