#include "engine/payload_stream.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <functional>
#include <vector>

#include "authoring/package_writer.h"
#include "engine/install_failure.h"
#include "engine/little_endian.h"
#include "engine/package_container.h"
#include "engine/package_format.h"
#include "tests/support/test_support.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

enum class Outcome { Unpacked, Unknown, FileDamaged, DecompressError, OtherFailure };

Outcome outcomeOf(const Bytes& package, PayloadStreamOptions options = {}) {
  try {
    decodedPayload(package, options);
    return Outcome::Unpacked;
  } catch (const InstallFailure& failure) {
    if (failure.kind() == FailureKind::Unknown) return Outcome::Unknown;
    if (failure.kind() != FailureKind::Message) return Outcome::OtherFailure;
    if (failure.messageId() == MSG_FILE_DAMAGED) return Outcome::FileDamaged;
    return failure.messageId() ? Outcome::OtherFailure : Outcome::DecompressError;
  }
}

Bytes unpacked(const Bytes& package) { return decodedPayload(package); }

// What a check of the container says: nothing when it passes, else the failure's operation.
std::string containerVerdict(const std::function<void()>& check) {
  try {
    check();
    return {};
  } catch (const InstallFailure& failure) {
    return failure.detail().operation;
  }
}

// The verdict of ContainerCheck on `package` handed in pieces of `piece` bytes.
std::string checkedInPieces(const Bytes& package, std::size_t piece) {
  return containerVerdict([&] {
    ContainerCheck check(package.size());
    for (std::size_t at = 0; at < package.size(); at += piece) {
      check.update(ByteView(package).subspan(at, std::min(piece, package.size() - at)));
    }
    check.finish();
  });
}

// 40 KiB of noise twice over: the second copy can only be coded as matches 40 KiB back.
Bytes samplePayload() {
  constexpr std::size_t kHalf = 40 * 1024;
  Bytes payload(2 * kHalf);
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < kHalf; ++i) {
    state = state * 1103515245u + 12345u;
    payload[i] = payload[kHalf + i] = static_cast<std::uint8_t>(state >> 24);
  }
  return payload;
}

// Machine-code-like bytes: relative calls and jumps among filler, which the x86 filter turns
// into absolute addresses.
Bytes codeLikePayload() {
  Bytes payload;
  for (std::uint32_t i = 0; i < 4096; ++i) {
    payload.push_back(i % 2 ? 0xE8 : 0xE9);
    const std::uint32_t target = 0x1000 - (i * 37) % 0x800;
    for (int shift = 0; shift < 32; shift += 8)
      payload.push_back(static_cast<std::uint8_t>(target >> shift));
    payload.insert(payload.end(), {0x55, 0x8B, 0xEC, 0x90});
  }
  return payload;
}

// The package with its container changed by `edit` and a fresh, matching trailer.
Bytes resealed(const Bytes& package, const std::function<void(Bytes&)>& edit) {
  Bytes container(package.begin(), package.end() - kDigestSize);
  edit(container);
  return sealPackage(std::move(container));
}

void setUnpackedSize(Bytes& container, std::uint32_t low, std::uint32_t high) {
  storeU32(container.data() + kUnpackedSizeOffset, low);
  storeU32(container.data() + kUnpackedSizeOffset + 4, high);
}

