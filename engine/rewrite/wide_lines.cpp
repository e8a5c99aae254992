// Searches over UTF-16 code units kept as the file's bytes: a byte search finds the candidates,
// and only those on a unit's first byte count.
#include "rewrite/wide_lines.h"

#include <cstring>

#include "match/byte_search.h"

namespace tarnwick {

namespace {

constexpr std::size_t kNone = std::string_view::npos;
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
  for (const char* at = findLineFeedUnit(from, end, order); at != end; at = findLineFeedUnit(at + 2, end, order)) {
    ++count;
  }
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

void appendUtf8(std::uint32_t point, std::string& out) {
  if (point < 0x80) {
    out += static_cast<char>(point);
  } else if (point < 0x800) {
    out += static_cast<char>(0xC0 | (point >> 6));
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else if (point < 0x10000) {
    out += static_cast<char>(0xE0 | (point >> 12));
    out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (point >> 18));
    out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  }
}

void viewAsUtf8(std::string_view line, UnitOrder order, Utf8View& view) {
  view.text.clear();
  view.fromUnits.clear();
  view.lone = 0;
  const std::size_t size = line.size() & ~std::size_t{1};
  for (std::size_t at = 0; at < size;) {
    const std::size_t begin = at;
    std::uint32_t point = unitAt(line.data() + at, order);
    at += 2;
    if (isHighSurrogate(static_cast<std::uint16_t>(point)) && at < size &&
        isLowSurrogate(unitAt(line.data() + at, order))) {
      point = 0x10000 + ((point - 0xD800) << 10) + (unitAt(line.data() + at, order) - 0xDC00u);
      at += 2;
    } else if (isHighSurrogate(static_cast<std::uint16_t>(point)) ||
               isLowSurrogate(static_cast<std::uint16_t>(point))) {
      point = 0xFFFD;
      ++view.lone;
    }
    appendUtf8(point, view.text);
    view.fromUnits.push_back(static_cast<std::uint32_t>(begin));
    view.fromUnits.resize(view.text.size(), Utf8View::kInsideCharacter);
  }
  view.fromUnits.push_back(static_cast<std::uint32_t>(size));
}

std::size_t appendUnitsAsUtf8(std::string_view units, UnitOrder order, bool atEnd, std::string& out) {
  const std::size_t size = units.size() & ~std::size_t{1};
  std::size_t at = 0;
  while (at < size) {
    std::uint32_t point = unitAt(units.data() + at, order);
    if (isHighSurrogate(static_cast<std::uint16_t>(point))) {
      if (at + 2 >= size && !atEnd) break;
      if (at + 2 < size && isLowSurrogate(unitAt(units.data() + at + 2, order))) {
        point = 0x10000 + ((point - 0xD800) << 10) + (unitAt(units.data() + at + 2, order) - 0xDC00u);
        at += 2;
      }
    }
    at += 2;
    appendUtf8(point, out);
  }
  return at;
}

std::size_t appendUtf8AsUnits(std::string_view utf8, UnitOrder order, std::string& out) {
  const auto putUnit = [&out, order](std::uint32_t unit) {
    const char high = static_cast<char>(unit >> 8);
    const char low = static_cast<char>(unit & 0xFF);
    out += order.bigEndian ? high : low;
    out += order.bigEndian ? low : high;
  };
  std::size_t at = 0;
  while (at < utf8.size()) {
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
    if (more == 0) return kNone;
    if (utf8.size() - at <= more) {
      // The rest may come with the next bytes, unless a byte already here cannot go on it.
      for (std::size_t k = at + 1; k < utf8.size(); ++k) {
        if ((static_cast<unsigned char>(utf8[k]) & 0xC0) != 0x80) return kNone;
      }
      break;
    }
    std::uint32_t point = lead & (0x3F >> more);
    for (std::size_t k = 1; k <= more; ++k) {
      const auto next = static_cast<unsigned char>(utf8[at + k]);
      if ((next & 0xC0) != 0x80) return kNone;
      point = (point << 6) | (next & 0x3F);
    }
    static constexpr std::uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    if (point < kLeast[more] || point > 0x10FFFF) return kNone;
    if (point >= 0x10000) {
      putUnit(0xD800 + ((point - 0x10000) >> 10));
      putUnit(0xDC00 + ((point - 0x10000) & 0x3FF));
    } else {
      putUnit(point);
    }
    at += more + 1;
  }
  return at;
}

std::uint64_t unitsOfUtf8(std::string_view utf8) {
  std::uint64_t units = 0;
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    units += (byte & 0xC0) != 0x80 ? 1 : 0;
    units += byte >= 0xF0 ? 1 : 0;
  }
  return units;
}

bool holdsLineFeedUnit(std::string_view text, UnitOrder order) {
  const char* const begin = text.data();
  return findLineFeedUnit(begin, begin + (text.size() & ~std::size_t{1}), order) !=
         begin + (text.size() & ~std::size_t{1});
}

}  // namespace tarnwick
