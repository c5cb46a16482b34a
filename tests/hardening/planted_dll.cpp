// A DLL that does nothing, planted beside the tests: found there only while the program's folder
// is searched.

#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
