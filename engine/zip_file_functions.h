#pragma once

extern "C" {
#include "ioapi.h"
}

class FileSystem;

// minizip's file functions over `files`: an archive opened for reading is opened read-only and
// shared for reading; an archive that minizip creates is created fresh and exclusively, and is
// flushed to stable storage when closed; closing it fails if any operation on it failed. `files` must outlive every archive opened through them.
zlib_filefunc64_def zipFileFunctions(FileSystem& files);
