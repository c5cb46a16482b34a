#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/byte_view.h"
#include "engine/patch_package.h"

// A named content of the payload: a loose file, or a new entry of an archive. The content is a
// view into the package.
struct PayloadFile {
  std::string name;  // as the payload stores it, unconverted
  ByteView content;
};

// One archive record: the archive's name, its new entries in record order, and the names of
// the entries it removes.
struct PayloadArchive {
  std::string name;
  std::vector<PayloadFile> entries;
  std::vector<std::string> removals;
};

// What walkPayload hands on, record by record, in payload order. What a call throws ends the
// walk and passes through it.
class PayloadVisitor {
 public:
  virtual ~PayloadVisitor() = default;

  // The payload's first word, signed: the patch level that the package brings.
  virtual void version(std::int32_t level) = 0;
  // One record of the loose-file section.
  virtual void looseFile(const PayloadFile& file) = 0;
  // One record of the archive section, read whole.
  virtual void archive(const PayloadArchive& record) = 0;
  // The archive section has ended; the deletion section comes next.
  virtual void archivesEnded() = 0;
  // One name of the deletion section.
  virtual void deletion(const std::string& name) = 0;
  // The deletion section's terminator was read; `trailingBytes` bytes are left after it.
  virtual void ended(std::uint32_t trailingBytes) = 0;
};

// Walks `package`'s payload once, front to back, as the format note beside this file describes
// it, handing each record to `visitor` as soon as it is read. Throws InstallFailure (Unknown)
// where a record runs past the end of the payload, after handing on every record before it.
void walkPayload(const PatchPackage& package, PayloadVisitor& visitor);
