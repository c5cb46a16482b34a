#include "engine/sha1.h"

extern "C" {
#include "Sha1.h"
}

Sha1Digest sha1(ByteView data) {
  // Picks the processor's SHA instructions where there are any; once, on any thread.
  static const bool prepared = (Sha1Prepare(), true);
  static_cast<void>(prepared);

  CSha1 state;
  Sha1_Init(&state);
  Sha1_Update(&state, data.data(), data.size());
  Sha1Digest digest;
  Sha1_Final(&state, digest.data());
  return digest;
}
