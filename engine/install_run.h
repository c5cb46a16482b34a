#pragma once

#include <functional>
#include <string>

#include "engine/byte_view.h"

class FileSystem;
class InstallHost;
class MessageTable;
struct InstallFlags;

// What one install run works with. Everything is borrowed for the length of the run.
struct InstallContext {
  InstallHost& host;
  InstallFlags& flags;
  const MessageTable& messages;
  // The game folder. On a disk, a HeldFileSystem that lives at least as long as the run, so that
  // every name, the rollback's included, is reached through the folders that it holds.
  FileSystem& files;
  // Gives the package's bytes (in the installer: the executable's resource), which stay valid
  // for the run; may throw InstallFailure, which the run reports as its own.
  std::function<ByteView()> loadPackage;
  // Where set, called with every file name that the payload holds (loose files, archives and
  // retired files) before the run does anything with it; what it throws ends the run as its
  // failure does. Every name is met before the commit.
  std::function<void(const std::string& name)> admitName = {};
  // Whether links on the way to a name are followed rather than refused: for a publisher's own
  // trees alone, never for a player's game folder.
  bool followLinks = false;
};

// How an install run ended.
enum class InstallOutcome {
  Installed,  // the folder is at the package's level, and the success texts were shown
  Reported,   // it failed, and the failure was reported to the host
  Quiet,      // it failed without a report (the user cancelled, or the caller ended it)
};

// Brings the file system's folder up to the package's level: checks the package and decodes its
// payload while it works, checks the stamp, refuses (Unknown, before it acts on the name) a name
// that Windows cannot hold as a file, that names a file the package names already or another's
// staging file, or the deletion of a file that it writes (PackageNames), and a name on whose way
// stands a link, or that is itself a link where the run reads or replaces it (WayGuard), stages
// every loose file and archive beside its target as their bytes come, reads the payload to its end
// (so that nothing of the package can fail any more), checks that every target can be replaced (so
// that what can be foreseen fails with the folder as it was), commits them, deletes the retired
// files, writes the stamp and checks that the payload was consumed whole. Success ends with
// MSG_SUCCESS, MSG_CLOSE and installDone. Any failure is reported at most once (nothing for a quiet
// one), every staging file of the run is deleted and the host's dialog closed. Returns how it
// ended; throws nothing.
InstallOutcome runInstall(const InstallContext& context);
