#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tools/package_listing.h"

// Whether a name of the payload, used as a path in the game folder, would reach outside it:
// an absolute path ("\" or "/" first), a drive prefix ("C:"), or a ".." part between the
// separators (either slash: patchkit runs where "/" separates folders too).
bool leavesGameFolder(std::string_view name);

// The first name of the listing's loose files, archives and deletions, in payload order, that
// would reach outside the game folder; nothing when none does. Entry names inside archives are
// not paths in the folder and are not looked at.
std::optional<std::string> firstNameOutside(const PackageListing& listing);
