/* The floor for making many new files durable: the system calls of an in-place edit of a tree
 * (create a temporary file, write it, put it on the disk, rename it over its name, sync the
 * folder) with no reading and no editing, each way of waiting for the disk timed on its own. It
 * is what the batched syncs of tarnwick-cli -r -i were chosen by; it is no part of the product.
 *
 *   bench_sync_floor FOLDER WAYS FILES BYTES THREADS BATCH
 *
 * FOLDER is made empty first; THREADS threads each write FILES / THREADS files of BYTES bytes in a
 * folder of their own, BATCH at a time: all of a batch are written, then waited for, then renamed,
 * then the folder is synced once. WAYS is letters, any of:
 *   f  fsync each file as soon as it is written
 *   w  sync_file_range(SYNC_FILE_RANGE_WRITE) each file as soon as it is written (no wait)
 *   s  one syncfs for the batch, before its renames
 *   d  fdatasync each file of the batch, before its rename
 *   0  none of them (as sed -i)
 * Prints the seconds taken, from the first create to the last folder sync.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

enum { kMostThreads = 64, kMostBatch = 4096 };

static const char *Folder;
static const char *Ways;
static int FilesPerThread;
static int Batch;
static size_t Bytes;
static char *Text;

static void fail(const char *what) {
  fprintf(stderr, "bench_sync_floor: %s: %s\n", what, strerror(errno));
  exit(1);
}

static int asked(char way) { return strchr(Ways, way) != NULL; }

static void nameOf(char *name, size_t size, long thread, const char *prefix, int file) {
  snprintf(name, size, "%s/t%ld/%s%d", Folder, thread, prefix, file);
}

static void syncFolder(long thread) {
  char name[4096];
  snprintf(name, sizeof name, "%s/t%ld", Folder, thread);
  int folder = open(name, O_RDONLY | O_DIRECTORY);
  if (folder < 0 || fsync(folder) != 0 || close(folder) != 0) fail("folder sync");
}

static void *writeFiles(void *argument) {
  const long thread = (long)argument;
  static __thread int held[kMostBatch];
  char temporary[4096];
  char final[4096];
  for (int first = 0; first < FilesPerThread; first += Batch) {
    const int count = FilesPerThread - first < Batch ? FilesPerThread - first : Batch;
    for (int i = 0; i < count; ++i) {
      nameOf(temporary, sizeof temporary, thread, ".tmp", first + i);
      const int file = open(temporary, O_RDWR | O_CREAT | O_EXCL, 0600);
      if (file < 0) fail("create");
      for (size_t done = 0; done < Bytes;) {
        const size_t part = Bytes - done < 65536 ? Bytes - done : 65536;
        const ssize_t written = write(file, Text + done, part);
        if (written <= 0) fail("write");
        done += (size_t)written;
      }
      if (asked('f') && fsync(file) != 0) fail("fsync");
      if (asked('w') && sync_file_range(file, 0, 0, SYNC_FILE_RANGE_WRITE) != 0) fail("sync_file_range");
      held[i] = file;
    }
    if (asked('s') && syncfs(held[0]) != 0) fail("syncfs");
    for (int i = 0; i < count; ++i) {
      if (asked('d') && fdatasync(held[i]) != 0) fail("fdatasync");
      if (close(held[i]) != 0) fail("close");
      nameOf(temporary, sizeof temporary, thread, ".tmp", first + i);
      nameOf(final, sizeof final, thread, "f", first + i);
      if (rename(temporary, final) != 0) fail("rename");
    }
    if (!asked('0')) syncFolder(thread);
  }
  return NULL;
}

int main(int argc, char **argv) {
  if (argc != 7) {
    fprintf(stderr, "usage: bench_sync_floor FOLDER WAYS FILES BYTES THREADS BATCH\n");
    return 2;
  }
  Folder = argv[1];
  Ways = argv[2];
  const int files = atoi(argv[3]);
  Bytes = (size_t)atol(argv[4]);
  const int threads = atoi(argv[5]);
  Batch = atoi(argv[6]);
  if (files < 1 || threads < 1 || threads > kMostThreads || Batch < 1 || Batch > kMostBatch) {
    fprintf(stderr, "bench_sync_floor: FILES >= 1, THREADS 1 to %d, BATCH 1 to %d\n", kMostThreads, kMostBatch);
    return 2;
  }
  FilesPerThread = files / threads;
  Text = malloc(Bytes + 1);
  if (Text == NULL) fail("memory");
  memset(Text, 'x', Bytes);
  if (mkdir(Folder, 0700) != 0 && errno != EEXIST) fail("the folder");
  for (long thread = 0; thread < threads; ++thread) {
    char name[4096];
    snprintf(name, sizeof name, "%s/t%ld", Folder, thread);
    if (mkdir(name, 0700) != 0) fail("a thread's folder (FOLDER must be empty)");
  }
  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  pthread_t running[kMostThreads];
  for (long thread = 0; thread < threads; ++thread) pthread_create(&running[thread], NULL, writeFiles, (void *)thread);
  for (int thread = 0; thread < threads; ++thread) pthread_join(running[thread], NULL);
  clock_gettime(CLOCK_MONOTONIC, &end);
  printf("%s %d files of %zu bytes, %d threads, batches of %d: %.3f s\n", Ways, FilesPerThread * threads, Bytes,
         threads, Batch, (double)(end.tv_sec - start.tv_sec) + (double)(end.tv_nsec - start.tv_nsec) / 1e9);
  return 0;
}
