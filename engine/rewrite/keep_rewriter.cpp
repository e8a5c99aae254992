// The layout-keeping rewrite over blocks: the find text or begin marker is searched over the
// whole block, and line ends are looked for only where the one-span-per-line rule needs them.
#include "rewrite/keep_rewriter.h"

#include <algorithm>
#include <string>

#include "match/byte_search.h"

namespace tarnwick {

namespace {

constexpr char kLineFeed = '\n';
constexpr char kCarriageReturn = '\r';

// An occurrence of a needle, or none (at == nullptr). undecided: it ends at the end of the bytes
// with a CR, and whether that CR begins a CR LF line end (and so is no part of the line) is
// known only with the next byte.
struct Found {
  const char* at = nullptr;
  bool undecided = false;
};

// The first occurrence in [from, end) that lies within a line: the needle never holds a LF,
// and one whose last byte is the CR of a CR LF is not in the line.
Found findInLine(const char* from, const char* end, std::string_view needle, bool atEnd) {
  const std::size_t length = needle.size();
  if (static_cast<std::size_t>(end - from) < length) return {};
  const char* const stop = end - length + 1;
  bool undecided = false;
  const auto inLine = [&](const char* candidate) {
    if (needle[length - 1] != kCarriageReturn) return true;
    if (candidate + length == end) {
      undecided = !atEnd;
      return true;
    }
    return candidate[length] != kLineFeed;
  };
  const char* const found = findNeedle(from, stop, needle.data(), length, inLine);
  if (found == stop) return {};
  return {found, undecided};
}

// Where a search that found nothing may stop writing: an occurrence may still begin in the
// last length - 1 bytes.
const char* safeEnd(const char* from, const char* end, std::size_t length, bool atEnd) {
  if (atEnd || static_cast<std::size_t>(end - from) < length) return atEnd ? end : from;
  return end - (length - 1);
}

struct Pass {
  const KeepRule& rule;
  KeepState& state;
  const char* const data;
  const char* const end;
  const bool atEnd;
  ByteSink& sink;
  const ReplacementSupply& supply;
  KeepCounts& counts;

  void emit(const char* from, const char* to) {
    if (to > from) sink.put(from, static_cast<std::size_t>(to - from));
  }

  KeepResult stopAt(const char* at) const {
    return {static_cast<std::size_t>(at - data), sink.failed ? KeepEnd::SinkFailed : KeepEnd::More};
  }

  // A line end between the last span and `to` begins a new line, for the count of lines.
  void settleLine(const char* from, const char* to) {
    if (state.lineMatched && findByte(from, to, kLineFeed) != to) state.lineMatched = false;
  }

  bool replace() {
    std::string_view text = supply.fixed;
    if (supply.next != nullptr && !supply.next(supply.context, text)) return false;
    ++counts.matches;
    if (!state.lineMatched) {
      state.lineMatched = true;
      ++counts.linesMatched;
    }
    sink.put(text);
    return true;
  }

