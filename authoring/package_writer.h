#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/byte_streams.h"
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

// Packs the `payloadSize` bytes that `payload` hands out into a patch package written to `out` as
// it is made: the 14-byte header, an LZMA stream (level 9, lc 3, lp 0, pb 2; the match finder on a
// second thread) and the SHA-1 trailer. Memory: the encoder's for the dictionary, and a few MiB of
// buffers, whatever the payload's size. The same payload and options always give the same bytes.
// Throws std::invalid_argument for a payload of 4 GiB or more, or one whose source ends early or
// goes on past its size; std::bad_alloc when the encoder finds no memory, std::runtime_error when
// it fails otherwise; and what the source or the sink throws.
void writePackage(ByteSource& payload, std::uint64_t payloadSize, ByteSink& out,
                  const PackageOptions& options = {}, const PackProgress& progress = {});

// `payload` packed as above, held in memory.
std::vector<std::uint8_t> writePackage(ByteView payload, const PackageOptions& options = {},
                                       const PackProgress& progress = {});

// Appends to `container` the SHA-1 trailer that makes it a package.
std::vector<std::uint8_t> sealPackage(std::vector<std::uint8_t> container);
