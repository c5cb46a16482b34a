#pragma once

#include <cstddef>

#include "engine/message_table.h"

// The bytes of the message resource, made by the build from messages.txt, for programs that
// carry them as data rather than as a Windows resource.
extern const unsigned char kMessageResource[];
extern const std::size_t kMessageResourceSize;

// The message table parsed from those bytes, made on first use; lives for the process.
const MessageTable& shippedMessages();
