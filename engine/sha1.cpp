#include "engine/sha1.h"

#include <mutex>

extern "C" {
#include "Sha1.h"
}

Sha1Digest sha1(ByteView data) {
  static std::once_flag prepared;
  std::call_once(prepared, Sha1Prepare);

  CSha1 state;
  Sha1_Init(&state);
  Sha1_Update(&state, data.data(), data.size());
  Sha1Digest digest;
  Sha1_Final(&state, digest.data());
  return digest;
}
