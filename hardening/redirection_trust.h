#pragma once

#include <cstdint>
#include <string>

// The installer runs elevated in a game folder that standard users can often write: a junction
// that one of them plants there could lead its writes into a system folder. Where the system
// offers it, the process is told to follow no redirection (junction, mount point) that a
// non-administrator made.

// How trustOnlyAdministratorRedirections left the process.
struct RedirectionTrust {
  enum class State {
    // The system enforces the policy: the process follows only administrators' redirections.
    Enforced,
    // The system has no such policy: it lacks the call, refuses the policy as unknown (a
    // Windows before it), or takes it and enforces nothing (Wine). Redirections are followed
    // as before.
    NotAvailable,
    // The system refused the call or would not say whether it enforces it; `error` says why.
    Failed,
  };
  State state = State::NotAvailable;
  std::uint32_t error = 0;  // the system's code when Failed; 0 otherwise
};

// Turns the policy on for this process, where the system has it, and reads it back. Called by
// the installer's entry point before it touches the game folder. Never fails: it says how far
// it got.
RedirectionTrust trustOnlyAdministratorRedirections() noexcept;

// The state in a few English words, for a failure's detail: "enforced", "not available on this
// system", or "failed with error N".
std::string describe(RedirectionTrust trust);
