#pragma once

#include "hardening/redirection_trust.h"

struct FailureDetail;

// Writes the line that tells the people who look into a failed run where and why it failed,
// and how the process stood, to the system's debug output, where a debugger or a debug-output
// viewer shows it (and Wine's log, on its channel warn+debugstr); the user sees none of it:
// "patcher: failed: OPERATION [NAME] [OTHER NAME] system error N; redirection trust: STATE".
// Names are the engine's (code page bytes); an empty one is left out.
void logFailure(const FailureDetail& detail, RedirectionTrust trust);
