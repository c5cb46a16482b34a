#include "hardening/stack_guard.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstddef>
#include <cstdio>

namespace {

// Writes `count` bytes into an array of eight on its own stack, past its end when count > 8;
// the check before its return sees the canary changed.
__attribute__((noinline)) char overrun(std::size_t count) {
  volatile char buffer[8] = {};
  for (std::size_t i = 0; i < count; ++i) buffer[i] = 'x';
  return buffer[0];
}

TEST(StackGuard, IsSeeded) {
  EXPECT_NE(__stack_chk_guard, 0u);
  EXPECT_NE(__stack_chk_guard, kUnseededStackGuard);
}

// How the system ends a process whose check failed: by the fast-fail interrupt, which Wine on
// an emulated CPU reports as an illegal instruction, or where that is missing by termination.
bool endedByTheSystem(int status) {
  return status == static_cast<int>(STATUS_STACK_BUFFER_OVERRUN) ||
         status == static_cast<int>(STATUS_ILLEGAL_INSTRUCTION);
}

TEST(StackGuardDeathTest, OverrunEndsTheProcessAtOnce) {
  overrun(8);
  EXPECT_EXIT(
      {
        overrun(64);
        std::fputs("ran on after the overrun", stderr);
      },
      endedByTheSystem, "^$");
}

}  // namespace
