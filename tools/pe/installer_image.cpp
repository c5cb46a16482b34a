#include "tools/pe/installer_image.h"

#include "resources/resource_ids.h"
#include "tools/pe/pe_image.h"

std::vector<std::uint8_t> installerImage(ByteView stub, ByteView package) {
  const PeImage image(stub);
  ResourceTree resources = image.resources();
  resources[u"" RESOURCE_TYPE_NAME(RESOURCE_TYPE_PACKAGE)][std::uint32_t{IDR_PACKAGE}] = {
      {std::uint32_t{0}, Resource{package}}};
  return image.withResources(resources);
}
