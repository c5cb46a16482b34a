#include "authoring/payload_writer.h"

#include <limits>
#include <stdexcept>

#include "engine/little_endian.h"

namespace {

class PayloadBuilder {
 public:
  void u32(std::uint32_t value) {
    std::uint8_t bytes[4];
    storeU32(bytes, value);
    bytes_.insert(bytes_.end(), bytes, bytes + 4);
  }

  // A record's name: the terminator is the only empty string the grammar allows.
  void name(const std::string& name) {
    if (name.empty() || name.find('\0') != std::string::npos) {
      throw std::invalid_argument(
          "a name in the payload may be neither empty nor hold a zero "
          "byte: \"" +
          name + "\"");
    }
    bytes_.insert(bytes_.end(), name.begin(), name.end());
    bytes_.push_back(0);
  }

  void blob(const FileRecord& record) {
    if (record.content.size() > std::numeric_limits<std::uint32_t>::max()) tooLarge();
    u32(static_cast<std::uint32_t>(record.content.size()));
    bytes_.insert(bytes_.end(), record.content.begin(), record.content.end());
  }

  void terminator() { bytes_.push_back(0); }

  std::vector<std::uint8_t> take() {
    if (bytes_.size() > std::numeric_limits<std::uint32_t>::max()) tooLarge();
    return std::move(bytes_);
  }

 private:
  [[noreturn]] static void tooLarge() {
    throw std::invalid_argument("the payload would be 4 GiB or larger");
  }

  std::vector<std::uint8_t> bytes_;
};

}  // namespace

std::vector<std::uint8_t> writePayload(const PayloadContent& content) {
  PayloadBuilder out;
  out.u32(content.version);
  for (const FileRecord& file : content.looseFiles) {
    out.name(file.name);
    out.blob(file);
  }
  out.terminator();
  for (const ArchiveRecord& archive : content.archives) {
    out.name(archive.name);
    for (const FileRecord& entry : archive.entries) {
      out.name(entry.name);
      out.blob(entry);
    }
    out.terminator();
    for (const std::string& removal : archive.removals) out.name(removal);
    out.terminator();
  }
  out.terminator();
  for (const std::string& deletion : content.deletions) out.name(deletion);
  out.terminator();
  return out.take();
}
