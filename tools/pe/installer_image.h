#pragma once

#include <cstdint>
#include <vector>

#include "engine/byte_view.h"

// The installer that carries `package`: the image of `stub` (PeImage::withResources) with the
// package as the resource that the installer loads, as the resource script names it (type
// RESOURCE_TYPE_PACKAGE, IDR_PACKAGE, language neutral) in place of every language it had. Throws
// UnusableImage, with the reason, when the stub cannot become an installer.
std::vector<std::uint8_t> installerImage(ByteView stub, ByteView package);
