#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/patch_version.h"
#include "engine/payload_reader.h"
#include "engine/payload_stream.h"

// One archive record, read as its visitor pulls it: the archive's name, its new entries in
// record order, each with its content, then the names of the entries it removes.
class PayloadArchive {
 public:
  PayloadArchive(PayloadReader& reader, std::string name)
      : reader_(reader), name_(std::move(name)) {}

  const std::string& name() const { return name_; }

  // The next new entry's name, whose content content() then reads; nothing after the last.
  // Skips what was left unread of the entry before.
  std::optional<std::string> nextEntry();
  // The content of the entry that nextEntry gave last.
  ContentReader& content() { return *content_; }

  // The names of the entries that the record removes; reads (and skips) whatever is left of
  // the entry list first.
  const std::vector<std::string>& removals();

 private:
  PayloadReader& reader_;
  std::string name_;
  std::optional<ContentReader> content_;
  bool entriesEnded_ = false;
  std::optional<std::vector<std::string>> removals_;
};

// What walkPayload hands on, record by record, in payload order, as soon as each record's
// start is read. What a call throws ends the walk and passes through it.
class PayloadVisitor {
 public:
  virtual ~PayloadVisitor() = default;

  // The payload's first word, signed: the patch level that the package brings.
  virtual void version(PatchVersion level) = 0;
  // One record of the loose-file section; what the visitor leaves of `content` is skipped.
  virtual void looseFile(const std::string& name, ContentReader& content) = 0;
  // One record of the archive section; what the visitor leaves of it is skipped.
  virtual void archive(PayloadArchive& record) = 0;
  // The archive section has ended and the rest of the payload was read: the names of the
  // deletion section, and how many bytes follow its terminator. The whole payload was decoded,
  // so nothing of the package can fail any more.
  virtual void payloadEnded(const std::vector<std::string>& deletions,
                            std::uint32_t trailingBytes) = 0;
};

// Walks `stream`'s payload once, front to back, as the format note beside this file describes
// it. Throws InstallFailure (Unknown) where a record runs past the end of the payload, and the
// decoder's failure where decoding fails, after handing on every record before it.
void walkPayload(PayloadStream& stream, PayloadVisitor& visitor);
