// An Aho–Corasick automaton over many literal keys, for the leftmost-longest replacement of a
// many-literal edit where no matching library exists (the Windows build). Built once, then
// read-only: any number of threads may search with it at once.
//
// The automaton is a full table of transitions over classes of bytes: every byte that occurs
// in a key has a class of its own (with ignoreCase both cases of a letter share one) and all
// other bytes share class 0, so the table is states × classes and a step is two lookups. A
// transition holds the row where the next state's transitions begin, which saves the step a
// multiplication on the chain of loads that bounds its speed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// One replacement: [start, stop) of the line is key number `key`.
struct MapHit {
  std::size_t start = 0;
  std::size_t stop = 0;
  std::uint32_t key = 0;
};

// Invariants: startsKey[b] is true exactly where the root has an edge for b; next has states × classCount entries, and
// next[s × classCount + c] is t × classCount for the state t that s goes to on class c; for each state, depth is the
// length of the text it stands for, key is the key ending exactly there or kNoKey, and output is the nearest state on
// its failure chain (itself excluded) that ends a key, or 0 (the root ends none). The states at which some key ends
// (key or output set) are numbered from firstEnding on, all others below it, the root 0. lineFeedInKey and
// carriageReturnInKey say that a key holds a LF or a CR.
struct AhoCorasick {
  static constexpr std::uint32_t kNoKey = UINT32_MAX;
  std::uint8_t classOf[256] = {};
  bool startsKey[256] = {};  // the first bytes of the keys (both cases with ignoreCase)
  std::uint32_t classCount = 1;
  std::vector<std::uint32_t> next;
  std::vector<std::uint32_t> depth;
  std::vector<std::uint32_t> key;
  std::vector<std::uint32_t> output;
  std::uint32_t firstEnding = 1;
  bool lineFeedInKey = false;
  bool carriageReturnInKey = false;
};

// keys must be non-empty and distinct (after folding, with ignoreCase).
AhoCorasick buildAhoCorasick(const std::vector<std::string>& keys, bool ignoreCase);

// Replaces hits with the line's replacements: the leftmost occurrence of any key, the longest
// key there, then the same again after it, never overlapping. With word, an occurrence that
// touches a word byte on either side is not one. The scan may begin within the line, at `from`
// with the automaton at `row` (a row of next) after the bytes before it, and end at `stop`,
// where the caller knows that the line's bytes before them and after it end no key.
void findKeyHits(const AhoCorasick& automaton, std::string_view line, bool word, std::vector<MapHit>& hits,
                 std::size_t from = 0, std::uint32_t row = 0, std::size_t stop = SIZE_MAX);

// A block is scanned as this many streams at once, each over its own lines, so that their loads
// from the table overlap instead of each waiting for the one before.
constexpr std::size_t kKeyEndStreams = 8;

// Where keys end in one line of a block: the offsets of the first and the last byte at which one
// does, and the automaton's row after the first, from where the line's scan may go on.
struct LineKeyEnds {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  std::uint32_t row = 0;
};

// The room findLineKeyEnds works in, kept from block to block.
struct KeyEndLists {
  std::vector<LineKeyEnds> streams[kKeyEndStreams];
};

// Replaces ends with the key ends of each line of block in which a key ends, in order; a line is
// its bytes up to and with a LF. No key may hold a LF, and the block must be shorter than 4 GiB.
void findLineKeyEnds(const AhoCorasick& automaton, std::string_view block, KeyEndLists& lists,
                     std::vector<LineKeyEnds>& ends);

}  // namespace tarnwick
