#pragma once

#include <initializer_list>
#include <string>

// Whether every one of `paths` (UTF-8) is a folder; says which is not on standard error.
bool allFolders(std::initializer_list<std::string> paths);
