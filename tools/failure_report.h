#pragma once

#include <string>

class InstallFailure;
struct FailureDetail;

// One line for the people who look into a failure: what failed, the name it concerns (in
// UTF-8) and the system's reason, such as
// `replace with its staging file: "data\a.pak": error 13 (Permission denied)`.
std::string describeFailure(const FailureDetail& detail);

// Writes `failure` to standard error as the installer reports it: its text, when it has one,
// then its detail on a line of its own.
void reportFailure(const InstallFailure& failure);

// Writes the failure of the installer on the package file `package` (as the user named it) to
// standard error: patchkit's line with the name and the installer's text, then the detail on a
// line of its own.
void reportPackageFailure(const std::string& package, const InstallFailure& failure);
