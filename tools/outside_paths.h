#pragma once

#include <string_view>

// Whether a name of the payload, used as a path in the game folder, would reach outside it:
// an absolute path ("\" or "/" first), a drive prefix ("C:"), or a ".." part between the
// separators (either slash: patchkit runs where "/" separates folders too).
bool leavesGameFolder(std::string_view name);
