/*
 * Cuts a name into parts that own their bytes, and never returns nullopt.
 */
#include "engine/disk.h"

#include "engine/payload_name.h"

std::optional<std::vector<std::string>> Disk::partsOf(const std::string& name) const {
  std::vector<std::string> parts;
  for (const std::string_view part : nameComponents(name)) parts.emplace_back(part);
  return parts;
}
