#include "hardening/stack_guard.h"

#include <cpuid.h>
#include <windows.h>

namespace {

// A 64-bit value from the processor's random number generator, or 0 where it has none or gave
// none after a few tries (the instruction may fail when the generator is drained).
__attribute__((target("rdrnd"))) std::uint64_t processorRandom() {
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0 || (ecx & bit_RDRND) == 0) return 0;
  std::uint64_t value = 0;
  for (int part = 0; part < 2; ++part) {
    unsigned int random = 0;
    int tries = 10;
    while (__builtin_ia32_rdrand32_step(&random) == 0) {
      if (--tries == 0) return 0;
    }
    value = value << 32 | random;
  }
  return value;
}

// Spreads every bit of `value` over the result (the finaliser of splitmix64).
std::uint64_t mixed(std::uint64_t value) {
  value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ull;
  value = (value ^ (value >> 27)) * 0x94D049BB133111EBull;
  return value ^ (value >> 31);
}

// What differs from one process to the next without loading anything: the processor's random
// numbers where it has them, the clocks, the process and thread ids, and where the system
// placed the stack and the image. The sources of the system's own security cookie, without the
// DLLs of its cryptography provider.
__attribute__((constructor(101), no_stack_protector)) void seedStackGuard() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  LARGE_INTEGER counter{};
  QueryPerformanceCounter(&counter);
  std::uint64_t seed = processorRandom();
  seed = mixed(seed ^ (std::uint64_t{now.dwHighDateTime} << 32 | now.dwLowDateTime));
  seed = mixed(seed ^ static_cast<std::uint64_t>(counter.QuadPart));
  seed = mixed(seed ^ (std::uint64_t{GetCurrentProcessId()} << 32 | GetCurrentThreadId()));
  seed = mixed(seed ^ GetTickCount64());
  seed = mixed(seed ^ reinterpret_cast<std::uintptr_t>(&counter));
  seed = mixed(seed ^ reinterpret_cast<std::uintptr_t>(&__stack_chk_guard));
  __stack_chk_guard = static_cast<std::uintptr_t>(seed);
}

}  // namespace

std::uintptr_t __stack_chk_guard = kUnseededStackGuard;

void __stack_chk_fail() {
  if (IsProcessorFeaturePresent(PF_FASTFAIL_AVAILABLE)) {
    // __fastfail: the system ends the process without unwinding or any handler.
    asm volatile("int $0x29" : : "c"(FAST_FAIL_STACK_COOKIE_CHECK_FAILURE) : "memory");
  }
  TerminateProcess(GetCurrentProcess(), STATUS_STACK_BUFFER_OVERRUN);
  __builtin_unreachable();
}
