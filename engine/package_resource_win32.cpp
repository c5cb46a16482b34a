#include <windows.h>

#include "engine/install_failure.h"
#include "engine/package_resource.h"

namespace {

constexpr WORD kPackageResourceId = 101;

}  // namespace

ByteView loadPackageResource() {
  HRSRC resource = FindResourceA(nullptr, MAKEINTRESOURCEA(kPackageResourceId), "PATCHDATA");
  if (resource == nullptr) {
    throw InstallFailure::unknown({"find the package resource", "", GetLastError()});
  }
  HGLOBAL loaded = LoadResource(nullptr, resource);
  if (loaded == nullptr) {
    throw InstallFailure::unknown({"load the package resource", "", GetLastError()});
  }
  const void* address = LockResource(loaded);
  if (address == nullptr) {
    throw InstallFailure::unknown({"lock the package resource", "", GetLastError()});
  }
  const DWORD size = SizeofResource(nullptr, resource);
  return ByteView(static_cast<const std::uint8_t*>(address), size);
}
