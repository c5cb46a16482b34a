#pragma once

#include <windows.h>

#include <optional>

#include "engine/byte_view.h"

// The bytes of resource `type` / `id` of `module` (null: the executable), in any language.
// Nothing when the resource is missing, cannot be loaded or yields no address. The view stays
// valid while the module stays loaded. Windows only.
std::optional<ByteView> loadModuleResource(HMODULE module, const char* type, WORD id);
