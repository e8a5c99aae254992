// Searches over UTF-16 code units kept as the file's bytes: a byte search finds the candidates,
// and only those on a unit's first byte count.
#include "rewrite/wide_lines.h"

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

std::size_t findUnits(std::string_view text, std::string_view needle, std::size_t from) {
  for (;;) {
    const std::size_t at = findBytes(text, needle, from);
    if (at == kNone || (at & 1) == 0) return at;
    from = at + 1;
  }
}

bool findUnitMatchFrom(const LineRewriter& rule, std::string_view line, std::size_t from, MatchSpan& span,
                       std::size_t& resume) {
  return findMatchFromWith(rule, line, from, span, resume, findUnits);
}

bool holdsLineFeedUnit(std::string_view text, UnitOrder order) {
  const char* const begin = text.data();
  return findLineFeedUnit(begin, begin + (text.size() & ~std::size_t{1}), order) !=
         begin + (text.size() & ~std::size_t{1});
}

}  // namespace tarnwick
