/* The libzip peer of the archive rebuild: brings ARCHIVE up to date in place with libzip,
   as an updater built on it would. Every file named in LIST (one archive name a line, the
   file being UPDATE_DIR/name) replaces the entry of that name or is added, deflated at
   level 9; the entry REMOVAL is deleted; zip_close writes the result.

   usage: libzip_update ARCHIVE UPDATE_DIR LIST REMOVAL
   Exit codes: 0 done, 1 a libzip call failed, 2 bad command line or unreadable LIST. */
#include <stdio.h>
#include <string.h>
#include <zip.h>

static int fail(const char* what, zip_t* archive) {
  fprintf(stderr, "libzip_update: %s: %s\n", what, zip_strerror(archive));
  zip_discard(archive);
  return 1;
}

/* Adds or replaces the entry `name` from the file UPDATE_DIR/name, deflated at level 9.
   Returns 0, or -1 after a libzip failure. */
static int putEntry(zip_t* archive, const char* folder, const char* name) {
  char path[4096];
  if (snprintf(path, sizeof path, "%s/%s", folder, name) >= (int)sizeof path) return -1;
  /* Length 0: to the end of the file (libzip 1.7). */
  zip_source_t* source = zip_source_file(archive, path, 0, 0);
  if (source == NULL) return -1;
  const zip_int64_t index = zip_file_add(archive, name, source, ZIP_FL_OVERWRITE);
  if (index < 0) {
    zip_source_free(source);
    return -1;
  }
  return zip_set_file_compression(archive, (zip_uint64_t)index, ZIP_CM_DEFLATE, 9);
}

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: libzip_update ARCHIVE UPDATE_DIR LIST REMOVAL\n");
    return 2;
  }
  FILE* list = fopen(argv[3], "r");
  if (list == NULL) {
    perror(argv[3]);
    return 2;
  }
  int error = 0;
  zip_t* archive = zip_open(argv[1], 0, &error);
  if (archive == NULL) {
    fprintf(stderr, "libzip_update: %s: cannot open (libzip error %d)\n", argv[1], error);
    fclose(list);
    return 1;
  }
  char name[4096];
  while (fgets(name, sizeof name, list) != NULL) {
    name[strcspn(name, "\r\n")] = '\0';
    if (name[0] != '\0' && putEntry(archive, argv[2], name) != 0) {
      fclose(list);
      return fail(name, archive);
    }
  }
  fclose(list);
  const zip_int64_t removal = zip_name_locate(archive, argv[4], 0);
  if (removal < 0 || zip_delete(archive, (zip_uint64_t)removal) != 0) return fail(argv[4], archive);
  if (zip_close(archive) != 0) return fail("closing", archive);
  return 0;
}
