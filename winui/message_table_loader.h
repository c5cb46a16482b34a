#pragma once

#include <windows.h>

#include <optional>

#include "engine/message_table.h"

// The message table from resource LOCAL / 103 of `module`; nothing when the resource cannot be
// found or loaded.
std::optional<MessageTable> loadMessageTable(HMODULE module);
