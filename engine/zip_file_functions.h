#pragma once

extern "C" {
#include "ioapi.h"
}

#include "engine/file_system.h"

// What minizip's file functions work through: the file system, and the system's code for the
// last call that failed on an archive opened through them (0 while none has).
struct ZipFileAccess {
  FileSystem& files;
  SystemError lastError = 0;
};

// minizip's file functions over `access`, for reading only: an archive is opened read-only and
// shared for reading, and read ahead in large pieces; opening one to write fails. `access`
// must outlive every archive opened through them.
zlib_filefunc64_def zipFileFunctions(ZipFileAccess& access);
