// Searches over UTF-16 code units kept as the file's bytes: a byte search finds the candidates,
// and only those on a unit's first byte count.
#include "rewrite/wide_lines.h"

#include <algorithm>
#include <cstring>

#include "match/byte_search.h"

// Where the processor has AVX2, the unit search compares 16 units at a time in one register. Not
// on Windows, whose compilers do not align the stack for 32-byte registers.
#if defined(__x86_64__) && !defined(_WIN32) && (defined(__GNUC__) || defined(__clang__))
#define TARNWICK_WIDE_UNIT_SEARCH 1
#include <immintrin.h>
#endif

namespace tarnwick {

namespace {

#if defined(TARNWICK_WIDE_UNIT_SEARCH)
bool hasAvx2() {
  static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
  return has;
}

// The first place in [at, lastGroup + 32) holding the needle whole, 16 places told by their first
// and last unit at once (a bit of each unit's pair of bytes kept); nullptr when none, with `at`
// where the next group would begin.
__attribute__((target("avx2"))) const char* findUnitsInWideGroups(const char*& at, const char* lastGroup,
                                                                  std::string_view needle, std::size_t lastUnit) {
  // The unit in the middle too: the first and the last letter of a word alone agree with many
  // another word's, and in UTF-16 a letter beyond ASCII takes no more room than one within it.
  // (Lambdas would not take this function's target.)
  const std::size_t middle = lastUnit >= 2 ? lastUnit - 2 : 0;
  std::uint16_t unitBytes[3] = {};
  std::memcpy(&unitBytes[0], needle.data(), 2);
  std::memcpy(&unitBytes[1], needle.data() + middle, 2);
  std::memcpy(&unitBytes[2], needle.data() + lastUnit, 2);
  const __m256i wantedFirst = _mm256_set1_epi16(static_cast<short>(unitBytes[0]));
  const __m256i wantedMiddle = _mm256_set1_epi16(static_cast<short>(unitBytes[1]));
  const __m256i wantedLast = _mm256_set1_epi16(static_cast<short>(unitBytes[2]));
  for (; at <= lastGroup; at += 2 * kGroupSize) {
    const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    const __m256i inMiddle = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + middle));
    const __m256i last = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + lastUnit));
    const __m256i all =
        _mm256_and_si256(_mm256_and_si256(_mm256_cmpeq_epi16(first, wantedFirst), _mm256_cmpeq_epi16(last, wantedLast)),
                         _mm256_cmpeq_epi16(inMiddle, wantedMiddle));
    for (unsigned hits = static_cast<unsigned>(_mm256_movemask_epi8(all)) & 0x55555555u; hits != 0; hits &= hits - 1) {
      const char* const candidate = at + firstSetBit(hits);
      if (std::memcmp(candidate, needle.data(), needle.size()) == 0) return candidate;
    }
  }
  return nullptr;
}
#endif

constexpr std::size_t kNone = std::string_view::npos;
// The bytes one store of a group of ASCII writes, whatever of them the line has.
constexpr std::size_t kAsciiStore = 16;
constexpr char kLineFeed = '\n';

// Where the 0A byte of a LF unit lies within the unit: first in little-endian order.
std::ptrdiff_t lineFeedByte(UnitOrder order) { return order.bigEndian ? 1 : 0; }

bool isLineFeedUnit(const char* unit, UnitOrder order) {
  return unit[lineFeedByte(order)] == kLineFeed && unit[1 - lineFeedByte(order)] == '\0';
}

}  // namespace

const char* findLineFeedUnit(const char* from, const char* end, UnitOrder order) {
  const std::ptrdiff_t inUnit = lineFeedByte(order);
  const char* const lastUnit = end - 1;
  for (const char* scan = from + inUnit; scan < end;) {
    const char* const byte = findByte(scan, end, kLineFeed);
    if (byte == end) break;
    const char* const unit = byte - inUnit;
    if (((unit - from) & 1) == 0 && unit < lastUnit && isLineFeedUnit(unit, order)) return unit;
    scan = byte + 1;
  }
  return end;
}

