#include <windows.h>

#include "engine/install_failure.h"
#include "engine/package_resource.h"

namespace {

constexpr WORD kPackageResourceId = 101;

}  // namespace

ByteView loadPackageResource() {
  HRSRC resource = FindResourceA(nullptr, MAKEINTRESOURCEA(kPackageResourceId), "PATCHDATA");
  if (resource == nullptr) throw InstallFailure::unknown();
  HGLOBAL loaded = LoadResource(nullptr, resource);
  if (loaded == nullptr) throw InstallFailure::unknown();
  const void* address = LockResource(loaded);
  if (address == nullptr) throw InstallFailure::unknown();
  const DWORD size = SizeofResource(nullptr, resource);
  return ByteView(static_cast<const std::uint8_t*>(address), size);
}
