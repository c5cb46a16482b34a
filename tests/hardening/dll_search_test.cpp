#include "hardening/dll_search.h"

#include <gtest/gtest.h>
#include <windows.h>

namespace {

// Built beside the tests (tests/CMakeLists.txt): what a search of the program's folder finds.
constexpr wchar_t kPlanted[] = L"dll_search_planted.dll";

// Loads the DLL `name` by its bare name and frees it: 0 when it loaded, else the system's error.
DWORD loadError(const wchar_t* name) {
  const HMODULE module = LoadLibraryW(name);
  const DWORD error = GetLastError();
  if (module == nullptr) return error;
  FreeLibrary(module);
  return 0;
}

// The search stays restricted for the rest of the test run, which loads nothing from beside it.
TEST(DllSearch, LeavesTheProgramFolderOut) {
  ASSERT_EQ(loadError(kPlanted), 0u) << "the planted DLL is not beside the tests";
  EXPECT_EQ(restrictDllSearch(), DllSearch::SystemFolderOnly);
  EXPECT_EQ(loadError(kPlanted), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  EXPECT_EQ(loadError(L"version.dll"), 0u);
}

}  // namespace