const char* findLastLineFeedUnit(const char* from, const char* end, UnitOrder order) {
  const std::ptrdiff_t inUnit = lineFeedByte(order);
  const char* stop = end;
  while (stop > from) {
    const char* const byte = findLastByte(from, stop, kLineFeed);
    if (byte == nullptr) return nullptr;
    const char* const unit = byte - inUnit;
    if (unit >= from && ((unit - from) & 1) == 0 && unit + 2 <= end && isLineFeedUnit(unit, order)) return unit;
    stop = byte;
  }
  return nullptr;
}

std::uint64_t countLineFeedUnits(const char* from, const char* end, UnitOrder order) {
  std::uint64_t count = 0;
  const char* at = from;
#if defined(__SSE2__)
  // Lines are short: the units are compared 8 at a time rather than found one by one. Each lane
  // counts its LF units (one compares as -1) for at most 32767 groups, then the lanes are summed.
  const __m128i lineFeed = _mm_set1_epi16(static_cast<short>(order.bigEndian ? 0x0A00 : 0x000A));
  while (end - at >= kGroupSize) {
    __m128i lanes = _mm_setzero_si128();
    for (int round = 0; round < 32767 && end - at >= kGroupSize; ++round, at += kGroupSize) {
      const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
      lanes = _mm_sub_epi16(lanes, _mm_cmpeq_epi16(units, lineFeed));
    }
    std::int32_t sums[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sums), _mm_madd_epi16(lanes, _mm_set1_epi16(1)));
    count += static_cast<std::uint64_t>(sums[0]) + static_cast<std::uint64_t>(sums[1]) +
             static_cast<std::uint64_t>(sums[2]) + static_cast<std::uint64_t>(sums[3]);
  }
#endif
  for (; end - at >= 2; at += 2) count += isLineFeedUnit(at, order) ? 1 : 0;
  return count;
}

// The candidates are told by the needle's first and last unit, compared as units: 16 of them
// from two 16-byte groups at once, packed into one mask of a bit a unit. `from` is even.
std::size_t findUnits(std::string_view text, std::string_view needle, std::size_t from) {
  if (needle.size() < 2 || from > text.size() || needle.size() > text.size() - from) return kNone;
  const char* const base = text.data();
  // One past the last place where a whole needle still fits.
  const char* const stop = base + text.size() - needle.size() + 1;
  const std::size_t lastUnit = (needle.size() & ~std::size_t{1}) - 2;
  const char* at = base + from;
#if defined(__SSE2__)
  const std::size_t middle = lastUnit >= 2 ? lastUnit - 2 : 0;
  std::uint16_t firstUnitBytes = 0;
  std::uint16_t lastUnitBytes = 0;
  std::memcpy(&firstUnitBytes, needle.data(), 2);
  std::memcpy(&lastUnitBytes, needle.data() + lastUnit, 2);
  const __m128i wantedFirst = _mm_set1_epi16(static_cast<short>(firstUnitBytes));
  const __m128i wantedLast = _mm_set1_epi16(static_cast<short>(lastUnitBytes));
  const auto lastOffset = static_cast<std::ptrdiff_t>(lastUnit);
  const auto unitsAt = [](const char* group, __m128i wanted) {
    return _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(group)), wanted);
  };
  // Bit i of the mask: the place 2i bytes after `group` holds the first and the last unit.
  const auto hitsAt = [&](const char* group) {
    const __m128i low = _mm_and_si128(unitsAt(group, wantedFirst), unitsAt(group + lastOffset, wantedLast));
    const __m128i high =
        _mm_and_si128(unitsAt(group + kGroupSize, wantedFirst), unitsAt(group + kGroupSize + lastOffset, wantedLast));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(low, high)));
  };
  // The unit before the last first: a common pair of ends (a word's first and last letter) is
  // mostly told apart there without a call.
  const auto firstWhole = [&](const char* group, unsigned hits) -> const char* {
    for (; hits != 0; hits &= hits - 1) {
      const char* const candidate = group + 2 * firstSetBit(hits);
      if (candidate[middle] == needle[middle] && candidate[middle + 1] == needle[middle + 1] &&
          std::memcmp(candidate, needle.data(), needle.size()) == 0) {
        return candidate;
      }
    }
    return nullptr;
  };
  // 16 places from 2 * kGroupSize - 1 bytes before stop: the last one a group can hold.
  const char* const lastGroup = stop - (2 * kGroupSize - 1);
  const bool grouped = lastGroup >= at;
