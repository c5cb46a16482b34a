#include "hardening/redirection_trust.h"

#include <windows.h>

namespace {

// PROCESS_MITIGATION_POLICY's ProcessRedirectionTrustPolicy, and its structure, which older
// SDK headers lack.
constexpr int kProcessRedirectionTrustPolicy = 16;
struct RedirectionTrustPolicy {
  DWORD flags;  // bit 0: enforce
};
constexpr DWORD kEnforce = 1;

template <typename Function>
Function kernelFunction(const char* name) {
  return reinterpret_cast<Function>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name)));
}

}  // namespace

RedirectionTrust trustOnlyAdministratorRedirections() noexcept {
  // Looked up, not imported: Windows 7 has neither call.
  using SetPolicy = BOOL(WINAPI*)(int, PVOID, SIZE_T);
  using GetPolicy = BOOL(WINAPI*)(HANDLE, int, PVOID, SIZE_T);
  const auto setPolicy = kernelFunction<SetPolicy>("SetProcessMitigationPolicy");
  const auto getPolicy = kernelFunction<GetPolicy>("GetProcessMitigationPolicy");
  if (setPolicy == nullptr || getPolicy == nullptr) return {};
  RedirectionTrustPolicy policy{kEnforce};
  if (!setPolicy(kProcessRedirectionTrustPolicy, &policy, sizeof policy)) {
    const DWORD err = GetLastError();
    // The arguments are fixed and valid where the policy exists: a refusal of them is a system
    // that does not know it.
    if (err == ERROR_INVALID_PARAMETER) return {};
    return {RedirectionTrust::State::Failed, err};
  }
  // A call that succeeds proves nothing: Wine's takes every policy and applies none.
  policy.flags = 0;
  if (!getPolicy(GetCurrentProcess(), kProcessRedirectionTrustPolicy, &policy, sizeof policy)) {
    return {RedirectionTrust::State::Failed, GetLastError()};
  }
  if ((policy.flags & kEnforce) == 0) return {};
  return {RedirectionTrust::State::Enforced, 0};
}

std::string describe(RedirectionTrust trust) {
  switch (trust.state) {
    case RedirectionTrust::State::Enforced:
      return "enforced";
    case RedirectionTrust::State::NotAvailable:
      return "not available on this system";
    case RedirectionTrust::State::Failed:
      break;
  }
  return "failed with error " + std::to_string(trust.error);
}
