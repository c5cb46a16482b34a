#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/byte_view.h"

// How a payload is packed.
struct PackageOptions {
  // The LZMA dictionary; the encoder may use less for a payload smaller than it, and the
  // header records what it used.
  std::uint32_t dictionarySize = 32u << 20;
  // Runs the x86 branch converter over the payload before compressing it.
  bool x86Filter = false;
  // Closes the stream with an end marker after the last byte.
  bool endMarker = false;
};

// Told now and then how many payload bytes have been compressed, of how many.
using PackProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Packs `payload` into a patch package: the 14-byte header, an LZMA stream (level 9, lc 3,
// lp 0, pb 2; the match finder on a second thread) and the SHA-1 trailer. The same payload and
// options always give the same bytes.
// Throws std::invalid_argument for a payload of 4 GiB or more, std::runtime_error when the
// encoder fails.
std::vector<std::uint8_t> writePackage(ByteView payload, const PackageOptions& options = {},
                                       const PackProgress& progress = {});

// Appends to `container` the SHA-1 trailer that makes it a package.
std::vector<std::uint8_t> sealPackage(std::vector<std::uint8_t> container);