#if defined(TARNWICK_WIDE_UNIT_SEARCH)
  if (grouped && hasAvx2()) {
    if (const char* const found = findUnitsInWideGroups(at, lastGroup, needle, lastUnit)) {
      return static_cast<std::size_t>(found - base);
    }
  }
#endif
  for (; at <= lastGroup; at += 2 * kGroupSize) {
    if (const char* const found = firstWhole(at, hitsAt(at))) return static_cast<std::size_t>(found - base);
  }
  // The last group ends at stop and overlaps the one before; its places before `at` were seen.
  if (grouped && at < stop) {
    const auto seen = static_cast<unsigned>((at - lastGroup) / 2);
    if (const char* const found = firstWhole(at, hitsAt(lastGroup) >> seen)) {
      return static_cast<std::size_t>(found - base);
    }
    return kNone;
  }
#endif
  const char* const lastBytes = needle.data() + lastUnit;
  for (; at < stop; at += 2) {
    if (at[0] == needle[0] && at[1] == needle[1] && at[lastUnit] == lastBytes[0] && at[lastUnit + 1] == lastBytes[1] &&
        std::memcmp(at, needle.data(), needle.size()) == 0) {
      return static_cast<std::size_t>(at - base);
    }
  }
  return kNone;
}

bool findUnitMatchFrom(const LineRewriter& rule, std::string_view line, std::size_t from, MatchSpan& span,
                       std::size_t& resume) {
  return findMatchFromWith(rule, line, from, span, resume, findUnits);
}

namespace {

// Writes the code point as UTF-8 at out; gives the end.
char* putUtf8(std::uint32_t point, char* out) {
  if (point < 0x80) {
    *out++ = static_cast<char>(point);
  } else if (point < 0x800) {
    *out++ = static_cast<char>(0xC0 | (point >> 6));
    *out++ = static_cast<char>(0x80 | (point & 0x3F));
  } else if (point < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (point >> 12));
    *out++ = static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (point & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (point >> 18));
    *out++ = static_cast<char>(0x80 | ((point >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (point & 0x3F));
  }
  return out;
}

#if defined(__SSE2__)
// The 16 units at `at` written at out as 16 bytes, right for those of them that are ASCII; gives
// how many units from the first are.
int putAsciiGroup(const char* at, UnitOrder order, char* out) {
  __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + kGroupSize));
  if (order.bigEndian) {
    first = _mm_or_si128(_mm_srli_epi16(first, 8), _mm_slli_epi16(first, 8));
    second = _mm_or_si128(_mm_srli_epi16(second, 8), _mm_slli_epi16(second, 8));
  }
  const __m128i notAscii = _mm_set1_epi16(static_cast<short>(0xFF80));
  const __m128i zero = _mm_setzero_si128();
  const __m128i ascii = _mm_packs_epi16(_mm_cmpeq_epi16(_mm_and_si128(first, notAscii), zero),
                                        _mm_cmpeq_epi16(_mm_and_si128(second, notAscii), zero));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(first, second));
  const unsigned others = ~static_cast<unsigned>(_mm_movemask_epi8(ascii)) & 0xFFFFu;
  return firstSetBit(others | 0x10000u);
}
#endif

}  // namespace

void appendUtf8(std::uint32_t point, std::string& out) {
  char bytes[4];
  out.append(bytes, static_cast<std::size_t>(putUtf8(point, bytes) - bytes));
}

namespace {

// Most text is mostly ASCII: 16 units at a time go out as 16 bytes while they are. The units
// [0, size) written as UTF-8 at out, which has room for 3 bytes a unit and a group more; a lone
// surrogate as U+FFFD (counted in lone) or, keepLone, as its own three bytes. A high surrogate
// at the end waits for its partner unless atEnd. Gives how many bytes of units were taken.
std::size_t unitsToUtf8(const char* units, std::size_t size, UnitOrder order, bool keepLone, bool atEnd, char*& out,
                        std::size_t& lone) {
  std::size_t at = 0;
  while (at < size) {
    std::size_t stop = size;
#if defined(__SSE2__)
    // Up to the first character beyond ASCII in a group, which goes on its own.
    if (size - at >= 2 * kGroupSize) {
      const int ascii = putAsciiGroup(units + at, order, out);
      at += 2 * static_cast<std::size_t>(ascii);
      out += ascii;
      if (ascii == kGroupSize) continue;
      stop = at + 2;
    }
#endif
    while (at < stop) {
      std::uint32_t point = unitAt(units + at, order);
      if (point < 0x80) {
        *out++ = static_cast<char>(point);
        at += 2;
        continue;
      }
      const bool high = isHighSurrogate(static_cast<std::uint16_t>(point));
      if (high && at + 2 >= size && !atEnd) return at;
      at += 2;
      if (high && at < size && isLowSurrogate(unitAt(units + at, order))) {
        point = 0x10000 + ((point - 0xD800) << 10) + (unitAt(units + at, order) - 0xDC00u);
        at += 2;
      } else if (high || isLowSurrogate(static_cast<std::uint16_t>(point))) {
        ++lone;
        if (!keepLone) point = 0xFFFD;
      }
      out = putUtf8(point, out);
    }
  }
  return at;
}

}  // namespace

