#pragma once

#include <string>

class PayloadReader;
class FileSystem;
struct InstallFlags;

// Rebuilds the archive `name` from the rest of its record in `reader` into stageName(name).
// Archives are not supported yet: every record fails as InstallFailure (Unknown).
void rebuildArchive(const std::string& name, PayloadReader& reader, FileSystem& files,
                    const InstallFlags& flags);
