/*
 * Lower-cases a name in its own buffer through Windows itself.
 */
#include <windows.h>

#include "engine/name_case.h"

std::string lowerCaseName(std::string name) {
  if (!name.empty()) CharLowerBuffA(name.data(), static_cast<DWORD>(name.size()));
  return name;
}