void viewAsUtf8(std::string_view line, UnitOrder order, Utf8View& view) {
  view.lone = 0;
  const std::size_t size = line.size() & ~std::size_t{1};
  const std::size_t most = size / 2 * 3 + kAsciiStore;
  if (view.bytes.size() < most) view.bytes.resize(std::max(most, 2 * view.bytes.size()));
  char* const begin = &view.bytes[0];
  char* out = begin;
  unitsToUtf8(line.data(), size, order, false, true, out, view.lone);
  view.text = std::string_view(begin, static_cast<std::size_t>(out - begin));
}

std::size_t appendUnitsAsUtf8(std::string_view units, UnitOrder order, bool atEnd, std::string& out) {
  const std::size_t size = units.size() & ~std::size_t{1};
  const std::size_t before = out.size();
  out.resize(before + size / 2 * 3 + kAsciiStore);
  char* const begin = &out[0];
  char* end = begin + before;
  std::size_t lone = 0;
  const std::size_t taken = unitsToUtf8(units.data(), size, order, true, atEnd, end, lone);
  out.resize(static_cast<std::size_t>(end - begin));
  return taken;
}

// Written through a pointer into room made first: a UTF-8 byte takes at most two bytes of units.
std::size_t appendUtf8AsUnits(std::string_view utf8, UnitOrder order, std::string& out, bool loneAllowed) {
  const std::size_t before = out.size();
  out.resize(before + 2 * utf8.size());
  char* const begin = &out[0];
  char* put = begin + before;
  const int highByte = order.bigEndian ? 0 : 1;
  const auto putUnit = [&put, highByte](std::uint32_t unit) {
    put[highByte] = static_cast<char>(unit >> 8);
    put[1 - highByte] = static_cast<char>(unit & 0xFF);
    put += 2;
  };
  std::size_t at = 0;
  bool broken = false;
  while (at < utf8.size()) {
#if defined(__SSE2__)
    // 16 bytes at a time become 16 units, the zero byte beside each in the unit's order, up to
    // the first that is no ASCII, which goes on its own (the room holds the whole group).
    if (utf8.size() - at >= kGroupSize) {
      const __m128i group = _mm_loadu_si128(reinterpret_cast<const __m128i*>(utf8.data() + at));
      const __m128i zero = _mm_setzero_si128();
      const __m128i low = order.bigEndian ? _mm_unpacklo_epi8(zero, group) : _mm_unpacklo_epi8(group, zero);
      const __m128i high = order.bigEndian ? _mm_unpackhi_epi8(zero, group) : _mm_unpackhi_epi8(group, zero);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(put), low);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(put + kGroupSize), high);
      const int ascii = firstSetBit(static_cast<unsigned>(_mm_movemask_epi8(group)) | 0x10000u);
      put += 2 * ascii;
      at += static_cast<std::size_t>(ascii);
      if (ascii == kGroupSize || at >= utf8.size()) continue;
    }