  KeepResult keepAll();
  KeepResult firstTextFixed();
  KeepResult onlyMatched();
};

// The most common rule on its own: the first match of a find text in each line, one fixed
// replacement, the text not ending in CR (so every occurrence lies in its line). The state stays
// in locals, which the copies into the sink would otherwise make the compiler reload.
KeepResult Pass::firstTextFixed() {
  const std::string_view needle = rule.line.findText;
  const std::string_view text = supply.fixed;
  const std::size_t length = needle.size();
  const auto anywhere = [](const char*) { return true; };
  const char* pos = data;
  bool lineDone = state.lineDone;
  std::uint64_t matches = 0;
  for (;;) {
    if (lineDone) {
      const char* const lf = findByte(pos, end, kLineFeed);
      if (lf == end) {
        emit(pos, end);
        pos = end;
        break;
      }
      emit(pos, lf + 1);
      pos = lf + 1;
      lineDone = false;
    }
    if (static_cast<std::size_t>(end - pos) < length) {
      const char* const safe = atEnd ? end : pos;
      emit(pos, safe);
      pos = safe;
      break;
    }
    const char* const stop = end - length + 1;
    const char* const found = findNeedle(pos, stop, needle.data(), length, anywhere);
    if (found == stop) {
      const char* const safe = atEnd ? end : stop;
      emit(pos, safe);
      pos = safe;
      break;
    }
    emit(pos, found);
    sink.put(text);
    ++matches;
    pos = found + length;
    lineDone = true;
  }
  counts.matches += matches;
  counts.linesMatched += matches;
  state.lineDone = lineDone;
  state.lineMatched = lineDone;
  return stopAt(pos);
}

KeepResult Pass::keepAll() {
  const LineRewriter& line = rule.line;
  const char* pos = data;
  if (rule.never) {
    emit(pos, end);
    return stopAt(end);
  }
  const KeepResult replacementFailed{0, KeepEnd::ReplacementFailed};
  for (;;) {
    if (sink.failed) return stopAt(pos);
    if (state.dropping) {
      const char* const lf = findByte(pos, end, kLineFeed);
      if (lf == end) {
        // A CR at the end may be the first half of the line end, which stays.
        if (!atEnd && end > pos && end[-1] == kCarriageReturn) return stopAt(end - 1);
        return stopAt(end);
      }
      pos = lf > pos && lf[-1] == kCarriageReturn ? lf - 1 : lf;
      state.dropping = false;
      state.lineDone = true;
      continue;
    }
    if (state.lineDone) {
      const char* const lf = findByte(pos, end, kLineFeed);
      if (lf == end) {
        emit(pos, end);
        return stopAt(end);
      }
      emit(pos, lf + 1);
      pos = lf + 1;
      state.lineDone = false;
      state.lineMatched = false;
      continue;
    }
    switch (line.mode) {
      case MatchMode::Text:
      case MatchMode::BeginOnly: {
        const std::string_view needle = line.mode == MatchMode::Text ? line.findText : line.beginText;
        const Found found = findInLine(pos, end, needle, atEnd);
        if (found.at == nullptr || found.undecided) {
          const char* const safe = found.at != nullptr ? found.at : safeEnd(pos, end, needle.size(), atEnd);
          settleLine(pos, safe);
          emit(pos, safe);
          return stopAt(safe);
        }
        settleLine(pos, found.at);
        const char* const after = found.at + needle.size();
        if (line.mode == MatchMode::Text) {
          emit(pos, found.at);
          if (!replace()) return replacementFailed;
          if (!rule.all) state.lineDone = true;
        } else {
          emit(pos, line.include ? found.at : after);
          if (!replace()) return replacementFailed;
          state.dropping = true;
        }
        pos = after;
        continue;
      }
      case MatchMode::BeginEnd: {
        const std::size_t beginLength = line.beginText.size();
        const std::size_t endLength = line.endText.size();
        const char* begin = pos;
        const char* scan = nullptr;
        if (state.holding) {
          state.holding = false;
          scan = pos + state.heldScan;
        } else {
          const Found found = findInLine(pos, end, line.beginText, atEnd);
          if (found.at == nullptr || found.undecided) {
            const char* const safe = found.at != nullptr ? found.at : safeEnd(pos, end, beginLength, atEnd);
            settleLine(pos, safe);
            emit(pos, safe);
            return stopAt(safe);
          }
          begin = found.at;
          scan = begin + beginLength;
        }
        const char* const afterBegin = begin + beginLength;
        const Found closing = findInLine(scan, end, line.endText, atEnd);
        const char* const limit = closing.at != nullptr ? closing.at : end;
        const char* const lf = findByte(scan, limit, kLineFeed);
        if (lf != limit || (closing.at == nullptr && atEnd)) {
          // The line ends before an end marker: it has no span from here.
          const char* const to = lf != limit ? lf + 1 : end;
          emit(pos, to);
          pos = to;
          state.lineMatched = false;
          if (to == end) return stopAt(end);
          continue;
        }
        settleLine(pos, begin);
        if (closing.at == nullptr || closing.undecided) {
          emit(pos, begin);
          state.holding = true;
          const char* const resume =
              closing.at != nullptr ? closing.at : std::max(afterBegin, safeEnd(afterBegin, end, endLength, false));
          state.heldScan = static_cast<std::size_t>(resume - begin);
          return stopAt(begin);
        }
        emit(pos, line.include ? begin : afterBegin);
        if (!replace()) return replacementFailed;
        if (!line.include) emit(closing.at, closing.at + endLength);
        pos = closing.at + endLength;
        if (!rule.all) state.lineDone = true;
        continue;
      }
      case MatchMode::EndOnly: {
        // Here pos is where a line begins: the span runs from there.
        const std::size_t endLength = line.endText.size();
        const char* scan = pos;
        if (state.holding) {
          state.holding = false;
          scan = pos + state.heldScan;
        }
        const Found found = findInLine(scan, end, line.endText, atEnd);
        if (found.at == nullptr || found.undecided) {
          if (found.at == nullptr && atEnd) {
            emit(pos, end);
            return stopAt(end);
          }
          const char* const safe =
              found.at != nullptr ? found.at : std::max(scan, safeEnd(scan, end, endLength, false));
          const char* const lastLf = findLastByte(scan, safe, kLineFeed);
          const char* const lineStart = lastLf != nullptr ? lastLf + 1 : pos;
          emit(pos, lineStart);
          state.holding = true;
          state.heldScan = static_cast<std::size_t>(safe - lineStart);
          return stopAt(lineStart);
        }
        const char* const lastLf = findLastByte(scan, found.at, kLineFeed);
        const char* const lineStart = lastLf != nullptr ? lastLf + 1 : pos;
        emit(pos, lineStart);
        state.lineMatched = false;
        if (!replace()) return replacementFailed;
        if (!line.include) emit(found.at, found.at + endLength);
        pos = found.at + endLength;
        state.lineDone = true;
        continue;
      }
    }
  }
}

// Only the lines with a span are written: each line is held whole until its end is known.
KeepResult Pass::onlyMatched() {
  const char* pos = data;
  for (;;) {
    if (sink.failed) return stopAt(pos);
    if (pos == end) return stopAt(end);
    const char* scan = pos;
    if (state.holding) {
      state.holding = false;
      scan = pos + state.heldScan;
    }
    const char* const lf = findByte(scan, end, kLineFeed);
    if (lf == end && !atEnd) {
      state.holding = true;
      state.heldScan = static_cast<std::size_t>(end - pos);
      return stopAt(pos);
    }
    const char* contentEnd = lf;
    if (lf != end && lf > pos && lf[-1] == kCarriageReturn) --contentEnd;
    const char* const next = lf == end ? end : lf + 1;
    state.lineMatched = false;
    if (!rule.never) {
      const std::string_view content(pos, static_cast<std::size_t>(contentEnd - pos));
      std::size_t from = 0;
      MatchSpan span;
      std::size_t resume = 0;
      while (from <= content.size() && findMatchFrom(rule.line, content, from, span, resume)) {
        emit(pos + from, pos + span.start);
        if (!replace()) return {static_cast<std::size_t>(pos - data), KeepEnd::ReplacementFailed};
        from = span.stop;
        if (!rule.all) break;
        emit(pos + from, pos + resume);
        from = resume;
      }
      if (state.lineMatched) emit(pos + from, next);
    }
    pos = next;
  }
}

}  // namespace

void ByteSink::putLong(const char* data, std::size_t size) {
  if (!flush()) return;
  if (size >= capacity) {
    if (!writeOut(context, data, size)) failed = true;
    return;
  }
  std::memcpy(buffer.get(), data, size);
  used = size;
}

bool ByteSink::holdRange(const char* data, std::size_t size) {
  const auto at = reinterpret_cast<std::uintptr_t>(data);
  if (size == 0 || at < reinterpret_cast<std::uintptr_t>(sourceBegin) ||
      at + size > reinterpret_cast<std::uintptr_t>(sourceEnd)) {
    return false;
  }
  if (rangeSize != 0 && rangeData + rangeSize == data) {
    rangeSize += size;
    return true;
  }
  settleRange();
  rangeData = data;
  rangeSize = size;
  return true;
}

void ByteSink::settleHeldRange() {
  const char* const data = rangeData;
  const std::size_t size = rangeSize;
  rangeSize = 0;
  if (size < kKernelCopyFrom || copyOut == nullptr) {
    putHere(data, size);
    return;
  }
  if (!flush()) return;
  const std::uint64_t offset = sourceOffset + static_cast<std::uint64_t>(data - sourceBegin);
  if (!copyOut(context, offset, data, size)) failed = true;
}

bool ByteSink::flush() {
  settleRange();
  if (failed) return false;
  if (used != 0 && !writeOut(context, buffer.get(), used)) failed = true;
  used = 0;
  return !failed;
}

KeepRule makeKeepRule(LineRewriter line, bool all, bool unchanged) {
  KeepRule rule;
  const auto holdsLineFeed = [](const std::string& text) { return text.find(kLineFeed) != std::string::npos; };
  rule.never = holdsLineFeed(line.findText) || holdsLineFeed(line.beginText) || holdsLineFeed(line.endText);
  rule.line = std::move(line);
  rule.all = all;
  rule.unchanged = unchanged;
  return rule;
}

KeepResult rewriteKeep(const KeepRule& rule, KeepState& state, const char* data, std::size_t size, bool atEnd,
                       ByteSink& sink, const ReplacementSupply& supply, KeepCounts& counts) {
  Pass pass{rule, state, data, data + size, atEnd, sink, supply, counts};
  if (!rule.unchanged) return pass.onlyMatched();
  const bool firstText = rule.line.mode == MatchMode::Text && !rule.all && !rule.never;
  if (firstText && supply.next == nullptr && rule.line.findText.back() != kCarriageReturn) return pass.firstTextFixed();
  return pass.keepAll();
}

}  // namespace tarnwick
