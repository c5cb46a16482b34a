// Linked into every program of the sanitizer build: what LeakSanitizer leaves alone, and why.

// minizip keeps the central header of a new entry in memory from zipOpenNewFileInZip4_64 on,
// but returns without freeing it when writing the entry's local header fails; only a failed
// write loses it, one small block per failed archive.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:zipOpenNewFileInZip4_64\n";
}
