/*
 * Serialises a payload to a sink while a small state machine checks the order of the calls. Record
 * calls first pass through expect(), then write a zero-terminated name and, for files, a 32-bit
 * size that content() pieces must use up. The end calls write a lone zero byte and move section_
 * on. All bytes leave through put(), which keeps the running total below 4 GiB.
 */
#include "authoring/payload_writer.h"

#include <limits>
#include <stdexcept>

#include "engine/little_endian.h"

namespace {

constexpr std::uint64_t kLargestPayload = std::numeric_limits<std::uint32_t>::max();

[[noreturn]] void tooLarge() {
  throw std::invalid_argument("the payload would be 4 GiB or larger");
}

}  // namespace

PayloadWriter::PayloadWriter(ByteSink& out, PatchVersion version) : out_(out) {
  std::uint8_t bytes[4];
  storeU32(bytes, static_cast<std::uint32_t>(version));
  put(bytes);
}

void PayloadWriter::looseFile(const std::string& name, std::uint64_t size) {
  expect(Section::LooseFiles);
  this->name(name);
  contentSize(size);
}

void PayloadWriter::endLooseFiles() {
  expect(Section::LooseFiles);
  terminator();
  section_ = Section::Archives;
}

void PayloadWriter::archive(const std::string& name) {
  expect(Section::Archives);
  this->name(name);
  section_ = Section::Entries;
}

void PayloadWriter::entry(const std::string& name, std::uint64_t size) {
  expect(Section::Entries);
  this->name(name);
  contentSize(size);
}

void PayloadWriter::endEntries() {
  expect(Section::Entries);
  terminator();
  section_ = Section::Removals;
}

void PayloadWriter::removal(const std::string& name) {
  expect(Section::Removals);
  this->name(name);
}

void PayloadWriter::endArchive() {
  expect(Section::Removals);
  terminator();
  // Back to Archives, not onward: another archive() or endArchives() may follow.
  section_ = Section::Archives;
}

void PayloadWriter::endArchives() {
  expect(Section::Archives);
  terminator();
  section_ = Section::Deletions;
}

void PayloadWriter::deletion(const std::string& name) {
  expect(Section::Deletions);
  this->name(name);
}

void PayloadWriter::finish() {
  expect(Section::Deletions);
  terminator();
  // No call expects Finished, so any further record or end call throws.
  section_ = Section::Finished;
}

void PayloadWriter::content(ByteView piece) {
  // Checked before anything is written, so a piece that is too long leaves the output and the
  // count as they were.
  if (piece.size() > contentLeft_) {
    throw std::logic_error("a content is longer than its announced size");
  }
  contentLeft_ -= piece.size();
  put(piece);
}

void PayloadWriter::expect(Section section) const {
  if (section_ != section) throw std::logic_error("a payload record out of the grammar's order");
  // A short content shows only here, at the next record or end call; a content of size 0 needs no
  // content() call.
  if (contentLeft_ != 0) throw std::logic_error("a content is shorter than its announced size");
}

// A record's name: the terminator is the only empty string the grammar allows.
void PayloadWriter::name(const std::string& name) {
  if (name.empty() || name.find('\0') != std::string::npos) {
    throw std::invalid_argument(
        "a name in the payload may be neither empty nor hold a zero byte: \"" + name + "\"");
  }
  // The extra byte is the zero that std::string keeps after its characters.
  put({reinterpret_cast<const std::uint8_t*>(name.data()), name.size() + 1});
}

void PayloadWriter::contentSize(std::uint64_t size) {
  // Counts the 4-byte size field too, and subtracts rather than adds so that a huge size cannot
  // wrap. With size_ at 10, the largest size accepted is 4294967281: 10 + 4 + 4294967281 =
  // 4294967295.
  if (size > kLargestPayload - size_ || kLargestPayload - size_ - size < 4) tooLarge();
  std::uint8_t bytes[4];
  storeU32(bytes, static_cast<std::uint32_t>(size));
  put(bytes);
  contentLeft_ = size;
}

void PayloadWriter::terminator() {
  const std::uint8_t zero = 0;
  put({&zero, 1});
}

void PayloadWriter::put(ByteView bytes) {
  // size_ never exceeds kLargestPayload, so the subtraction cannot wrap.
  if (bytes.size() > kLargestPayload - size_) tooLarge();
  out_.write(bytes);
  size_ += bytes.size();
}

std::vector<std::uint8_t> writePayload(const PayloadContent& content) {
  VectorSink sink;
  PayloadWriter out(sink, content.version);
  for (const FileRecord& file : content.looseFiles) {
    out.looseFile(file.name, file.content.size());
    out.content(file.content);
  }
  out.endLooseFiles();
  for (const ArchiveRecord& archive : content.archives) {
    out.archive(archive.name);
    for (const FileRecord& entry : archive.entries) {
      out.entry(entry.name, entry.content.size());
      out.content(entry.content);
    }
    out.endEntries();
    for (const std::string& removal : archive.removals) out.removal(removal);
    out.endArchive();
  }
  out.endArchives();
  for (const std::string& deletion : content.deletions) out.deletion(deletion);
  out.finish();
  return sink.take();
}
