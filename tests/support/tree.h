#pragma once

#include <map>
#include <string>

// The files and folders of a disk by name, with "/" between folders: a folder's value is
// "<folder>", a file's its content.
using Tree = std::map<std::string, std::string>;
