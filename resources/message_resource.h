#pragma once

#include <cstddef>

// The bytes of the message resource, made by the build from messages.txt, for programs that
// carry them as data rather than as a Windows resource.
extern const unsigned char kMessageResource[];
extern const std::size_t kMessageResourceSize;
