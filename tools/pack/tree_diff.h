#pragma once

#include "authoring/payload_writer.h"
#include "tools/pack/game_tree.h"
#include "tools/pack/package_listing.h"
#include "tools/terminal_progress.h"

// Writes to `out` (whose version is written already) the payload that turns `oldTree` into
// `newTree`, and returns what it names, with the payload's size. Files are matched as Windows
// matches them, ignoring case. A file only in NEW, or different there, is a loose file under
// NEW's name, except a zip archive in both trees, which becomes an archive record of the
// entries that are new or changed (lower-cased names, in NEW's order) and removals of those
// that NEW lacks (by the names the installer's rebuild gives them, in OLD's order), and no
// record at all when every entry's content is unchanged; a file only in OLD is a deletion.
// Entries are matched as the rebuild matches them: by their names lower-cased, as Windows-1251
// or, where the entry's flag says so, as UTF-8. A new or changed entry whose name is UTF-8
// outside ASCII is refused: the installer cannot write it so. Files are taken in name order, so
// the same trees always give the same payload.
//
// No file or entry is held whole: files of the same size are compared as streams, and a file
// that differs is read again as it goes into the payload, or as an archive; an entry whose CRC-32
// or size differs from OLD's is changed without inflating either, one whose method, CRC-32, sizes
// and stored bytes equal OLD's is unchanged without inflating either, and only one whose stored
// bytes differ while CRC-32 and size agree is inflated on both sides and compared. Contents go into
// the payload as they are read or inflated. Throws PackError naming the file or entry concerned.
PackageListing diffTrees(const GameTree& oldTree, const GameTree& newTree, PayloadWriter& out,
                         TerminalProgress& progress);
