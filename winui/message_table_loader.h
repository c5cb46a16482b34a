#pragma once

#include <windows.h>

#include <optional>

#include "engine/message_table.h"

// The message table from resource LOCAL / IDR_MESSAGES of `module`; nothing when the resource
// cannot be found, loaded or addressed.
std::optional<MessageTable> loadMessageTable(HMODULE module);
