/*
 * Returns std::cerr after the prefix; callers append the message and newline.
 */
#include "tools/error_line.h"

#include <iostream>

std::ostream& errorLine() { return std::cerr << "patchkit: "; }
