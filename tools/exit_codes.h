#pragma once

// The exit codes of patchkit, the same for every subcommand.
constexpr int kExitOk = 0;
constexpr int kExitPackageFailed = 1;  // a failure was reported, as the installer would
constexpr int kExitQuiet = 2;          // the run ended without a report: answer No, or cancel
constexpr int kExitUsage = 64;         // bad command line, or an input that cannot be used
