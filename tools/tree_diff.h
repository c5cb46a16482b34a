#pragma once

#include <cstdint>

#include "authoring/payload_writer.h"
#include "tools/game_tree.h"

// The payload that turns `oldTree` into `newTree` at level `version`: a file only in NEW, or
// different there, is a loose file, except a zip archive in both trees, which becomes an
// archive record of the entries that are new or changed (lower-cased names, in NEW's order)
// and removals of those that NEW lacks (by lower-cased name, in OLD's order), and no record
// at all when every entry's content is unchanged; a file only in OLD is a deletion. Files are
// taken in name order, so the same trees always give the same payload. Throws PackError.
PayloadContent diffTrees(const GameTree& oldTree, const GameTree& newTree, std::uint32_t version);
