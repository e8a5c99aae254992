// The multi-line rewrite over a moving window: a match is decided once the expression says that no
// more bytes could change it, and the bytes before the earliest undecided one go out.
#include "rewrite/multiline_rewriter.h"

#include <algorithm>

#include "match/literal_search.h"

namespace tarnwick {

namespace {

struct Window {
  const MultilineRule& rule;
  MultilineState& state;
  EditScratch& scratch;
  const std::string_view bytes;
  const bool atEnd;
  ByteSink& sink;
  const ReplacementSupply& supply;
  const ReplacementTemplate* fixed;
  MultilineCounts& counts;
  MultilineResult result;
  GroupSpans groups;
  GroupSpans markerGroups;
  std::string expanded;

  std::uint64_t end() const { return state.base + bytes.size(); }
  std::size_t at(std::uint64_t offset) const { return static_cast<std::size_t>(offset - state.base); }

  void emitTo(std::uint64_t to) {
    if (to <= state.emitted) return;
    sink.put(bytes.data() + at(state.emitted), static_cast<std::size_t>(to - state.emitted));
    state.emitted = to;
  }

  MultilineResult finish(std::uint64_t keepFrom) {
    const std::size_t consumed = at(std::max(keepFrom, state.base));
    state.base += consumed;
    result.consumed = consumed;
    if (result.end == MultilineEnd::More && sink.failed) result.end = MultilineEnd::SinkFailed;
    return result;
  }

  MultilineResult fail(MultilineEnd how) {
    result.end = how;
    return finish(state.base);
  }

  // What must stay: the bytes not yet out, and the ones a match may look back at.
  MultilineResult hold() {
    const std::size_t behind = regexLookbehind(rule.matcher.lines.whole);
    const std::uint64_t context = state.next >= behind ? state.next - behind : 0;
    return finish(std::min(state.emitted, context));
  }

  // With an offer, a match whose last line does not end within the window waits for more bytes,
  // unless the window from `from` on is at the limit already.
  bool waitsForItsLine(std::size_t from, std::size_t stop) const {
    if (rule.offer == nullptr || atEnd || bytes.size() - from > rule.limit) return false;
    if (stop > from && bytes[stop - 1] == '\n') return false;
    return bytes.find('\n', stop) == std::string_view::npos;
  }

  // The replacement of the matched bytes [start, stop) of the window (span: the groups' whole
  // match for an expression), or the bytes as they were when the offer leaves them; false when
  // the run must end (result.end says why).
  bool replace(GroupSpan span, std::size_t start, std::size_t stop) {
    const EditMatcher& m = rule.matcher;
    std::string_view text = supply.fixed;
    const bool fromFile = supply.next != nullptr;
    if (fromFile && state.replacementHeld) {
      text = state.heldReplacement;
    } else if (fromFile && !supply.next(supply.context, text)) {
      result.end = MultilineEnd::ReplacementFailed;
      return false;
    }
    state.replacementHeld = false;
    std::string_view made = text;
    if (m.kind == FindKind::Regex) {
      ReplacementTemplate own;
      const ReplacementTemplate* parsed = fromFile ? nullptr : fixed;
      if (parsed == nullptr) {
        TemplateError error;
        if (!parseReplacement(m, text, own, error)) {
          result.failure = "bad replacement: " + describeTemplateError(text, error);
          result.end = MultilineEnd::MatchFailed;
          return false;
        }
        parsed = &own;
      }
      expanded.clear();
      expandTemplate(*parsed, bytes, span, {&groups}, expanded);
      made = expanded;
    }
    if (rule.offer != nullptr &&
        !rule.offer(rule.offerContext, MultilineOffer{bytes, state.base, start, stop, made, atEnd})) {
      if (fromFile) {
        // The text may lie in the reader's block, which the next read replaces.
        if (text.data() != state.heldReplacement.data()) state.heldReplacement.assign(text.data(), text.size());
        state.replacementHeld = true;
      }
      sink.put(bytes.data() + start, stop - start);
      return true;
    }
    ++counts.matches;
    sink.put(made);
    return true;
  }

