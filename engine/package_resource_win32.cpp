#include <optional>

#include "engine/install_failure.h"
#include "engine/module_resource.h"
#include "engine/package_resource.h"
#include "resources/resource_ids.h"

ByteView loadPackageResource() {
  const std::optional<ByteView> bytes = loadModuleResource(nullptr, "PATCHDATA", IDR_PACKAGE);
  if (!bytes) {
    // GetLastError() still holds why finding or loading it failed.
    throw InstallFailure::unknown({"load the package resource", "", GetLastError()});
  }
  return *bytes;
}
