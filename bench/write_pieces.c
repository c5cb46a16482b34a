/* Loaded ahead of libc (LD_PRELOAD), makes every write() of a program go out in pieces of at
   most 256 KiB, as separate calls; what the program writes is unchanged. On a machine that
   hands free memory back to its host in blocks of 2 MiB, a write of 2 MiB or more fills the
   page cache with 2 MiB pages taken from such blocks, which the host must first supply
   again; smaller writes take small pages. Running the same program with and without this
   shows what the size of its writes costs there.

   usage: LD_PRELOAD=write_pieces.so PROGRAM [ARGS] */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <unistd.h>

enum { kPiece = 256 * 1024 };

ssize_t write(int fd, const void* bytes, size_t count) {
  static ssize_t (*realWrite)(int, const void*, size_t);
  if (realWrite == NULL)
    realWrite = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
  size_t done = 0;
  while (done < count) {
    const size_t piece = count - done < kPiece ? count - done : kPiece;
    const ssize_t written = realWrite(fd, (const char*)bytes + done, piece);
    if (written <= 0) return done > 0 ? (ssize_t)done : written;
    done += (size_t)written;
  }
  return (ssize_t)done;
}
