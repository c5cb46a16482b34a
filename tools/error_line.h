#pragma once

#include <ostream>

// Standard error, with the program's name written: the start of each line that patchkit
// writes there ("patchkit: ...").
std::ostream& errorLine();
