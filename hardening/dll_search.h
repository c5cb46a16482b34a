#pragma once

// Where a Windows program looks for the DLLs that it, or the system on its behalf, loads by bare
// name. Both Windows programs restrict it first thing: an installer is run from a downloads
// folder, where whatever else was downloaded lies beside it.

// How restrictDllSearch left the search.
enum class DllSearch {
  // The system folder only (SetDefaultDllDirectories): neither the program's folder nor the
  // current one is searched.
  SystemFolderOnly,
  // The system lacks that call (Windows 7 without its update KB2533623) or refused it: the
  // current folder is left out, and the system's DLLs that Windows loads late by bare name were
  // loaded from the system folder, so that a copy beside the program is never looked for. Any
  // other name is still looked for beside the program first.
  SystemDllsPreloaded,
};

// Called by a Windows program's entry point before anything loads a DLL late. Never fails: it
// says how far it could restrict the search.
DllSearch restrictDllSearch() noexcept;