TEST(PayloadStream, UnpacksWhatTheWriterPacked) {
  const Bytes payload = samplePayload();
  const Bytes code = codeLikePayload();
  struct Case {
    const char* name;
    const Bytes* payload;
    PackageOptions options;
  };
  const Case cases[] = {
      {"no end marker", &payload, {.dictionarySize = 1u << 20}},
      {"end marker", &payload, {.dictionarySize = 1u << 20, .endMarker = true}},
      {"x86 filter", &code, {.dictionarySize = 1u << 20, .x86Filter = true}},
      {"x86 filter and end marker",
       &code,
       {.dictionarySize = 1u << 20, .x86Filter = true, .endMarker = true}},
      {"dictionary smaller than the payload", &payload, {.dictionarySize = 4096}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes package = writePackage(*c.payload, c.options);
    EXPECT_EQ(package[kFilterFlagOffset], c.options.x86Filter ? kFilterX86 : kFilterNone);
    EXPECT_EQ(unpacked(package), *c.payload);
    EXPECT_EQ(writePackage(*c.payload, c.options), package) << "packing is deterministic";
  }
}

TEST(PayloadStream, X86FilterIsUndoneAfterDecoding) {
  const Bytes code = codeLikePayload();
  const Bytes filtered = writePackage(code, {.dictionarySize = 1u << 20, .x86Filter = true});
  const Bytes plain = writePackage(code, {.dictionarySize = 1u << 20});
  // The same stream under the other flag decodes to other bytes: the filter really ran.
  const Bytes flagCleared =
      resealed(filtered, [](Bytes& c) { c[kFilterFlagOffset] = kFilterNone; });
  EXPECT_NE(unpacked(flagCleared), code);
  const Bytes flagSet = resealed(plain, [](Bytes& c) { c[kFilterFlagOffset] = kFilterX86; });
  EXPECT_NE(unpacked(flagSet), code);
}

TEST(PayloadStream, ContainerFailuresFollowTheOrderOfChecks) {
  const Bytes good = writePackage(samplePayload(), {.dictionarySize = 1u << 20});
  const Bytes withMarker =
      writePackage(samplePayload(), {.dictionarySize = 1u << 20, .endMarker = true});
  const Bytes emptySha1 = sealPackage({});
  Bytes shortContainerBadDigest = sealPackage(Bytes(13, 0));
  shortContainerBadDigest.back() ^= 1;
  const auto flipped = [&good](std::size_t at) {
    Bytes damaged = good;
    damaged[at] ^= 0x40;
    return damaged;
  };

  struct Case {
    const char* name;
    Bytes package;
    Outcome expected;
  };
  const Case cases[] = {
      {"empty", {}, Outcome::Unknown},
      {"one byte", {0}, Outcome::Unknown},
      {"20 bytes that are the SHA-1 of nothing", emptySha1, Outcome::Unknown},
      {"1-byte container, right digest", sealPackage({0}), Outcome::Unknown},
      {"13-byte container, right digest", sealPackage(Bytes(13, 0)), Outcome::Unknown},
      {"13-byte container, wrong digest", shortContainerBadDigest, Outcome::FileDamaged},
      {"filter flag damaged", flipped(kFilterFlagOffset), Outcome::FileDamaged},
      {"size damaged", flipped(kUnpackedSizeOffset + 7), Outcome::FileDamaged},
      {"stream damaged", flipped(kStreamOffset + 100), Outcome::FileDamaged},
      {"last container byte damaged", flipped(good.size() - kDigestSize - 1), Outcome::FileDamaged},
      {"trailer damaged", flipped(good.size() - 1), Outcome::FileDamaged},
      {"size FF..FF", resealed(good, [](Bytes& c) { setUnpackedSize(c, 0xFFFFFFFF, 0xFFFFFFFF); }),
       Outcome::Unknown},
      {"size 2^32", resealed(good, [](Bytes& c) { setUnpackedSize(c, 0, 1); }), Outcome::Unknown},
      {"size past 32 bits and filter flag 2",
       resealed(good,
                [](Bytes& c) {
                  setUnpackedSize(c, 100, 0x80000000);
                  c[0] = 2;
                }),
       Outcome::Unknown},
      {"filter flag 2", resealed(good, [](Bytes& c) { c[kFilterFlagOffset] = 2; }),
       Outcome::DecompressError},
      {"filter flag 255", resealed(good, [](Bytes& c) { c[kFilterFlagOffset] = 255; }),
       Outcome::DecompressError},
      {"property byte 225", resealed(good, [](Bytes& c) { c[kLzmaPropertiesOffset] = 225; }),
       Outcome::DecompressError},
      {"property byte 255", resealed(good, [](Bytes& c) { c[kLzmaPropertiesOffset] = 255; }),
       Outcome::DecompressError},
      {"stream cut in half", resealed(good, [](Bytes& c) { c.resize(c.size() / 2); }),
       Outcome::DecompressError},
      {"stream cut to its last byte", resealed(good, [](Bytes& c) { c.pop_back(); }),
       Outcome::DecompressError},
      {"no stream at all", resealed(good, [](Bytes& c) { c.resize(kHeaderSize); }),
       Outcome::DecompressError},
      {"4-byte stream, size 0",
       resealed(good,
                [](Bytes& c) {
                  c.resize(kHeaderSize + 4);
                  setUnpackedSize(c, 0, 0);
                }),
       Outcome::DecompressError},
      {"5-byte stream, size 0",
       resealed(good,
                [](Bytes& c) {
                  c.resize(kHeaderSize + 5);
                  setUnpackedSize(c, 0, 0);
                }),
       Outcome::Unpacked},
      {"end marker before the declared size",
       resealed(withMarker, [](Bytes& c) { setUnpackedSize(c, 80 * 1024 + 1, 0); }),
       Outcome::DecompressError},
      {"input runs out before the declared size",
       resealed(good, [](Bytes& c) { setUnpackedSize(c, 80 * 1024 + 1, 0); }),
       Outcome::DecompressError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcomeOf(c.package), c.expected);
    // Read a piece at a time and never whole, it meets the same checks in the same order.
    const std::string whole = containerVerdict([&] { openContainer(c.package); });
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
      EXPECT_EQ(checkedInPieces(c.package, piece), whole) << "pieces of " << piece;
    }
  }
}

TEST(PayloadStream, DecodingStopsAtTheDeclaredSize) {
  const Bytes payload = samplePayload();
  for (const bool endMarker : {false, true}) {
    const Bytes package =
        writePackage(payload, {.dictionarySize = 1u << 20, .endMarker = endMarker});
    const Bytes shorter = resealed(package, [](Bytes& c) { setUnpackedSize(c, 1000, 0); });
    EXPECT_EQ(unpacked(shorter), Bytes(payload.begin(), payload.begin() + 1000));
    const Bytes trailingJunk = resealed(package, [](Bytes& c) { c.insert(c.end(), 64, 0xA5); });
    EXPECT_EQ(unpacked(trailingJunk), payload);
  }
}

