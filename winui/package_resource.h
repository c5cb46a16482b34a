#pragma once

#include "engine/byte_view.h"

// The bytes of the running executable's patch package, resource RESOURCE_TYPE_PACKAGE /
// IDR_PACKAGE, in any language. The view stays valid for the life of the process. Throws
// InstallFailure (Unknown) when the resource is missing, cannot be loaded or yields no address.
// Windows only; elsewhere the tools hand the engine a package file's bytes instead.
ByteView loadPackageResource();