#endif
    const auto lead = static_cast<unsigned char>(utf8[at]);
    if (lead < 0x80) {
      putUnit(lead);
      ++at;
      continue;
    }
    const std::size_t more = lead >= 0xC2 && lead < 0xE0   ? 1
                             : lead >= 0xE0 && lead < 0xF0 ? 2
                             : lead >= 0xF0 && lead < 0xF5 ? 3
                                                           : 0;
    if (more == 0) {
      broken = true;
      break;
    }
    if (utf8.size() - at <= more) {
      // The rest may come with the next bytes, unless a byte already here cannot go on it.
      for (std::size_t k = at + 1; k < utf8.size(); ++k) {
        if ((static_cast<unsigned char>(utf8[k]) & 0xC0) != 0x80) broken = true;
      }
      break;
    }
    std::uint32_t point = lead & (0x3F >> more);
    for (std::size_t k = 1; k <= more; ++k) {
      const auto next = static_cast<unsigned char>(utf8[at + k]);
      if ((next & 0xC0) != 0x80) broken = true;
      point = (point << 6) | (next & 0x3F);
    }
    static constexpr std::uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    if (broken || point < kLeast[more] || point > 0x10FFFF || (!loneAllowed && point >= 0xD800 && point <= 0xDFFF)) {
      broken = true;
      break;
    }
    if (point >= 0x10000) {
      putUnit(0xD800 + ((point - 0x10000) >> 10));
      putUnit(0xDC00 + ((point - 0x10000) & 0x3FF));
    } else {
      putUnit(point);
    }
    at += more + 1;
  }
  out.resize(static_cast<std::size_t>(put - begin));
  return broken ? kNone : at;
}

std::uint64_t utf8SizeOfUnits(std::string_view units, UnitOrder order) {
  std::uint64_t size = 0;
  const std::size_t whole = units.size() & ~std::size_t{1};
  for (std::size_t at = 0; at < whole; at += 2) {
    const std::uint16_t unit = unitAt(units.data() + at, order);
    const bool paired = isHighSurrogate(unit) && at + 2 < whole && isLowSurrogate(unitAt(units.data() + at + 2, order));
    size += unit < 0x80 ? 1 : unit < 0x800 ? 2 : paired ? 4 : 3;
    if (paired) at += 2;
  }
  return size;
}

// A unit for each byte that is no continuation byte (10xxxxxx), and one more for each first
// byte of four (11110xxx); compared as signed bytes, 16 at a time.
std::uint64_t unitsOfUtf8(std::string_view utf8) {
  std::uint64_t units = 0;
  std::size_t at = 0;
#if defined(__SSE2__)
  // Most calls count the few bytes between two matches, which the words below take alone.
  if (utf8.size() >= 2 * kGroupSize) {
    const __m128i lastContinuation = _mm_set1_epi8(static_cast<char>(0xBF));
    const __m128i beforeFourFirst = _mm_set1_epi8(static_cast<char>(0xEF));
    const __m128i zero = _mm_setzero_si128();
    const __m128i one = _mm_set1_epi8(1);
    // Each byte counts 0, 1 or 2, summed in two 64-bit halves.
    __m128i sums = zero;
    for (; utf8.size() - at >= kGroupSize; at += kGroupSize) {
      const __m128i group = _mm_loadu_si128(reinterpret_cast<const __m128i*>(utf8.data() + at));
      const __m128i starts = _mm_cmpgt_epi8(group, lastContinuation);
      const __m128i fourFirst = _mm_and_si128(_mm_cmpgt_epi8(group, beforeFourFirst), _mm_cmplt_epi8(group, zero));
      const __m128i counts = _mm_add_epi8(_mm_and_si128(starts, one), _mm_and_si128(fourFirst, one));
      sums = _mm_add_epi64(sums, _mm_sad_epu8(counts, zero));
    }
    std::uint64_t halves[2];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(halves), sums);
    units += halves[0] + halves[1];
  }
#endif
  // Short texts (most pieces of a line) eight bytes at a time in a word: bit 7 of each byte of
  // (word << k) is bit 7 - k of the byte, and a multiply sums the bytes' counts in the top byte.
  constexpr std::uint64_t kTopBits = 0x8080808080808080u;
  constexpr std::uint64_t kEveryByte = 0x0101010101010101u;
  for (; utf8.size() - at >= 8; at += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, utf8.data() + at, 8);
    const std::uint64_t continuations = word & ~(word << 1) & kTopBits;
    const std::uint64_t fourFirsts = word & (word << 1) & (word << 2) & (word << 3) & kTopBits;
    units += 8 - (((continuations >> 7) * kEveryByte) >> 56) + (((fourFirsts >> 7) * kEveryByte) >> 56);
  }
  for (const char c : utf8.substr(at)) {
    const auto byte = static_cast<unsigned char>(c);
    units += (byte & 0xC0) != 0x80 ? 1 : 0;
    units += byte >= 0xF0 ? 1 : 0;
  }
  return units;
}

