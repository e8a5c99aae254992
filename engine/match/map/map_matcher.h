// The many-literal matcher of a --map edit: the automaton of aho_corasick.h, or Hyperscan's
// literal mode where the build has it and the processor runs it. Both give the same hits: the
// leftmost occurrence of any key, the longest key there, then on after it. A MapMatcher is
// shared read-only by every thread; each thread searches with its own MapScratch.
//
// Line by line the automaton is the faster of the two (measured with 10,000 keys on 100 MB:
// Hyperscan spends 0.2-0.4 s compiling them and more than the automaton's scan in its calls, one
// a line), but its table grows with states × byte classes; past kAutomatonBudget the keys go to
// Hyperscan, whose database stays small.
#pragma once

#include <cstddef>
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
// library refuses the keys.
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

}  // namespace tarnwick
