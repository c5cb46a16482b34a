#pragma once

#include <span>

#include "authoring/payload_writer.h"
#include "tools/pack/game_tree.h"
#include "tools/package_listing.h"
#include "tools/terminal_progress.h"

// Writes to `out` (whose version is written already) the payload that turns each of `oldTrees`
// into `newTree`, and returns what it names, with the payload's size. Files are matched as
// Windows matches them, ignoring case. A file of NEW that some OLD lacks, or holds otherwise, is
// a loose file under NEW's name, except a zip archive that every OLD holds as a zip archive,
// which becomes an archive record of the entries that some OLD lacks or holds otherwise
// (lower-cased names, in NEW's order) and removals of those that some OLD holds and NEW lacks
// (by the names the installer's rebuild gives them, in the OLDs' order), and no record at all
// when every entry's content is unchanged in every OLD; a file that some OLD holds and NEW lacks
// is a deletion, once, under the first such OLD's name. Entries are matched as the rebuild
// matches them: by their names lower-cased, as Windows-1251 or, where the entry's flag says so,
// as UTF-8. A new or changed entry whose name is UTF-8 outside ASCII is refused: the installer
// cannot write it so. Files are taken in name order, so the same trees always give the same
// payload; for one OLD it is the payload of that pair alone.
//
// No file or entry is held whole: files of the same size are compared as streams, and a file
// that differs is read again as it goes into the payload, or as an archive; an entry whose CRC-32
// or size differs from OLD's is changed without inflating either, one whose method, CRC-32, sizes
// and stored bytes equal OLD's is unchanged without inflating either, and only one whose stored
// bytes differ while CRC-32 and size agree is inflated on both sides and compared. An OLD whose
// archive is NEW's, byte for byte, is not read again. Contents go into the payload as they are
// read or inflated. Throws ToolError naming the file or entry concerned.
PackageListing diffTrees(std::span<const GameTree> oldTrees, const GameTree& newTree,
                         PayloadWriter& out, TerminalProgress& progress);
