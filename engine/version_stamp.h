#pragma once

#include <cstdint>
#include <string>

#include "engine/byte_view.h"
#include "engine/patch_version.h"

class FileSystem;
class InstallHost;
class MessageTable;

// The stamp file in the game folder: the installed patch level and the game's edition tag.
inline constexpr char kStampFileName[] = "curver.txt";

// What the stamp file says.
struct VersionStamp {
  PatchVersion installedVersion = 0;  // 0 when the file gives none
  std::string editionTag;             // no white space; empty when the file gives none
};

// Reads a stamp file's content: white space, a signed decimal version, white space, then the
// tag up to the next white space. A first item that is no number, or out of the signed 32-bit
// range, gives version 0 and an empty tag. Never fails.
VersionStamp parseVersionStamp(ByteView content);

// Reads the stamp file (a missing or unreadable one reads as version 0, empty tag), refuses a
// tag other than "" and "online" (InstallFailure Message MSG_WRONG_EDITION), then asks through
// `host` before installing the same level again (MSG_ALREADY_INSTALLED) or an older level over
// a newer one (MSG_NEWER_INSTALLED); the answer No throws InstallFailure (Quiet). Asks at most
// once. Returns what it read.
VersionStamp checkVersionStamp(PatchVersion packageVersion, FileSystem& files, InstallHost& host,
                               const MessageTable& messages);

// Writes the stamp: the version in signed decimal, CR LF, the tag; staged beside it and moved
// over it in one step, so that it holds either its old content or the new, whole. Reports
// nothing: a stamp that cannot be replaced (read-only, say) keeps its old content.
void writeVersionStamp(PatchVersion packageVersion, const std::string& editionTag,
                       FileSystem& files);
