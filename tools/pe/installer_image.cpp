#include "tools/pe/installer_image.h"

#include "resources/resource_ids.h"
#include "tools/pe/pe_image.h"

namespace {

// The resources of `image` with `package` as the installer's package.
ResourceTree installerResources(const PeImage& image, const ResourceBytes& package) {
  ResourceTree resources = image.resources();
  resources[u"" RESOURCE_TYPE_NAME(RESOURCE_TYPE_PACKAGE)][std::uint32_t{IDR_PACKAGE}] = {
      {std::uint32_t{0}, Resource{package}}};
  return resources;
}

}  // namespace

void writeInstallerImage(ByteView stub, const ResourceBytes& package, ImageSink& out) {
  const PeImage image(stub);
  image.withResources(installerResources(image, package), out);
}

std::uint64_t largestPackage(ByteView stub) {
  const PeImage image(stub);
  // Only the package's size counts here; nothing is read.
  ViewSource nothing({});
  const auto fits = [&](std::uint64_t size) {
    return image.imageSizeWith(installerResources(image, ResourceBytes(size, nothing))) <=
           kLargestImage;
  };
  // The image grows with the package: the largest size that fits, by halving the range in
  // which it lies.
  std::uint64_t fitting = 0;
  std::uint64_t tooLarge = kLargestImage + 1;
  if (!fits(fitting)) return 0;
  while (tooLarge - fitting > 1) {
    const std::uint64_t middle = fitting + (tooLarge - fitting) / 2;
    (fits(middle) ? fitting : tooLarge) = middle;
  }
  return fitting;
}
