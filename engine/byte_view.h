#pragma once

#include <cstdint>
#include <span>

// A borrowed, read-only run of bytes. Whoever hands one out says how long it stays valid.
using ByteView = std::span<const std::uint8_t>;
