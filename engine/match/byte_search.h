// Byte searches for the per-line hot paths of the line files and the rewriter. Pure functions
// on the caller's bytes; any thread.
//
// Lines are short (tens of bytes), so the cost of a search is mostly its start-up: a call of
// memchr or memcmp costs about as much as scanning a whole line. With SSE2 (every x86-64) these
// compare 16 bytes at a time inline and look for both bytes they need in one pass; elsewhere, as
// in the 32-bit Windows build, memchr does the scanning.
#pragma once

#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarnwick {

// The first `byte` in [begin, end); end when there is none.
inline const char* findByte(const char* begin, const char* end, char byte) {
  const void* found = std::memchr(begin, static_cast<unsigned char>(byte), static_cast<std::size_t>(end - begin));
  return found != nullptr ? static_cast<const char*>(found) : end;
}

// The last `byte` in [begin, end), or nullptr.
inline const char* findLastByte(const char* begin, const char* end, char byte) {
#if defined(__GLIBC__)
  if (begin == end) return nullptr;
  return static_cast<const char*>(
      memrchr(begin, static_cast<unsigned char>(byte), static_cast<std::size_t>(end - begin)));
#else
  while (end != begin) {
    if (*--end == byte) return end;
  }
  return nullptr;
#endif
}

#if defined(__SSE2__)
constexpr std::ptrdiff_t kGroupSize = 16;

// Bit i set where byte i of the 16 at `at` equals `wanted`.
inline unsigned matchesIn(const char* at, __m128i wanted) {
  const __m128i group = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(group, wanted)));
}

// Bit i set where byte i of the 16 at `at` equals `a` or `b`.
inline unsigned eitherIn(const char* at, __m128i a, __m128i b) {
  const __m128i group = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(group, a), _mm_cmpeq_epi8(group, b))));
}

// The position of the lowest set bit of a mask that is not 0.
inline int firstSetBit(unsigned mask) { return __builtin_ctz(mask); }
#endif

// How many `byte`s [begin, end) holds.
inline std::size_t countByte(const char* begin, const char* end, char byte) {
  std::size_t count = 0;
#if defined(__SSE2__)
  // Each lane counts its matches (a match compares as -1) for at most 255 groups; the lanes are
  // then summed by a sum of absolute differences against zero.
  const __m128i wanted = _mm_set1_epi8(byte);
  while (end - begin >= kGroupSize) {
    __m128i lanes = _mm_setzero_si128();
    for (int round = 0; round < 255 && end - begin >= kGroupSize; ++round, begin += kGroupSize) {
      const __m128i group = _mm_loadu_si128(reinterpret_cast<const __m128i*>(begin));
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(group, wanted));
    }
    const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
    count += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
  }
#endif
  for (; begin != end; ++begin) count += *begin == byte ? 1 : 0;
  return count;
}

// The first byte in [begin, end) that is `a` or `b`; end when there is none.
inline const char* findEitherByte(const char* begin, const char* end, char a, char b) {
#if defined(__SSE2__)
  if (end - begin >= kGroupSize) {
    const __m128i wantedA = _mm_set1_epi8(a);
    const __m128i wantedB = _mm_set1_epi8(b);
    const char* const lastGroup = end - kGroupSize;
    for (; begin < lastGroup; begin += kGroupSize) {
      const unsigned hits = eitherIn(begin, wantedA, wantedB);
      if (hits != 0) return begin + firstSetBit(hits);
    }
    // The last group ends at `end` and may overlap the one before; its bytes before `begin`
    // were looked at already.
    const unsigned hits = eitherIn(lastGroup, wantedA, wantedB) >> (begin - lastGroup);
    return hits != 0 ? begin + firstSetBit(hits) : end;
  }
  for (; begin != end; ++begin) {
    if (*begin == a || *begin == b) return begin;
  }
  return end;
#else
  return findByte(begin, findByte(begin, end, a), b);
#endif
}

// The first place p in [begin, stop) with p[0] == lead and p[lastOffset] == last; stop when
// there is none. The bytes up to stop[lastOffset - 1] must be readable. Checking both ends of
// a needle at once rules out nearly every false start before its middle is compared.
inline const char* findBothEnds(const char* begin, const char* stop, char lead, std::size_t lastOffset, char last) {
#if defined(__SSE2__)
  if (stop - begin >= kGroupSize) {
    const __m128i wantedLead = _mm_set1_epi8(lead);
    const __m128i wantedLast = _mm_set1_epi8(last);
    const std::ptrdiff_t offset = static_cast<std::ptrdiff_t>(lastOffset);
    const char* const lastGroup = stop - kGroupSize;
    for (; begin < lastGroup; begin += kGroupSize) {
      const unsigned hits = matchesIn(begin, wantedLead) & matchesIn(begin + offset, wantedLast);
      if (hits != 0) return begin + firstSetBit(hits);
    }
    // As in findEitherByte, the last group ends at `stop`.
    const unsigned hits = matchesIn(lastGroup, wantedLead) & matchesIn(lastGroup + offset, wantedLast);
    const unsigned unseen = hits >> (begin - lastGroup);
    return unseen != 0 ? begin + firstSetBit(unseen) : stop;
  }
#endif
  for (; begin != stop; ++begin) {
    begin = findByte(begin, stop, lead);
    if (begin == stop || begin[lastOffset] == last) return begin;
  }
  return stop;
}

// The first place p in [begin, stop) where the `length` bytes of `needle` lie and accept(p) is
// true; stop when there is none. The bytes up to stop[length - 2] must be readable, and length
// must be at least 1. Every candidate of a 16-byte group (first and last byte in place) is
// compared before the next group is loaded, so that a needle whose end bytes are common costs
// no restart of the scan.
template <class Accept>
inline const char* findNeedle(const char* begin, const char* stop, const char* needle, std::size_t length,
                              Accept&& accept) {
  const char lead = needle[0];
  const char last = needle[length - 1];
  const std::size_t lastOffset = length - 1;
#if defined(__SSE2__)
  if (stop - begin >= kGroupSize) {
    const __m128i wantedLead = _mm_set1_epi8(lead);
    const __m128i wantedLast = _mm_set1_epi8(last);
    const std::ptrdiff_t offset = static_cast<std::ptrdiff_t>(lastOffset);
    for (; stop - begin >= kGroupSize; begin += kGroupSize) {
      unsigned hits = matchesIn(begin, wantedLead) & matchesIn(begin + offset, wantedLast);
      while (hits != 0) {
        const char* const candidate = begin + firstSetBit(hits);
        if (std::memcmp(candidate + 1, needle + 1, lastOffset) == 0 && accept(candidate)) return candidate;
        hits &= hits - 1;
      }
    }
  }
#endif
  for (; begin != stop; ++begin) {
    if (*begin == lead && begin[lastOffset] == last && std::memcmp(begin, needle, length) == 0 && accept(begin)) {
      return begin;
    }
  }
  return stop;
}

}  // namespace tarnwick
