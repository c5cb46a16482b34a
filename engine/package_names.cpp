/*
 * Admits a package's file names one at a time and throws on one that Windows cannot hold or that
 * clashes with a name admitted before. Written names are kept under their lower-cased form, with
 * the original spelling as the value for the failure's detail. A deletion is compared with the
 * names written so far and is not recorded, so written names must be admitted first for such a
 * clash to be found.
 */
#include "engine/package_names.h"

#include "engine/file_system.h"
#include "engine/install_failure.h"
#include "engine/payload_name.h"

namespace {

void refuseUnholdable(const std::string& name) {
  if (const std::optional<std::string> why = whyWindowsCannotHold(name)) {
    throw InstallFailure::unknown(
        {"refuse a name that Windows cannot hold as a file: " + *why, name});
  }
}

}  // namespace

const std::string* PackageNames::written(const std::string& lowered) const {
  const auto found = written_.find(lowered);
  return found == written_.end() ? nullptr : &found->second;
}

void PackageNames::admitWritten(const std::string& name) {
  refuseUnholdable(name);
  const std::string lowered = case_.lowerCase(name);
  const auto refuse = [&](const char* how, const std::string& other) {
    throw InstallFailure::unknown({std::string("refuse a name ") + how, name, 0, other});
  };
  if (const std::string* other = written(lowered)) refuse("that the package writes twice", *other);
  // Either of the two names may come first: this finds a staging file admitted earlier, the test
  // below a target admitted earlier.
  if (const std::string* other = written(lowered + std::string(kStagingSuffix))) {
    refuse("whose staging file the package also writes", *other);
  }
  if (isStagingName(lowered)) {
    const std::string target = lowered.substr(0, lowered.size() - kStagingSuffix.size());
    if (const std::string* other = written(target))
      refuse("that is another's staging file", *other);
  }
  written_.emplace(lowered, name);
}

void PackageNames::admitDeleted(const std::string& name) {
  refuseUnholdable(name);
  if (const std::string* other = written(case_.lowerCase(name))) {
    throw InstallFailure::unknown(
        {"refuse to delete a file that the package writes", name, 0, *other});
  }
}
