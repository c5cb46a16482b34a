#pragma once

#include <cstdint>

// A patch level: the payload's first word, which the installer compares with the stamp's level
// and writes there, as a signed 32-bit integer.
using PatchVersion = std::int32_t;
