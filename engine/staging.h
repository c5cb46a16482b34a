#pragma once

#include <string>
#include <vector>

class FileSystem;
class WayGuard;

// The names that have a staging file, in the order they were staged: loose files, then
// archives. A name is added before its staging file is created, so it may name a staging file
// that never came to exist. The only record that the commit and the rollback use.
using StagedNames = std::vector<std::string>;

// The staging file of `name`: the name followed by ".updtmp", beside its target.
std::string stageName(const std::string& name);

// Creates, outermost first, every folder that `path` names before its last backslash,
// ignoring each result (an existing folder is no failure), and has `way` look at each
// (WayGuard::admitMade). A prefix that is empty or ends in ':' (a drive) is not created. Throws
// InstallFailure (Unknown), before creating anything, when a folder part is longer than 999
// bytes, and as admitMade does.
void createParentFolders(const std::string& path, FileSystem& files, WayGuard& way);
