/*
 * Reads the payload's sections in their fixed order: version, loose files, archives, deletions,
 * then any trailing bytes. An empty name closes each list. All records draw on one forward-only
 * reader, so what a visitor leaves unread is skipped before the next name is read.
 */
#include "engine/payload_walk.h"

namespace {

// Reads a list's names up to its terminator, handing each to `take`.
template <typename Take>
void forEachName(PayloadReader& reader, Take take) {
  for (std::string name = reader.readString(); !name.empty(); name = reader.readString()) {
    take(std::move(name));
  }
}

}  // namespace

std::optional<std::string> PayloadArchive::nextEntry() {
  // Needed even when the visitor read everything: the last piece handed out is consumed only here.
  if (content_) content_->skip();
  content_.reset();
  if (entriesEnded_) return std::nullopt;
  std::string name = reader_.readString();
  if (name.empty()) {
    entriesEnded_ = true;
    return std::nullopt;
  }
  content_.emplace(reader_, reader_.readU32());
  return name;
}

const std::vector<std::string>& PayloadArchive::removals() {
  // The stream gives these names once, so they are kept for walkPayload's own call after the
  // visitor's.
  if (!removals_) {
    while (nextEntry()) {
    }
    std::vector<std::string> names;
    forEachName(reader_, [&](std::string name) { names.push_back(std::move(name)); });
    removals_ = std::move(names);
  }
  return *removals_;
}

void walkPayload(PayloadStream& stream, PayloadVisitor& visitor) {
  PayloadReader reader(stream);
  visitor.version(static_cast<PatchVersion>(reader.readU32()));
  forEachName(reader, [&](std::string name) {
    ContentReader content(reader, reader.readU32());
    visitor.looseFile(name, content);
    content.skip();
  });
  forEachName(reader, [&](std::string name) {
    PayloadArchive record(reader, std::move(name));
    visitor.archive(record);
    // Called only to move the reader past unread entries and removals, to the next archive's name.
    record.removals();
  });
  std::vector<std::string> deletions;
  forEachName(reader, [&](std::string name) { deletions.push_back(std::move(name)); });
  const std::uint32_t trailingBytes = reader.skipRest();
  visitor.payloadEnded(deletions, trailingBytes);
}
