// The many-literal matcher of a --map edit: Hyperscan's literal mode where the build has it and
// the processor runs it, the automaton of aho_corasick.h otherwise. Both give the same hits: the
// leftmost occurrence of any key, the longest key there, then on after it. A MapMatcher is
// shared read-only by every thread; each thread searches with its own MapScratch.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "aho_corasick.h"

namespace tarnwick {

enum class MapBackend { Automaton, Hyperscan };

// Whether this build has Hyperscan and this processor can run it.
bool hyperscanAvailable();

struct MapMatcherState;
struct MapMatcher {
  std::shared_ptr<const MapMatcherState> state;
  MapBackend backend = MapBackend::Automaton;
};

// keys: non-empty, distinct (after folding with ignoreCase), as parseKeyMap gives them. Asking
// for Hyperscan where it is not available gives the automaton. False with a reason when the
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
