/*
 * Checks that loading the package from a program that carries none throws an InstallFailure of
 * kind Unknown instead of returning.
 */
#include "winui/package_resource.h"

#include <gtest/gtest.h>

#include "engine/install_failure.h"

namespace {

TEST(PackageResource, MissingResourceFailsAsUnknown) {
  try {
    loadPackageResource();
    FAIL() << "this test program carries no package";
  } catch (const InstallFailure& failure) {
    EXPECT_EQ(failure.kind(), FailureKind::Unknown);
  }
}

}  // namespace