  // With --no-include the expression's match is only the bytes between the markers (the begin
  // marker before \K, the end marker in a lookahead); the end marker is taken where it stands,
  // and the search goes on after it.
  bool taken(std::size_t start, std::size_t stop) {
    emitTo(state.base + start);
    std::size_t after = stop;
    if (!rule.matcher.include && rule.matcher.lines.spans) {
      std::size_t unused = 0;
      if (matchInWindow(rule.matcher.lines.end, scratch.lines[2], bytes, stop, WindowStart::Anchored, !atEnd,
                        markerGroups, unused, result.failure) != WindowSearch::Found) {
        if (result.failure.empty()) result.failure = "the end marker of a span could not be found again";
        result.end = MultilineEnd::MatchFailed;
        return false;
      }
      after = markerGroups[0].stop;
    }
    if (!replace(GroupSpan{start, stop}, start, stop)) return false;
    sink.put(bytes.data() + stop, after - stop);
    state.emitted = state.next = state.base + after;
    state.afterEmpty = start == after;
    if (!rule.all) state.done = true;
    return true;
  }

  // A literal span by its markers alone: the next begin marker opens it, the first end marker
  // after that closes it. Gives the result when the window is done with.
  bool literalSpans(MultilineResult& done) {
    const MultilineSpan& lines = rule.matcher.lines;
    const std::size_t beginLength = lines.beginLiteral.text.size();
    const std::size_t endLength = lines.endLiteral.text.size();
    const std::size_t size = bytes.size();
    if (!state.open) {
      const std::size_t found = findLiteral(lines.beginLiteral, bytes, at(state.next));
      if (found == kNoMatch) {
        // A begin marker may still start in the last bytes.
        const std::size_t safe = atEnd ? size : std::max(at(state.next), size - std::min(size, beginLength - 1));
        emitTo(state.base + safe);
        state.next = state.base + safe;
        if (atEnd) state.done = true;
        done = atEnd ? MultilineResult{} : finish(state.next);
        return !atEnd;
      }
      emitTo(state.base + found);
      state.open = true;
      state.openAt = state.base + found;
      state.openBegin.assign(bytes.data() + found, beginLength);
      state.next = std::max(state.openAt + beginLength, state.endScan);
    }
    const std::size_t found = findLiteral(lines.endLiteral, bytes, at(state.next));
    if (found != kNoMatch && waitsForItsLine(at(state.openAt), found + endLength)) {
      done = finish(state.openAt);
      return true;
    }
    if (found != kNoMatch) {
      emitTo(state.openAt);
      if (!rule.matcher.include) sink.put(state.openBegin);
      const std::size_t from = at(state.openAt) + (rule.matcher.include ? 0 : beginLength);
      const std::size_t to = found + (rule.matcher.include ? endLength : 0);
      if (!replace(GroupSpan{found, found}, from, to)) {
        done = finish(state.base);
        return true;
      }
      if (!rule.matcher.include) sink.put(bytes.data() + found, endLength);
      state.open = state.letGo = false;
      state.emitted = state.next = state.endScan = state.base + found + endLength;
      if (!rule.all) state.done = true;
      return false;
    }
    state.next = std::max(state.next, state.base + (size - std::min(size, endLength - 1)));
    state.endScan = state.next;
    if (atEnd) {
      // No end marker follows this begin marker, nor any later one: the rest is as it was.
      state.open = false;
      state.done = true;
      if (state.letGo) {
        result.end = MultilineEnd::Unclosed;
        done = finish(end());
        return true;
      }
      return false;
    }
    if (state.letGo) {
      done = finish(state.next);
      return true;
    }
    if (end() - state.openAt > rule.limit) {
      if (rule.mayLetGo) {
        state.letGo = true;
        done = finish(state.next);
        return true;
      }
      // Given up: its first byte goes out as it was, and the search goes on after it.
      ++counts.givenUp;
      state.open = false;
      emitTo(state.openAt + 1);
      state.next = state.emitted;
      return false;
    }
    done = finish(state.openAt);
    return true;
  }

