#include "authoring/package_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "tests/support/test_support.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Hands out its bytes in pieces of sizes that run through 1 to 7 bytes and a few odd larger
// ones; with `extra`, goes on that many bytes past them.
class PiecemealSource final : public ByteSource {
 public:
  PiecemealSource(const Bytes& bytes, std::size_t extra = 0) : bytes_(bytes) {
    bytes_.resize(bytes.size() + extra, 0x5A);
  }

  std::size_t read(std::span<std::uint8_t> buffer) override {
    static constexpr std::size_t kSizes[] = {1, 7, 4093, 3, 65537, 2, 300001};
    const std::size_t count =
        std::min({buffer.size(), bytes_.size() - at_, kSizes[calls_++ % std::size(kSizes)]});
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at_), count, buffer.begin());
    at_ += count;
    return count;
  }

 private:
  Bytes bytes_;
  std::size_t at_ = 0;
  std::size_t calls_ = 0;
};

class FailingSink final : public ByteSink {
 public:
  void write(ByteView) override { throw std::runtime_error("disk full"); }
};

// Machine-code-like bytes over several of the filter's pieces.
Bytes codeLike() {
  Bytes code;
  for (std::uint32_t i = 0; code.size() < (3u << 20) + 5; ++i) {
    code.push_back(i % 3 ? 0xE8 : 0xE9);
    const std::uint32_t target = 0x4000 - (i * 41) % 0x2000;
    for (int shift = 0; shift < 32; shift += 8) {
      code.push_back(static_cast<std::uint8_t>(target >> shift));
    }
    code.insert(code.end(), {0x55, 0x8B, 0xEC});
  }
  return code;
}

// A payload read from a source in any pieces packs to the same bytes as one held whole, with
// and without the x86 filter.
TEST(PackageWriter, PacksTheSameWhateverThePieces) {
  const Bytes code = codeLike();
  for (const bool filter : {false, true}) {
    SCOPED_TRACE(filter ? "x86 filter" : "no filter");
    const PackageOptions options{.dictionarySize = 1u << 20, .x86Filter = filter};
    PiecemealSource source(code);
    VectorSink sink;
    writePackage(source, code.size(), sink, options);
    EXPECT_EQ(sink.take(), writePackage(code, options));
  }
}

TEST(PackageWriter, RefusesASourceThatIsNotThePayloadsSize) {
  const Bytes payload = bytesOf("a payload of some bytes");
  for (const std::size_t extra : {std::size_t{0}, std::size_t{1}}) {
    PiecemealSource source(payload, extra);
    VectorSink sink;
    const std::uint64_t declared = extra ? payload.size() : payload.size() + 1;
    EXPECT_THROW(writePackage(source, declared, sink), std::invalid_argument);
  }
  PiecemealSource source(payload);
  FailingSink full;
  EXPECT_THROW(writePackage(source, payload.size(), full), std::runtime_error);
}

}  // namespace
