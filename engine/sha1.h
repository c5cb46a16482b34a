#pragma once

#include <array>
#include <cstdint>

#include "engine/byte_view.h"

extern "C" {
#include "Sha1.h"
}

// A SHA-1 digest, in the standard's big-endian output order.
using Sha1Digest = std::array<std::uint8_t, 20>;

// A SHA-1 (FIPS 180-1) taken over bytes handed in piece by piece; the digest is the same
// however they are cut. Uses the processor's SHA instructions where it has them.
class Sha1 {
 public:
  Sha1();

  // Takes the next `data`.
  void update(ByteView data);

  // The digest of everything taken so far; nothing more may be taken after it.
  Sha1Digest digest();

 private:
  CSha1 state_;
};

// The SHA-1 of `data`. Thread-safe.
Sha1Digest sha1(ByteView data);
