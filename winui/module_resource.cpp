/*
 * Finds, loads and locks a resource, each step needing the one before, and returns a view of its
 * bytes without copying them.
 */
#include "winui/module_resource.h"

std::optional<ByteView> loadModuleResource(HMODULE module, const char* type, WORD id) {
  HRSRC resource = FindResourceA(module, MAKEINTRESOURCEA(id), type);
  if (resource == nullptr) return std::nullopt;
  // This handle needs no freeing.
  HGLOBAL loaded = LoadResource(module, resource);
  if (loaded == nullptr) return std::nullopt;
  const void* address = LockResource(loaded);
  if (address == nullptr) return std::nullopt;
  return ByteView(static_cast<const std::uint8_t*>(address), SizeofResource(module, resource));
}
