#pragma once

// The exit codes of patchkit, the same for every subcommand.
constexpr int kExitOk = 0;
constexpr int kExitPackageFailed = 1;  // the installer would have failed on this package
constexpr int kExitUsage = 64;         // bad command line
constexpr int kExitNoInput = 66;       // an input file could not be read
