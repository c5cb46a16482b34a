#include <optional>

#include "engine/install_failure.h"
#include "engine/module_resource.h"
#include "engine/package_resource.h"
#include "resources/resource_ids.h"

ByteView loadPackageResource() {
  const std::optional<ByteView> bytes = loadModuleResource(nullptr, "PATCHDATA", IDR_PACKAGE);
  if (!bytes) throw InstallFailure::unknown();
  return *bytes;
}
