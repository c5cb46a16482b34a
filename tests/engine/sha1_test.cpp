/*
 * Checks sha1() against known digests, comparing them as lowercase hex text.
 */
#include "engine/sha1.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string hex(const Sha1Digest& digest) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const std::uint8_t byte : digest) {
    // The high four bits come first, so the byte 0xda is written "da".
    out += kDigits[byte >> 4];
    out += kDigits[byte & 15];
  }
  return out;
}

ByteView viewOf(std::string_view text) {
  return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// The standard's own examples, and a million bytes to run the block function at length.
TEST(Sha1, MatchesTheStandardsVectors) {
  EXPECT_EQ(hex(sha1(viewOf(""))), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(hex(sha1(viewOf("abc"))), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // These 56 bytes leave no room in a 64-byte block for the padding byte and the 8-byte length, so
  // the padding spills into a second block.
  EXPECT_EQ(hex(sha1(viewOf("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"))),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  const std::vector<std::uint8_t> million(1000000, 'a');
  EXPECT_EQ(hex(sha1(million)), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

}  // namespace
