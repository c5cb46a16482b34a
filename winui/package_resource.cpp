/*
 * Fetches the package through loadModuleResource and turns an empty result into an exception, so a
 * caller that gets a view need not check for a missing resource.
 */
#include "winui/package_resource.h"

#include <optional>

#include "engine/install_failure.h"
#include "resources/resource_ids.h"
#include "winui/module_resource.h"

ByteView loadPackageResource() {
  const std::optional<ByteView> bytes =
      loadModuleResource(nullptr, RESOURCE_TYPE_NAME(RESOURCE_TYPE_PACKAGE), IDR_PACKAGE);
  if (!bytes) {
    // GetLastError() still holds why finding or loading it failed.
    throw InstallFailure::unknown({"load the package resource", "", GetLastError()});
  }
  return *bytes;
}
