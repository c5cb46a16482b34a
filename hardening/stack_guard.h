#pragma once

#include <cstdint>

// The stack protector's canary and its failure, which every function that keeps an array or a
// local's address on its stack checks before it returns (-fstack-protector-strong). They take
// the place of the toolchain's, whose canary comes from the system's cryptography provider:
// that loads a chain of DLLs by name before the program's first line, before the DLL search is
// restricted, and costs the start of every run. Linked into a Windows program with the
// hardening library.

// The canary's value until it is seeded.
constexpr std::uintptr_t kUnseededStackGuard = 0xBB40E64E;

extern "C" {
// The canary. Seeded before the program's first constructor runs, and never changed after.
extern std::uintptr_t __stack_chk_guard;  // NOLINT: its name is the compiler's

// Called by a check that found the canary changed. Ends the process at once, as the system ends
// one whose security cookie failed (STATUS_STACK_BUFFER_OVERRUN), without running any more of
// the program: its stack is not to be trusted.
[[noreturn]] void __stack_chk_fail();  // NOLINT
}