  // A match still open at `partial` that holds more than the limit: given up.
  void tooLong(std::size_t partial) {
    ++counts.givenUp;
    emitTo(state.base + partial + 1);
    state.next = state.emitted;
    state.afterEmpty = false;
  }

  MultilineResult run();
};

// How many bytes at the end of data are the start of a UTF-8 character whose other bytes are still
// to come (none when the last character is whole, or is no valid start).
std::size_t cutCharacterBytes(const char* data, std::size_t size) {
  for (std::size_t back = 1; back <= std::min<std::size_t>(size, 3); ++back) {
    const auto byte = static_cast<unsigned char>(data[size - back]);
    if ((byte & 0xC0) == 0x80) continue;
    const std::size_t length = (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 1;
    return length > back ? back : 0;
  }
  return 0;
}

MultilineResult Window::run() {
  const MultilineSpan& lines = rule.matcher.lines;
  for (;;) {
    if (sink.failed) return fail(MultilineEnd::SinkFailed);
    if (state.done) {
      emitTo(end());
      return finish(end());
    }
    if (!lines.endLiteral.text.empty()) {
      MultilineResult done;
      if (literalSpans(done)) return done;
      continue;
    }
    const std::size_t start = at(state.next);
    const std::size_t open = bytes.size() - start;
    if (state.pending && !atEnd && open < 2 * state.pendingSize && open <= rule.limit) return hold();
    state.pending = false;
    std::size_t partial = 0;
    const WindowSearch found = matchInWindow(lines.whole, scratch.lines[0], bytes, start,
                                             state.afterEmpty ? WindowStart::Retry : WindowStart::Search, !atEnd,
                                             groups, partial, result.failure);
    switch (found) {
      case WindowSearch::Failed: return fail(MultilineEnd::MatchFailed);
      case WindowSearch::Found:
        if (waitsForItsLine(groups[0].start, groups[0].stop)) return hold();
        if (!taken(groups[0].start, groups[0].stop)) return finish(state.base);
        continue;
      case WindowSearch::NotFound:
        if (state.afterEmpty) {
          // perl moves on by one character when the place of an empty match has no other.
          if (start >= bytes.size()) {
            if (!atEnd) return hold();
            state.done = true;
            continue;
          }
          std::size_t step = start + 1;
          if (regexIsUtf(lines.whole)) {
            while (step < bytes.size() && (static_cast<unsigned char>(bytes[step]) & 0xC0) == 0x80) ++step;
          }
          state.next = state.base + step;
          state.afterEmpty = false;
          continue;
        }
        if (atEnd) {
          state.done = true;
          continue;
        }
        emitTo(end());
        state.next = end();
        return hold();
      case WindowSearch::Partial:
        // PCRE2 counts what a lookbehind inspected into the partial match.
        partial = std::max(partial, start);
        emitTo(state.base + partial);
        if (state.base + partial > state.next) {
          state.next = state.base + partial;
          state.afterEmpty = false;
        }
        if (bytes.size() - partial > rule.limit) {
          tooLong(partial);
          continue;
        }
        state.pending = true;
        state.pendingSize = bytes.size() - partial;
        return hold();
    }
  }
}

}  // namespace

MultilineResult rewriteMultiline(const MultilineRule& rule, MultilineState& state, EditScratch& scratch,
                                 const char* data, std::size_t size, bool atEnd, ByteSink& sink,
                                 const ReplacementSupply& supply, const ReplacementTemplate* fixed,
                                 MultilineCounts& counts) {
  // An expression on characters takes a character cut at the window's end for invalid bytes, which
  // no item matches; the cut character comes again whole with the next bytes.
  if (!atEnd && regexIsUtf(rule.matcher.lines.whole)) size -= cutCharacterBytes(data, size);
  Window window{rule, state, scratch, std::string_view(data, size), atEnd, sink, supply, fixed, counts, {}, {}, {}, {}};
  return window.run();
}

}  // namespace tarnwick
