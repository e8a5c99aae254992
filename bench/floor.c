/* The floor for the keep layout: exactly LC_ALL=C sed 's/FIND/REPLACE/' (the first match in each
 * LF-ended line, every other byte unchanged) done as fast as plain C can, and nothing else. It is
 * what bench/run.sh divides tarnwick-cli's times by; it is no part of the product.
 *
 * Large reads (1 MiB, into heap memory); candidates found 16 bytes at a time by FIND's first and last byte (SSE2), each
 * confirmed with memcmp; untouched runs written straight from the read buffer when long, copied
 * into one output buffer when short; after a match only a LF is looked for; what may still begin
 * a match (FIND's length less one byte) is carried to the next block.
 *
 *   bench_floor [-b BYTES] FIND REPLACE [INPUT [OUTPUT]]     (no INPUT: standard input)
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

/* Measured fastest here: 1 MiB reads into heap memory (a read into a buffer that has a mapping of
 * its own, as glibc gives large ones, ran at half the speed). */
static size_t BlockSize = 1024 * 1024;
static int Output = 1;
static char* Out;
static size_t OutUsed;

static void die(const char* what) {
  fprintf(stderr, "bench_floor: %s: %s\n", what, strerror(errno));
  exit(1);
}

static void writeAll(const char* data, size_t size) {
  while (size > 0) {
    ssize_t put = write(Output, data, size);
    if (put < 0) {
      if (errno == EINTR) continue;
      die("write");
    }
    data += put;
    size -= (size_t)put;
  }
}

static void flush(void) {
  writeAll(Out, OutUsed);
  OutUsed = 0;
}

static void put(const char* data, size_t size) {
  if (size <= BlockSize - OutUsed) {
    memcpy(Out + OutUsed, data, size);
    OutUsed += size;
    return;
  }
  flush();
  if (size >= BlockSize) {
    writeAll(data, size);
  } else {
    memcpy(Out, data, size);
    OutUsed = size;
  }
}

/* The first place in [from, stop) where the needle begins; NULL when there is none. The bytes up
 * to stop + length - 2 are readable. */
static const char* find(const char* from, const char* stop, const char* needle, size_t length) {
  const char first = needle[0], last = needle[length - 1];
#if defined(__SSE2__)
  const __m128i wantFirst = _mm_set1_epi8(first), wantLast = _mm_set1_epi8(last);
  while (stop - from >= 16) {
    const __m128i a = _mm_loadu_si128((const __m128i*)from);
    const __m128i b = _mm_loadu_si128((const __m128i*)(from + length - 1));
    unsigned hits = (unsigned)_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, wantFirst), _mm_cmpeq_epi8(b, wantLast)));
    while (hits != 0) {
      const char* candidate = from + __builtin_ctz(hits);
      if (memcmp(candidate + 1, needle + 1, length - 1) == 0) return candidate;
      hits &= hits - 1;
    }
    from += 16;
  }
#endif
  for (; from < stop; ++from) {
    if (*from == first && from[length - 1] == last && memcmp(from, needle, length) == 0) return from;
  }
  return NULL;
}

int main(int argc, char** argv) {
  int arg = 1;
  if (arg + 1 < argc && strcmp(argv[arg], "-b") == 0) {
    BlockSize = (size_t)strtoul(argv[arg + 1], NULL, 10);
    arg += 2;
  }
  if (argc - arg < 2 || argc - arg > 4 || BlockSize == 0 || argv[arg][0] == '\0') {
    fprintf(stderr, "usage: bench_floor [-b BYTES] FIND REPLACE [INPUT [OUTPUT]]\n");
    return 2;
  }
  const char* needle = argv[arg];
  const size_t length = strlen(needle);
  const char* replacement = argv[arg + 1];
  const size_t replacementLength = strlen(replacement);
  int input = 0;
  if (argc - arg >= 3 && (input = open(argv[arg + 2], O_RDONLY)) < 0) die(argv[arg + 2]);
  if (argc - arg == 4 && (Output = open(argv[arg + 3], O_WRONLY | O_CREAT | O_TRUNC, 0666)) < 0) die(argv[arg + 3]);

  mallopt(M_MMAP_THRESHOLD, 256 * 1024 * 1024);
  char* buffer = malloc(BlockSize + length + 16);
  Out = malloc(BlockSize);
  if (buffer == NULL || Out == NULL) die("malloc");
  size_t held = 0;
  int lineDone = 0;
  for (;;) {
    ssize_t got = read(input, buffer + held, BlockSize);
    if (got < 0) {
      if (errno == EINTR) continue;
      die("read");
    }
    const int atEnd = got == 0;
    const char* p = buffer;
    const char* const end = buffer + held + (size_t)got;
    for (;;) {
      if (lineDone) {
        const char* lf = memchr(p, '\n', (size_t)(end - p));
        if (lf == NULL) {
          put(p, (size_t)(end - p));
          p = end;
          break;
        }
        put(p, (size_t)(lf + 1 - p));
        p = lf + 1;
        lineDone = 0;
      }
      const char* match = (size_t)(end - p) >= length ? find(p, end - length + 1, needle, length) : NULL;
      if (match == NULL) {
        const char* safe = atEnd || (size_t)(end - p) < length ? (atEnd ? end : p) : end - (length - 1);
        put(p, (size_t)(safe - p));
        p = safe;
        break;
      }
      put(p, (size_t)(match - p));
      put(replacement, replacementLength);
      p = match + length;
      lineDone = 1;
    }
    held = (size_t)(end - p);
    memmove(buffer, p, held);
    if (atEnd) break;
  }
  flush();
  return 0;
}
