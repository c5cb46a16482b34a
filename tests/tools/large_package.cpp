// large_package OUT SIZE [VERSION]: writes to OUT a package of at most SIZE bytes, and close
// to it, whose payload brings VERSION (by default 2) and one loose file, "large.bin", of
// seeded pseudo-random bytes; prints the loose file's size and SHA-1. Its LZMA stream codes
// every byte as a literal (lc 0, lp 0, pb 0, no end marker), which a range coder writes at the
// disk's speed: the packages that the tests need at the installer's limits are large by nature
// and incompressible, and an encoder that looks for matches takes many minutes for them.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "engine/little_endian.h"
#include "engine/package_format.h"
#include "engine/sha1.h"

namespace {

constexpr char kName[] = "large.bin";
constexpr std::uint32_t kDictionary = 1u << 20;
// How much of the loose file shows the stream's ratio to its bytes (a little over one, for the
// match flags and the literal coder's adapting to bits that have no pattern).
constexpr double kSample = 64 << 20;
// How far under SIZE the package is meant to come out: the ratio varies a little with the size.
constexpr double kMargin = 1.001;
constexpr std::uint64_t kSmallest = 1u << 20;
constexpr std::uint64_t kLargest = std::uint64_t{1} << 32;

// The package's file: every byte goes to the SHA-1 of the container, and the trailer at the end.
// Without a path, it only counts the bytes.
class PackageFile {
 public:
  explicit PackageFile(const char* path = nullptr) {
    if (path != nullptr) out_.open(path, std::ios::binary | std::ios::trunc);
  }

  void put(std::uint8_t byte) {
    ++size_;
    if (!out_.is_open()) return;
    buffer_.push_back(byte);
    if (buffer_.size() == kBuffer) flush();
  }
  void put(const std::uint8_t* bytes, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) put(bytes[i]);
  }

  // The container's size so far.
  std::uint64_t size() const { return size_; }

  // Writes the trailer; false when the file could not be written.
  bool finish() {
    flush();
    const Sha1Digest digest = sha1_.digest();
    out_.write(reinterpret_cast<const char*>(digest.data()), digest.size());
    out_.close();
    return !out_.fail();
  }

 private:
  static constexpr std::size_t kBuffer = 1u << 20;

  void flush() {
    sha1_.update(buffer_);
    out_.write(reinterpret_cast<const char*>(buffer_.data()),
               static_cast<std::streamsize>(buffer_.size()));
    buffer_.clear();
  }

  std::ofstream out_;
  std::uint64_t size_ = 0;
  Sha1 sha1_;
  std::vector<std::uint8_t> buffer_;
};

// LZMA's range encoder, for literals after literals (state 0) and nothing else.
class LiteralEncoder {
 public:
  explicit LiteralEncoder(PackageFile& out) : out_(out) { literal_.fill(kHalf); }

  void literal(std::uint8_t byte) {
    bit(isMatch_, 0);
    unsigned symbol = 1;
    for (int i = 7; i >= 0; --i) {
      const unsigned b = (byte >> i) & 1u;
      bit(literal_[symbol], b);
      symbol = symbol << 1 | b;
    }
  }

  void flush() {
    for (int i = 0; i < 5; ++i) shiftLow();
  }

 private:
  static constexpr std::uint16_t kHalf = 1024;

  void bit(std::uint16_t& probability, unsigned value) {
    const std::uint32_t bound = (range_ >> 11) * probability;
    if (value == 0) {
      range_ = bound;
      probability = static_cast<std::uint16_t>(probability + ((2048 - probability) >> 5));
    } else {
      low_ += bound;
      range_ -= bound;
      probability = static_cast<std::uint16_t>(probability - (probability >> 5));
    }
    while (range_ < (1u << 24)) {
      range_ <<= 8;
      shiftLow();
    }
  }

  void shiftLow() {
    if (low_ < 0xFF000000u || low_ >= (std::uint64_t{1} << 32)) {
      const auto carry = static_cast<std::uint8_t>(low_ >> 32);
      std::uint8_t pending = cache_;
      do {
        out_.put(static_cast<std::uint8_t>(pending + carry));
        pending = 0xFF;
      } while (--cacheSize_ != 0);
      cache_ = static_cast<std::uint8_t>(low_ >> 24);
    }
    ++cacheSize_;
    low_ = (low_ & 0x00FFFFFFu) << 8;
  }