// A payload no larger than the least window is held whole: its matches may reach back to its
// first byte, whatever dictionary its header declares.
TEST(PayloadStream, WithinTheLeastWindowTheDeclaredDictionaryIsNotConsulted) {
  const Bytes payload = samplePayload();
  const Bytes package = writePackage(payload, {.dictionarySize = 1u << 20});
  for (const std::uint32_t dictionary : {0u, 1u, 4096u, 40000u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    SCOPED_TRACE(dictionary);
    const Bytes edited = resealed(package, [dictionary](Bytes& c) {
      storeU32(c.data() + kDictionarySizeOffset, dictionary);
    });
    EXPECT_EQ(unpacked(edited), payload);
  }
}

// Beyond the least window, the declared dictionary is the window: the decoder wraps around it,
// and a match that reaches further back is the decoder failure, never wrong bytes.
TEST(PayloadStream, MatchesReachAcrossTheWholeWindowAndNoFurther) {
  const Bytes payload = samplePayload();  // its second half is matches 40 KiB back
  const Bytes package = writePackage(payload, {.dictionarySize = 1u << 20});
  for (const bool ownThread : {false, true}) {
    SCOPED_TRACE(ownThread ? "own thread" : "reader's thread");
    const PayloadStreamOptions options{.windowFloor = 4096, .ownThread = ownThread};
    for (const std::uint32_t dictionary : {64u << 10, 32u << 10}) {
      SCOPED_TRACE(dictionary);
      const Bytes declared = resealed(package, [dictionary](Bytes& c) {
        storeU32(c.data() + kDictionarySizeOffset, dictionary);
      });
      if (dictionary >= 40u << 10) {
        EXPECT_EQ(decodedPayload(declared, options), payload);
      } else {
        EXPECT_EQ(outcomeOf(declared, options), Outcome::DecompressError);
      }
    }
  }
}

// The decoder runs at most one window ahead of the reader, however slowly that reads, and the
// bytes come right whatever the pieces; the x86 filter is undone across every cut.
TEST(PayloadStream, DecoderStaysWithinOneWindowOfTheReader) {
  Bytes code;
  for (std::size_t copy = 0; code.size() < (3u << 20); ++copy) {
    Bytes more = codeLikePayload();
    more[copy % more.size()] ^= static_cast<std::uint8_t>(copy);
    code.insert(code.end(), more.begin(), more.end());
  }
  const Bytes package = writePackage(code, {.dictionarySize = 64u << 10, .x86Filter = true});
  for (const bool ownThread : {false, true}) {
    for (const std::size_t floor : {std::size_t{4096}, std::size_t{32} << 20}) {
      SCOPED_TRACE(std::string(ownThread ? "own thread" : "reader's thread") + ", least window " +
                   std::to_string(floor));
      PayloadStream stream(openContainer(package), {.windowFloor = floor, .ownThread = ownThread});
      EXPECT_EQ(stream.window(), floor == 4096 ? std::size_t{64} << 10 : code.size());
      Bytes read;
      bool withinWindow = true;
      for (ByteView piece = stream.peek(); !piece.empty(); piece = stream.peek()) {
        // Bites of an odd size, so that they fall across the filter's pieces.
        const std::size_t bite = std::min<std::size_t>(piece.size(), 4093);
        read.insert(read.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(bite));
        stream.consume(bite);
        // The filter holds at most one piece of its own between the window and the reader.
        withinWindow =
            withinWindow && stream.decoded() <= stream.position() + stream.window() + (1u << 20);
      }
      EXPECT_TRUE(withinWindow);
      EXPECT_EQ(stream.position(), code.size());
      EXPECT_TRUE(read == code);
    }
  }
}

// Not under AddressSanitizer, whose shadow memory needs more address space than the cap and
// whose allocator ends the program where new would throw.
#if !defined(_WIN32) && !defined(PATCHER_SANITIZE)
// With the address space capped, a window of 3 GiB cannot exist: the run stops before decoding
// (which would report the decoder failure instead).
TEST(PayloadStream, WindowThatCannotBeAllocatedFailsAsUnknown) {
  const Bytes package = resealed(writePackage(samplePayload()), [](Bytes& c) {
    setUnpackedSize(c, 3u << 30, 0);
    storeU32(c.data() + kDictionarySizeOffset, 3u << 30);
  });
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
  rlimit capped = saved;
  capped.rlim_cur = rlim_t{1} << 31;
  ASSERT_EQ(setrlimit(RLIMIT_AS, &capped), 0);
  const Outcome outcome = outcomeOf(package);
  ASSERT_EQ(setrlimit(RLIMIT_AS, &saved), 0);
  EXPECT_EQ(outcome, Outcome::Unknown);
}
#endif

TEST(PayloadStream, EmptyPayloadUnpacksToNothing) {
  EXPECT_TRUE(unpacked(writePackage({})).empty());
}

}  // namespace
