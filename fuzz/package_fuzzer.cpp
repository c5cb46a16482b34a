// The package container and the payload grammar: the input is a container (header and LZMA
// stream) that gets its SHA-1 trailer here, so that every input reaches the header checks and
// the decoder; the payload that comes out is walked whole, as the installer walks it. The input
// as it stands is tried too, which exercises the trailer check.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "authoring/package_writer.h"
#include "engine/install_failure.h"
#include "engine/little_endian.h"
#include "engine/package_container.h"
#include "engine/package_format.h"
#include "engine/payload_stream.h"
#include "engine/payload_walk.h"

namespace {

// A few stream bytes can declare and fill a large payload. Larger declarations only make slow
// runs through the same code, so they are left out.
constexpr std::uint64_t kLargestPayload = 1u << 20;
// The least window, small: where a header declares a small dictionary, the decoder wraps
// around the window and waits for the reader.
constexpr std::size_t kWindow = 4096;

// Reads every record's name and content, as the run would.
class Reader final : public PayloadVisitor {
 public:
  void version(std::int32_t) override {}
  void looseFile(const std::string& name, ContentReader& content) override { touch(name, content); }
  void archive(PayloadArchive& record) override {
    while (const std::optional<std::string> entry = record.nextEntry()) {
      touch(*entry, record.content());
    }
    for (const std::string& removal : record.removals()) sum_ += removal.size();
  }
  void payloadEnded(const std::vector<std::string>& deletions,
                    std::uint32_t trailingBytes) override {
    for (const std::string& name : deletions) sum_ += name.size();
    sum_ += trailingBytes;
  }

 private:
  // Reads every byte of the content, so that a piece past the window shows.
  void touch(const std::string& name, ContentReader& content) {
    sum_ += name.size();
    for (ByteView piece = content.next(); !piece.empty(); piece = content.next()) {
      for (const std::uint8_t byte : piece) sum_ += byte;
    }
  }

  std::size_t sum_ = 0;
};

void unpackAndWalk(ByteView package) {
  try {
    PayloadStream payload(openContainer(package), {.windowFloor = kWindow, .ownThread = false});
    Reader reader;
    walkPayload(payload, reader);
  } catch (const InstallFailure&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView container(data, size);
  if (container.size() >= kHeaderSize && loadU32(data + kUnpackedSizeOffset + 4) == 0 &&
      loadU32(data + kUnpackedSizeOffset) > kLargestPayload) {
    return -1;
  }
  unpackAndWalk(container);
  unpackAndWalk(sealPackage({container.begin(), container.end()}));
  return 0;
}
