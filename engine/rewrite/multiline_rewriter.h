// The layout-keeping rewrite with matches that may cross line ends: one expression over a window
// of the whole stream, as perl -0pe applies s///, the window moving on a block at a time. Pure:
// bytes in, bytes to a sink; a rewriter, its state and its scratch belong to one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "match/edit_matcher.h"
#include "rewrite/keep_rewriter.h"

namespace tarnwick {

// Where the stream stands, in input offsets. Invariants: base <= emitted <= next while no span
// is let go; every byte before emitted has gone to the sink or was replaced. open: a literal span
// began at openAt (openBegin: its begin marker's bytes) and its end marker is searched for from
// next; letGo: its bytes are no longer held, as the input can be read again. endScan: no end
// marker begins between the last span's begin and here, so a later begin need not look again.
struct MultilineState {
  bool open = false;
  std::uint64_t endScan = 0;
  std::uint64_t base = 0;  // the offset of the window's first byte
  std::uint64_t next = 0;  // where the next search begins
  std::uint64_t emitted = 0;
  bool afterEmpty = false;  // the last match was empty and ended at next
  bool done = false;        // no match can follow: the rest goes out as it is
  bool letGo = false;
  std::uint64_t openAt = 0;
  std::string openBegin;
  // The match left open at next when the window held pendingSize bytes from there: it is tried
  // again only once the window has doubled, so that a long open match is not searched from its
  // start with every block.
  bool pending = false;
  std::size_t pendingSize = 0;
  // A replacement-file line whose match the offer left as it was: it goes to the next match.
  bool replacementHeld = false;
  std::string heldReplacement;
};

struct MultilineCounts {
  std::uint64_t matches = 0;
  std::uint64_t givenUp = 0;  // matches begun that were given up at the limit
};

// Unclosed: the stream ended inside a span that was let go: the bytes from openAt to the end are
// to be written as they were, by reading them again. MatchFailed: failure says why.
enum class MultilineEnd { More, SinkFailed, ReplacementFailed, MatchFailed, Unclosed };

struct MultilineResult {
  std::size_t consumed = 0;
  MultilineEnd end = MultilineEnd::More;
  std::string failure;
};

// A match about to be replaced, as the window holds it: window[start, stop) becomes replacement.
// lineComplete: the window holds the line end after the match, or nothing follows it.
struct MultilineOffer {
  std::string_view window;
  std::uint64_t base = 0;  // the window's first byte in the input
  std::size_t start = 0;
  std::size_t stop = 0;
  std::string_view replacement;
  bool atEnd = false;
};

// all: every match, else the first of the stream. limit: the most bytes a match may hold open
// in the window before it is let go (mayLetGo, a literal span of a file that can be read again)
// or given up (its first byte goes out as it was and the search goes on after it).
// offer, when set, is asked of each match before it is replaced (context passed back); false
// leaves the match as it was, and with !all ends the search as a replaced first match does. The
// match waits for the line end after it to be in the window, up to the limit, so that the offer
// sees its whole last line.
struct MultilineRule {
  const EditMatcher& matcher;
  bool all = false;
  std::size_t limit = 0;
  bool mayLetGo = false;
  bool (*offer)(void* context, const MultilineOffer& match) = nullptr;
  void* offerContext = nullptr;
};

// Rewrites what can be decided of the window data[0, size), which begins at state.base; atEnd:
// no bytes follow. The bytes from `consumed` on must come again at the start of the next call
// (state.base has moved past the others). fixed: the parsed --replace text of an expression, or
// null to parse each text that supply gives.
MultilineResult rewriteMultiline(const MultilineRule& rule, MultilineState& state, EditScratch& scratch,
                                 const char* data, std::size_t size, bool atEnd, ByteSink& sink,
                                 const ReplacementSupply& supply, const ReplacementTemplate* fixed,
                                 MultilineCounts& counts);

}  // namespace tarnwick
