// Choosing the many-literal backend, and turning Hyperscan's every-occurrence reports into the
// leftmost-longest replacements.
#include "match/map/map_matcher.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "match/literal_search.h"

#if TARNWICK_HAVE_HYPERSCAN
#include <hs.h>
#endif

namespace tarnwick {

struct MapMatcherState {
  MapMatcherState() = default;
  MapMatcherState(const MapMatcherState&) = delete;
  MapMatcherState& operator=(const MapMatcherState&) = delete;
  ~MapMatcherState() {
#if TARNWICK_HAVE_HYPERSCAN
    hs_free_database(database);
#endif
  }

  bool word = false;
  AhoCorasick automaton;  // empty when Hyperscan does the work
  std::vector<std::size_t> keyLengths;
#if TARNWICK_HAVE_HYPERSCAN
  hs_database_t* database = nullptr;
#endif
};

struct MapScratchState {
  MapScratchState() = default;
  MapScratchState(const MapScratchState&) = delete;
  MapScratchState& operator=(const MapScratchState&) = delete;
  ~MapScratchState() {
#if TARNWICK_HAVE_HYPERSCAN
    hs_free_scratch(scratch);
#endif
  }

  std::vector<MapHit> found;
  // The block of setMapBlock; once scanned, keyEnds holds the key ends of each of its lines that
  // has one, and nextEnd the first of them that a search may still ask for.
  std::string_view block;
  bool blockScanned = false;
  std::vector<LineKeyEnds> keyEnds;
  std::size_t nextEnd = 0;
  KeyEndLists lists;
#if TARNWICK_HAVE_HYPERSCAN
  hs_scratch_t* scratch = nullptr;
#endif
};

bool hyperscanAvailable() {
#if TARNWICK_HAVE_HYPERSCAN
  return hs_valid_platform() == HS_SUCCESS;
#else
  return false;
#endif
}

namespace {

// States are at most the keys' bytes and one; classes the distinct bytes and one.
std::uint64_t automatonEstimate(const std::vector<std::string>& keys, bool ignoreCase) {
  bool seen[256] = {};
  std::uint64_t classes = 1;
  std::uint64_t states = 1;
  for (const std::string& key : keys) {
    states += key.size();
    for (char c : key) {
      const auto b = static_cast<unsigned char>(ignoreCase ? foldByte(c) : c);
      if (!seen[b]) ++classes;
      seen[b] = true;
    }
  }
  return states * classes * sizeof(std::uint32_t);
}

}  // namespace

bool buildMapMatcher(const std::vector<std::string>& keys, bool ignoreCase, bool word, MapBackend preferred,
                     MapMatcher& matcher, std::string& error) {
  if (preferred == MapBackend::Auto) {
    preferred = automatonEstimate(keys, ignoreCase) > kAutomatonBudget ? MapBackend::Hyperscan : MapBackend::Automaton;
  }
  auto state = std::make_shared<MapMatcherState>();
  state->word = word;
  matcher.backend = MapBackend::Automaton;
#if TARNWICK_HAVE_HYPERSCAN
  if (preferred == MapBackend::Hyperscan && hyperscanAvailable() && !keys.empty()) {
    std::vector<const char*> texts;
    std::vector<std::size_t> lengths;
    std::vector<unsigned> ids;
    for (std::size_t k = 0; k < keys.size(); ++k) {
      texts.push_back(keys[k].data());
      lengths.push_back(keys[k].size());
      ids.push_back(static_cast<unsigned>(k));
    }
    const std::vector<unsigned> flags(keys.size(), ignoreCase ? HS_FLAG_CASELESS : 0u);
    hs_compile_error_t* compileError = nullptr;
    if (hs_compile_lit_multi(texts.data(), flags.data(), ids.data(), lengths.data(), static_cast<unsigned>(keys.size()),
                             HS_MODE_BLOCK, nullptr, &state->database, &compileError) != HS_SUCCESS) {
      error = compileError != nullptr && compileError->message != nullptr ? compileError->message
                                                                          : "Hyperscan refused the keys";
      hs_free_compile_error(compileError);
      return false;
    }
    state->keyLengths = std::move(lengths);
    matcher.backend = MapBackend::Hyperscan;
  }
#else
  (void)preferred;
  (void)error;
#endif
  if (matcher.backend == MapBackend::Automaton) {
    // A transition holds a row's place in the table as 32 bits.
    if (automatonEstimate(keys, ignoreCase) / sizeof(std::uint32_t) > UINT32_MAX) {
      error = "the keys are too many for the automaton";
      return false;
    }
    state->automaton = buildAhoCorasick(keys, ignoreCase);
  }
  matcher.state = std::move(state);
  return true;
}

MapScratch makeMapScratch(const MapMatcher& matcher) {
  MapScratch scratch;
  scratch.state = std::make_shared<MapScratchState>();
#if TARNWICK_HAVE_HYPERSCAN
  if (matcher.state->database != nullptr) hs_alloc_scratch(matcher.state->database, &scratch.state->scratch);
#else
  (void)matcher;
#endif
  return scratch;
}

#if TARNWICK_HAVE_HYPERSCAN
namespace {

struct Collecting {
  const MapMatcherState& matcher;
  std::vector<MapHit>& found;
};

int onOccurrence(unsigned int id, unsigned long long, unsigned long long to, unsigned int, void* context) {
  auto& c = *static_cast<Collecting*>(context);
  const std::size_t stop = static_cast<std::size_t>(to);
  c.found.push_back({stop - c.matcher.keyLengths[id], stop, id});
  return 0;
}

}  // namespace
#endif

namespace {

// The key ends of the first line of the block at or after `from` that has any, the block scanned
// first where it is new; false when no line has.
bool keyEndsFrom(const MapMatcher& matcher, MapScratchState& s, std::size_t from, const LineKeyEnds*& ends) {
  if (!s.blockScanned) {
    findLineKeyEnds(matcher.state->automaton, s.block, s.lists, s.keyEnds);
    s.blockScanned = true;
    s.nextEnd = 0;
  }
  // The searches go forward through the block, a line at a time, mostly to the next line with a
  // key end; one that goes back looks again from the start.
  if (s.nextEnd > 0 && s.keyEnds[s.nextEnd - 1].first >= from) s.nextEnd = 0;
  if (s.nextEnd < s.keyEnds.size() && s.keyEnds[s.nextEnd].first < from) ++s.nextEnd;
  if (s.nextEnd < s.keyEnds.size() && s.keyEnds[s.nextEnd].first < from) {
    s.nextEnd = static_cast<std::size_t>(
        std::lower_bound(s.keyEnds.begin() + static_cast<std::ptrdiff_t>(s.nextEnd), s.keyEnds.end(), from,
                         [](const LineKeyEnds& line, std::size_t offset) { return line.first < offset; }) -
        s.keyEnds.begin());
  }
  if (s.nextEnd == s.keyEnds.size()) return false;
  ends = &s.keyEnds[s.nextEnd];
  return true;
}

}  // namespace

bool findMapHits(const MapMatcher& matcher, MapScratch& scratch, std::string_view line, std::vector<MapHit>& hits,
                 std::string& failure) {
  const MapMatcherState& m = *matcher.state;
#if TARNWICK_HAVE_HYPERSCAN
  if (m.database != nullptr) {
    MapScratchState& s = *scratch.state;
    if (s.scratch == nullptr) {
      failure = "Hyperscan could not allocate its scratch space";
      return false;
    }
    if (line.size() > UINT_MAX) {
      failure = "a line of 4 GiB or more is longer than Hyperscan takes";
      return false;
    }
    s.found.clear();
    Collecting collecting{m, s.found};
    if (hs_scan(m.database, line.data(), static_cast<unsigned>(line.size()), 0, s.scratch, onOccurrence, &collecting) !=
        HS_SUCCESS) {
      failure = "Hyperscan's scan failed";
      return false;
    }
    if (m.word) {
      s.found.erase(std::remove_if(s.found.begin(), s.found.end(),
                                   [&](const MapHit& h) { return touchesWord(line, h.start, h.stop); }),
                    s.found.end());
    }
    // Every occurrence of every key was reported; the leftmost, longest first, then greedily on.
    std::sort(s.found.begin(), s.found.end(), [](const MapHit& a, const MapHit& b) {
      return a.start != b.start ? a.start < b.start : a.stop > b.stop;
    });
    hits.clear();
    std::size_t free = 0;
    for (const MapHit& h : s.found) {
      if (h.start < free) continue;
      hits.push_back(h);
      free = h.stop;
    }
    return true;
  }
#else
  (void)failure;
#endif
  MapScratchState& s = *scratch.state;
  const auto at = reinterpret_cast<std::uintptr_t>(line.data());
  const auto begin = reinterpret_cast<std::uintptr_t>(s.block.data());
  if (!s.block.empty() && at >= begin && at + line.size() <= begin + s.block.size()) {
    // The line's scan goes on from its first key end, as if it had come there from its start,
    // and stops after the last.
    const std::size_t lineStart = at - begin;
    const LineKeyEnds* ends = nullptr;
    if (!keyEndsFrom(matcher, s, lineStart, ends) || ends->first >= lineStart + line.size()) {
      hits.clear();
      return true;
    }
    findKeyHits(m.automaton, line, m.word, hits, ends->first - lineStart + 1, ends->row, ends->last - lineStart + 1);
    return true;
  }
  findKeyHits(m.automaton, line, m.word, hits);
  return true;
}

bool mapSearchesBlocks(const MapMatcher& matcher) {
  return matcher.backend == MapBackend::Automaton && !matcher.state->automaton.lineFeedInKey;
}

bool setMapBlock(MapScratch& scratch, std::string_view block) {
  MapScratchState& s = *scratch.state;
  const bool fits = block.size() <= UINT32_MAX;
  s.block = fits ? block : std::string_view();
  s.blockScanned = false;
  return fits;
}

bool mapHitsOverBlocks(const MapMatcher& matcher) {
  return mapSearchesBlocks(matcher) && !matcher.state->automaton.carriageReturnInKey;
}

void findBlockHits(const MapMatcher& matcher, MapScratch& scratch, std::vector<MapHit>& hits,
                   std::uint64_t& linesWithHits) {
  const MapMatcherState& m = *matcher.state;
  MapScratchState& s = *scratch.state;
  hits.clear();
  linesWithHits = 0;
  const LineKeyEnds* unused = nullptr;
  keyEndsFrom(matcher, s, 0, unused);
  // The bytes around a line are its line ends, which are no word bytes, as nothing is beyond a
  // line's own edges; so the block may stand for each line.
  for (const LineKeyEnds& ends : s.keyEnds) {
    findKeyHits(m.automaton, s.block, m.word, s.found, ends.first + std::size_t{1}, ends.row,
                ends.last + std::size_t{1});
    if (s.found.empty()) continue;
    ++linesWithHits;
    hits.insert(hits.end(), s.found.begin(), s.found.end());
  }
}

bool findMapInBlock(const MapMatcher& matcher, MapScratch& scratch, std::size_t from, std::size_t& at) {
  const LineKeyEnds* ends = nullptr;
  if (!keyEndsFrom(matcher, *scratch.state, from, ends)) return false;
  at = ends->first;
  return true;
}

}  // namespace tarnwick
