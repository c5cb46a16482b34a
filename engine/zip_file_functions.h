#pragma once

extern "C" {
#include "ioapi.h"
}

class FileSystem;

// minizip's file functions over `files`, for reading only: an archive is opened read-only and
// shared for reading, and read ahead in large pieces; opening one to write fails. `files` must
// outlive every archive opened through them.
zlib_filefunc64_def zipFileFunctions(FileSystem& files);
