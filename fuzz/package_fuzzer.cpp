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
#include "engine/package_format.h"
#include "engine/patch_package.h"
#include "engine/payload_walk.h"

namespace {

// The engine allocates the payload that the header declares before decoding (by design: one
// buffer of the exact size), and a few stream bytes can fill it. Larger declarations only make
// slow runs through the same code, so they are left out.
constexpr std::uint64_t kLargestPayload = 1u << 20;

// Reads every record's name and content, as the run would.
class Reader final : public PayloadVisitor {
 public:
  void version(std::int32_t) override {}
  void looseFile(const PayloadFile& file) override { touch(file); }
  void archive(const PayloadArchive& record) override {
    for (const PayloadFile& entry : record.entries) touch(entry);
    for (const std::string& removal : record.removals) sum_ += removal.size();
  }
  void archivesEnded() override {}
  void deletion(const std::string& name) override { sum_ += name.size(); }
  void ended(std::uint32_t trailingBytes) override { sum_ += trailingBytes; }

 private:
  // Reads the first and last bytes of the content, so that a view past the payload shows.
  void touch(const PayloadFile& file) {
    sum_ += file.name.size();
    if (!file.content.empty()) sum_ += file.content.front() + file.content.back();
  }

  std::size_t sum_ = 0;
};

void unpackAndWalk(ByteView package) {
  try {
    Reader reader;
    walkPayload(unpackPackage(package), reader);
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
