/* The compression floor of the archive rebuild: deflates every file named in LIST (one name
   a line, the file being UPDATE_DIR/name) with zlib at level 9 as raw deflate (window bits
   -15, memory level 8, default strategy), each in one call, on THREADS threads that share
   the files by size. Prints the total deflated size.

   usage: deflate_floor THREADS UPDATE_DIR LIST
   Exit codes: 0 done, 1 a file or zlib failed, 2 bad command line. */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

enum { kMaxThreads = 16, kMaxFiles = 65536 };

struct Input {
  unsigned char* data;
  size_t size;
  int owner; /* the thread that deflates it */
};

struct Worker {
  const struct Input* inputs;
  size_t count;
  int id;
  unsigned long long deflated; /* total output; ~0ull after a zlib failure */
};

/* Reads the whole file at `path` into `input`; 0 on success. */
static int readWhole(const char* path, struct Input* input) {
  FILE* file = fopen(path, "rb");
  if (file == NULL) return -1;
  fseek(file, 0, SEEK_END);
  const long size = ftell(file);
  fseek(file, 0, SEEK_SET);
  input->size = size > 0 ? (size_t)size : 0;
  input->data = malloc(input->size + 1);
  const int ok = input->data != NULL && fread(input->data, 1, input->size, file) == input->size;
  fclose(file);
  return ok ? 0 : -1;
}

/* Deflates the inputs that the worker owns, one deflate call each. */
static void* deflateOwned(void* argument) {
  struct Worker* worker = argument;
  for (size_t i = 0; i < worker->count; ++i) {
    const struct Input* input = &worker->inputs[i];
    if (input->owner != worker->id) continue;
    z_stream stream;
    memset(&stream, 0, sizeof stream);
    if (deflateInit2(&stream, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      worker->deflated = ~0ull;
      return NULL;
    }
    const uLong bound = deflateBound(&stream, (uLong)input->size);
    unsigned char* out = malloc(bound);
    stream.next_in = input->data;
    stream.avail_in = (uInt)input->size;
    stream.next_out = out;
    stream.avail_out = (uInt)bound;
    const int status = out != NULL ? deflate(&stream, Z_FINISH) : Z_MEM_ERROR;
    worker->deflated = status == Z_STREAM_END && worker->deflated != ~0ull
                           ? worker->deflated + stream.total_out
                           : ~0ull;
    deflateEnd(&stream);
    free(out);
  }
  return NULL;
}

/* Gives each input, largest first, to the thread with the fewest bytes so far. */
static void share(struct Input* inputs, size_t count, int threads) {
  unsigned long long load[kMaxThreads] = {0};
  for (size_t done = 0; done < count; ++done) {
    size_t largest = count;
    for (size_t i = 0; i < count; ++i) {
      if (inputs[i].owner < 0 && (largest == count || inputs[i].size > inputs[largest].size)) {
        largest = i;
      }
    }
    int lightest = 0;
    for (int t = 1; t < threads; ++t) {
      if (load[t] < load[lightest]) lightest = t;
    }
    inputs[largest].owner = lightest;
    load[lightest] += inputs[largest].size;
  }
}

int main(int argc, char** argv) {
  const int threads = argc == 4 ? atoi(argv[1]) : 0;
  if (threads < 1 || threads > kMaxThreads) {
    fprintf(stderr, "usage: deflate_floor THREADS UPDATE_DIR LIST\n");
    return 2;
  }
  FILE* list = fopen(argv[3], "r");
  if (list == NULL) {
    perror(argv[3]);
    return 1;
  }
  static struct Input inputs[kMaxFiles];
  size_t count = 0;
  char name[4096], path[8192];
  while (count < kMaxFiles && fgets(name, sizeof name, list) != NULL) {
    name[strcspn(name, "\r\n")] = '\0';
    if (name[0] == '\0') continue;
    snprintf(path, sizeof path, "%s/%s", argv[2], name);
    if (readWhole(path, &inputs[count]) != 0) {
      perror(path);
      fclose(list);
      return 1;
    }
    inputs[count++].owner = -1;
  }
  fclose(list);
  share(inputs, count, threads);

  struct Worker workers[kMaxThreads];
  pthread_t ids[kMaxThreads];
  for (int t = 0; t < threads; ++t) {
    workers[t] = (struct Worker){inputs, count, t, 0};
    if (pthread_create(&ids[t], NULL, deflateOwned, &workers[t]) != 0) return 1;
  }
  unsigned long long total = 0;
  int failed = 0;
  for (int t = 0; t < threads; ++t) {
    pthread_join(ids[t], NULL);
    failed |= workers[t].deflated == ~0ull;
    total += workers[t].deflated;
  }
  if (failed) {
    fprintf(stderr, "deflate_floor: zlib failed\n");
    return 1;
  }
  printf("%llu\n", total);
  return 0;
}
