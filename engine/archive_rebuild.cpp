#include "engine/archive_rebuild.h"

#include "engine/install_failure.h"

void rebuildArchive(const std::string&, PayloadReader&, FileSystem&, const InstallFlags&) {
  throw InstallFailure::unknown();
}
