#pragma once

#include <array>
#include <cstdint>

#include "engine/byte_view.h"

// A SHA-1 digest, in the standard's big-endian output order.
using Sha1Digest = std::array<std::uint8_t, 20>;

// The SHA-1 (FIPS 180-1) of `data`. Thread-safe; uses the processor's SHA instructions where
// it has them.
Sha1Digest sha1(ByteView data);