std::uint64_t unitsOfUtf8Within(std::string_view text, std::size_t from, std::size_t to) {
#if defined(__SSE2__)
  if (text.size() >= static_cast<std::size_t>(kGroupSize)) {
    const __m128i lastContinuation = _mm_set1_epi8(static_cast<char>(0xBF));
    const __m128i beforeFourFirst = _mm_set1_epi8(static_cast<char>(0xEF));
    const __m128i zero = _mm_setzero_si128();
    // Of the 16 bytes at `group`, those in mask: one unit for each that is no continuation byte,
    // one more for each first byte of four.
    const auto unitsIn = [&](const char* group, unsigned mask) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(group));
      const auto starts = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(bytes, lastContinuation)));
      const auto fours = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_and_si128(_mm_cmpgt_epi8(bytes, beforeFourFirst), _mm_cmplt_epi8(bytes, zero))));
      // Both masks counted in one word, by halves, nibbles and bytes (no popcnt in plain x86-64).
      std::uint32_t bits = (starts & mask) | ((fours & mask) << 16);
      bits -= (bits >> 1) & 0x55555555u;
      bits = (bits & 0x33333333u) + ((bits >> 2) & 0x33333333u);
      bits = (bits + (bits >> 4)) & 0x0F0F0F0Fu;
      return static_cast<std::uint64_t>((bits * 0x01010101u) >> 24);
    };
    std::uint64_t units = 0;
    std::size_t at = from;
    for (; to - at >= static_cast<std::size_t>(kGroupSize); at += kGroupSize)
      units += unitsIn(text.data() + at, 0xFFFFu);
    if (at < to) {
      // The group that ends at `to`, or the text's first where `to` lies within it.
      const auto rest = static_cast<unsigned>(to - at);
      if (to >= static_cast<std::size_t>(kGroupSize)) {
        units += unitsIn(text.data() + to - kGroupSize, (0xFFFFu << (kGroupSize - rest)) & 0xFFFFu);
      } else {
        units += unitsIn(text.data(), ((1u << rest) - 1u) << at);
      }
    }
    return units;
  }
#endif
  return unitsOfUtf8(text.substr(from, to - from));
}

bool surrogatesPaired(std::string_view units, UnitOrder order) {
  const char* const begin = units.data();
  const char* const end = begin + (units.size() & ~std::size_t{1});
  if (begin == end) return true;
  if (isLowSurrogate(unitAt(begin, order))) return false;
  const char* at = begin;
#if defined(__SSE2__)
  // A unit is a high surrogate exactly where the next is a low one: 8 units and the 8 after each
  // compared at once. The surrogate bits are told in the unit's own order, with no swap.
  const __m128i mask = _mm_set1_epi16(static_cast<short>(order.bigEndian ? 0x00FC : 0xFC00));
  const __m128i high = _mm_set1_epi16(static_cast<short>(order.bigEndian ? 0x00D8 : 0xD800));
  const __m128i low = _mm_set1_epi16(static_cast<short>(order.bigEndian ? 0x00DC : 0xDC00));
  for (; end - at >= kGroupSize + 2; at += kGroupSize) {
    const __m128i group = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 2));
    const __m128i highs = _mm_cmpeq_epi16(_mm_and_si128(group, mask), high);
    const __m128i lowsNext = _mm_cmpeq_epi16(_mm_and_si128(next, mask), low);
    if (_mm_movemask_epi8(_mm_xor_si128(highs, lowsNext)) != 0) return false;
  }
#endif
  for (; end - at >= 4; at += 2) {
    if (isHighSurrogate(unitAt(at, order)) != isLowSurrogate(unitAt(at + 2, order))) return false;
  }
  return !isHighSurrogate(unitAt(at, order));
}

bool holdsLineFeedUnit(std::string_view text, UnitOrder order) {
  const char* const begin = text.data();
  return findLineFeedUnit(begin, begin + (text.size() & ~std::size_t{1}), order) !=
         begin + (text.size() & ~std::size_t{1});
}

}  // namespace tarnwick
