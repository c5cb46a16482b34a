#pragma once

#include <cstdint>

#include "engine/byte_view.h"
#include "tools/pe/image_sink.h"
#include "tools/pe/resource_bytes.h"

// The largest image, as mapped (its header's SizeOfImage), of an installer: one that starts and
// leaves its run the room it needs. Windows loads no image over 2 GiB, and a 32-bit process has
// 2 GiB on 32-bit Windows (4 GiB, large-address-aware, on 64-bit Windows) for the image, the
// system's libraries above it and the run's window and budget; the 32-bit Wine of the tests,
// whose own libraries start at 1 GiB, starts no image of 1008 MiB. 960 MiB leaves room.
constexpr std::uint64_t kLargestImage = std::uint64_t{960} << 20;

// Writes to `out` the installer that carries `package`: the image of `stub`
// (PeImage::withResources) with the package as the resource that the installer loads, as the
// resource script names it (type RESOURCE_TYPE_PACKAGE, IDR_PACKAGE, language neutral) in place
// of every language it had. Throws UnusableImage, with the reason and before anything is
// written, when the stub cannot become an installer.
void writeInstallerImage(ByteView stub, const ResourceBytes& package, ImageSink& out);

// The size of the largest package that an installer made of `stub` can carry within
// kLargestImage. Throws UnusableImage, with the reason, when the stub cannot become an
// installer.
std::uint64_t largestPackage(ByteView stub);
