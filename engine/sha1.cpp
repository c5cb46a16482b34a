#include "engine/sha1.h"

Sha1::Sha1() {
  // Picks the processor's SHA instructions where there are any; once, on any thread.
  static const bool prepared = (Sha1Prepare(), true);
  static_cast<void>(prepared);
  Sha1_Init(&state_);
}

void Sha1::update(ByteView data) { Sha1_Update(&state_, data.data(), data.size()); }

Sha1Digest Sha1::digest() {
  Sha1Digest digest;
  Sha1_Final(&state_, digest.data());
  return digest;
}

Sha1Digest sha1(ByteView data) {
  Sha1 hasher;
  hasher.update(data);
  return hasher.digest();
}