  PackageFile& out_;
  std::uint64_t low_ = 0;
  std::uint32_t range_ = 0xFFFFFFFFu;
  std::uint8_t cache_ = 0;
  std::uint64_t cacheSize_ = 1;
  std::uint16_t isMatch_ = kHalf;
  std::array<std::uint16_t, 0x100> literal_{};
};

// splitmix64: the loose file's bytes, eight at a time.
std::uint64_t nextRandom(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15u);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

// Writes the container of a package whose loose file has `fileSize` bytes to `out`; returns
// the SHA-1 of the loose file's bytes.
Sha1Digest writeContainer(PackageFile& out, std::uint32_t version, std::uint32_t fileSize) {
  // The payload: the version, one loose file, and the ends of the three lists.
  std::array<std::uint8_t, 4 + sizeof kName + 4> before{};
  storeU32(before.data(), version);
  std::copy_n(kName, sizeof kName, before.begin() + 4);
  storeU32(before.data() + 4 + sizeof kName, fileSize);
  const std::array<std::uint8_t, 3> after{};
  const std::uint64_t payloadSize = before.size() + fileSize + after.size();

  std::array<std::uint8_t, kHeaderSize> header{};
  header[kFilterFlagOffset] = kFilterNone;
  header[kLzmaPropertiesOffset] = 0;  // lc 0, lp 0, pb 0
  storeU32(header.data() + kDictionarySizeOffset, kDictionary);
  storeU32(header.data() + kUnpackedSizeOffset, static_cast<std::uint32_t>(payloadSize));
  out.put(header.data(), header.size());

  LiteralEncoder encoder(out);
  for (const std::uint8_t byte : before) encoder.literal(byte);
  Sha1 content;
  std::uint64_t state = 1;
  std::array<std::uint8_t, 1u << 16> piece{};
  for (std::uint32_t left = fileSize; left != 0;) {
    const std::uint32_t count = std::min<std::uint32_t>(left, piece.size());
    for (std::uint32_t i = 0; i < count; i += 8) storeU64(piece.data() + i, nextRandom(state));
    content.update(ByteView(piece).first(count));
    for (std::uint32_t i = 0; i < count; ++i) encoder.literal(piece[i]);
    left -= count;
  }
  for (const std::uint8_t byte : after) encoder.literal(byte);
  encoder.flush();
  return content.digest();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fputs("usage: large_package OUT SIZE [VERSION]\n", stderr);
    return 64;
  }
  const std::uint64_t limit = std::strtoull(argv[2], nullptr, 10);
  const auto version =
      static_cast<std::uint32_t>(argc == 4 ? std::strtoul(argv[3], nullptr, 10) : 2);
  if (limit < kSmallest || limit > kLargest) {
    std::fputs("large_package: SIZE lies outside 1 MiB to 4 GiB\n", stderr);
    return 64;
  }

  // The stream's size follows from the bytes that the coder is given, but not exactly: the
  // stream of the first MiBs of the same bytes gives the ratio by which the file that is
  // written comes close to SIZE, a little under it.
  const double room = static_cast<double>(limit - kDigestSize);
  const auto sample = static_cast<std::uint32_t>(std::min<double>(room, kSample));
  PackageFile guess;
  writeContainer(guess, version, sample);
  const double growth = static_cast<double>(guess.size()) / sample;
  const auto fileSize = static_cast<std::uint32_t>(room / growth / kMargin);

  PackageFile out(argv[1]);
  const Sha1Digest digest = writeContainer(out, version, fileSize);
  if (!out.finish()) {
    std::fprintf(stderr, "large_package: %s cannot be written\n", argv[1]);
    return 1;
  }
  if (out.size() + kDigestSize > limit) {
    std::fputs("large_package: the package came out larger than SIZE\n", stderr);
    return 1;
  }

  std::string hex;
  for (const std::uint8_t byte : digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  std::printf("%u %s\n", fileSize, hex.c_str());
  return 0;
}
