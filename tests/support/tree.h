#pragma once

#include <map>
#include <string>

// The files and folders of a disk by name, with "/" between folders: a folder's value is
// "<folder>", a link's "<link to TARGET>" (where a file system has links; TARGET is a name of
// the same disk), a file's its content.
using Tree = std::map<std::string, std::string>;
