// The many-literal matcher of a --map edit: the automaton of aho_corasick.h, or Hyperscan's
// literal mode where the build has it and the processor runs it. Both give the same hits: the
// leftmost occurrence of any key, the longest key there, then on after it. A MapMatcher is
// shared read-only by every thread; each thread searches with its own MapScratch.
//
// The automaton is the faster of the two (measured with 10,000 keys on 100 MB: Hyperscan spends
// 0.2-0.4 s compiling them and more than the automaton's scan in its calls, one a line; over
// text whose words run deep into the keys, the automaton's scan of whole blocks takes a third of
// the time its scan line by line does), but its table grows with states × byte classes; past
// kAutomatonBudget the keys go to Hyperscan, whose database stays small.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "match/map/aho_corasick.h"

namespace tarnwick {

enum class MapBackend { Automaton, Hyperscan, Auto };

// The automaton's table at most, estimated from the keys before it is built (Auto only).
constexpr std::size_t kAutomatonBudget = 64u * 1024 * 1024;

// Whether this build has Hyperscan and this processor can run it.
bool hyperscanAvailable();

struct MapMatcherState;
struct MapMatcher {
  std::shared_ptr<const MapMatcherState> state;
  MapBackend backend = MapBackend::Automaton;
};

// keys: non-empty, distinct (after folding with ignoreCase), as parseKeyMap gives them. Asking
// for Hyperscan where it is not available gives the automaton; Auto chooses as said above. False with a reason when the
// library refuses the keys, or when the automaton's table could pass 4 G transitions.
bool buildMapMatcher(const std::vector<std::string>& keys, bool ignoreCase, bool word, MapBackend preferred,
                     MapMatcher& matcher, std::string& error);

struct MapScratchState;
struct MapScratch {
  std::shared_ptr<MapScratchState> state;
};
MapScratch makeMapScratch(const MapMatcher& matcher);

// The replacements of one line, left to right; false with the library's reason when a scan fails.
bool findMapHits(const MapMatcher& matcher, MapScratch& scratch, std::string_view line, std::vector<MapHit>& hits,
                 std::string& failure);

// Whether the lines of a block may be scanned all at once (the automaton's, with no LF in a key):
// where keys are frequent in the text a scan over a block takes a fraction of the time the same
// bytes take line by line.
bool mapSearchesBlocks(const MapMatcher& matcher);

// From now on a line given to findMapHits that lies within `block` (whole lines, each but the
// last with its line end) and begins at one of its line starts is scanned only where the block's
// scan found keys ending in it; an empty block ends this. The block's bytes must stay in place
// until then. False, and no block, for a block of 4 GiB or more: its lines go one by one.
bool setMapBlock(MapScratch& scratch, std::string_view block);

// Whether findBlockHits may stand for the hits of the block's lines: as mapSearchesBlocks, and no
// key holds a CR (the block shows the CR before a LF, which no line holds).
bool mapHitsOverBlocks(const MapMatcher& matcher);

// Replaces hits with those of every line of the block of setMapBlock, left to right in block
// offsets; linesWithHits: how many of its lines have any.
void findBlockHits(const MapMatcher& matcher, MapScratch& scratch, std::vector<MapHit>& hits,
                   std::uint64_t& linesWithHits);

// The offset in the block of the first byte at or after `from` (a line's start) at which a key
// ends; false when there is none. The line of that byte may still have no hit: the word rule may
// refuse it, and the byte may be the CR before a LF, which is no part of the line.
bool findMapInBlock(const MapMatcher& matcher, MapScratch& scratch, std::size_t from, std::size_t& at);

}  // namespace tarnwick
