#pragma once

#include <functional>

#include "engine/patch_package.h"

class FileSystem;
class InstallHost;
class MessageTable;
struct InstallFlags;

// What one install run works with. Everything is borrowed for the length of the run.
struct InstallContext {
  InstallHost& host;
  InstallFlags& flags;
  const MessageTable& messages;
  FileSystem& files;
  // Gives the verified, unpacked package (in the installer: the executable's resource, which
  // it unpacks); may throw InstallFailure, which the run reports as its own.
  std::function<PatchPackage()> loadPackage;
};

// Brings the current directory up to the package's level: unpacks the package, checks the
// stamp, stages every loose file and archive beside its target, checks that every target can
// be replaced (so that what can be foreseen fails with the folder as it was), commits them,
// deletes the
// retired files, writes the stamp and checks that the payload was consumed whole. Success ends
// with MSG_SUCCESS, MSG_CLOSE and installDone. Any failure is reported at most once (nothing
// for a quiet one), every staging file of the run is deleted and the host's dialog closed.
// Throws nothing.
void runInstall(const InstallContext& context);
