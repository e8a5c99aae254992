// Building the automaton's table breadth first, and the leftmost-longest scan over a line.
#include "match/map/aho_corasick.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "match/literal_search.h"

namespace tarnwick {

namespace {

// Where keys share many prefixes with the text, the scan is in some state at nearly every byte;
// with the states where a key ends numbered last, one comparison tells it that nothing ends here,
// without loading the key and output of every state it passes.
void renumberEndingStatesLast(AhoCorasick& a) {
  const std::size_t states = a.depth.size();
  const std::size_t width = a.classCount;
  const auto ends = [&a](std::size_t s) { return a.key[s] != AhoCorasick::kNoKey || a.output[s] != 0; };
  std::vector<std::uint32_t> renamed(states);
  std::uint32_t taken = 0;
  for (std::size_t s = 0; s < states; ++s) {
    if (!ends(s)) renamed[s] = taken++;
  }
  a.firstEnding = taken;
  for (std::size_t s = 0; s < states; ++s) {
    if (ends(s)) renamed[s] = taken++;
  }
  std::vector<std::uint32_t> next(a.next.size());
  std::vector<std::uint32_t> depth(states);
  std::vector<std::uint32_t> key(states);
  std::vector<std::uint32_t> output(states);
  for (std::size_t s = 0; s < states; ++s) {
    const std::size_t to = renamed[s];
    for (std::size_t c = 0; c < width; ++c) {
      next[to * width + c] = renamed[a.next[s * width + c]] * static_cast<std::uint32_t>(width);
    }
    depth[to] = a.depth[s];
    key[to] = a.key[s];
    output[to] = a.output[s] == 0 ? 0 : renamed[a.output[s]];
  }
  a.next = std::move(next);
  a.depth = std::move(depth);
  a.key = std::move(key);
  a.output = std::move(output);
}

}  // namespace

AhoCorasick buildAhoCorasick(const std::vector<std::string>& keys, bool ignoreCase) {
  AhoCorasick a;
  for (const std::string& k : keys) {
    for (char c : k) {
      a.lineFeedInKey |= c == '\n';
      a.carriageReturnInKey |= c == '\r';
      const std::uint8_t b = static_cast<std::uint8_t>(ignoreCase ? foldByte(c) : c);
      if (a.classOf[b] == 0) a.classOf[b] = static_cast<std::uint8_t>(a.classCount++);
    }
  }
  if (ignoreCase) {
    for (int b = 'A'; b <= 'Z'; ++b) a.classOf[b] = a.classOf[b - 'A' + 'a'];
  }
  const std::uint32_t width = a.classCount;
  // While the trie is built, 0 in a row means "no child": no edge of a trie leads to the root.
  a.next.assign(width, 0);
  a.depth.assign(1, 0);
  a.key.assign(1, AhoCorasick::kNoKey);
  for (std::uint32_t k = 0; k < keys.size(); ++k) {
    const std::uint8_t first = static_cast<std::uint8_t>(keys[k][0]);
    a.startsKey[first] = true;
    if (ignoreCase) a.startsKey[static_cast<std::uint8_t>(foldByte(keys[k][0]))] = true;
    if (ignoreCase && first >= 'a' && first <= 'z') a.startsKey[first - 'a' + 'A'] = true;
    std::uint32_t state = 0;
    for (char c : keys[k]) {
      std::uint32_t& edge = a.next[std::size_t{state} * width + a.classOf[static_cast<std::uint8_t>(c)]];
      if (edge == 0) {
        const auto added = static_cast<std::uint32_t>(a.depth.size());
        edge = added;
        a.depth.push_back(a.depth[state] + 1);
        a.key.push_back(AhoCorasick::kNoKey);
        a.next.resize(a.next.size() + width, 0);
      }
      state = a.next[std::size_t{state} * width + a.classOf[static_cast<std::uint8_t>(c)]];
    }
    a.key[state] = k;
  }

  // Breadth first, so that a state's failure state (shallower) has its row complete already;
  // the missing edges then become the failure state's, which makes the table a full automaton.
  const std::size_t states = a.depth.size();
  std::vector<std::uint32_t> failure(states, 0);
  a.output.assign(states, 0);
  std::vector<std::uint32_t> queue;
  queue.reserve(states);
  for (std::uint32_t c = 0; c < width; ++c) {
    if (a.next[c] != 0) queue.push_back(a.next[c]);
  }
  for (std::size_t head = 0; head < queue.size(); ++head) {
    const std::uint32_t s = queue[head];
    const std::uint32_t f = failure[s];
    a.output[s] = a.key[f] != AhoCorasick::kNoKey ? f : a.output[f];
    for (std::uint32_t c = 0; c < width; ++c) {
      std::uint32_t& edge = a.next[std::size_t{s} * width + c];
      const std::uint32_t fallback = a.next[std::size_t{f} * width + c];
      if (edge != 0) {
        failure[edge] = fallback;
        queue.push_back(edge);
      } else {
        edge = fallback;
      }
    }
  }
  renumberEndingStatesLast(a);
  return a;
}

void findKeyHits(const AhoCorasick& a, std::string_view whole, bool word, std::vector<MapHit>& hits, std::size_t from,
                 std::uint32_t row, std::size_t stop) {
  hits.clear();
  // The word rule looks at the bytes around an occurrence, which may lie past `stop`.
  const std::string_view line = whole.substr(0, std::min(stop, whole.size()));
  const std::uint32_t width = a.classCount;
  const std::uint32_t endingRow = a.firstEnding * width;
  std::size_t i = from;
  bool pending = false;
  MapHit best;
  // After a step to row at i: whether best is certain now.
  auto settled = [&] {
    const std::uint32_t state = row / width;
    // Along the output chain the keys get shorter, so the first one that may be taken starts
    // furthest left of all that end here.
    for (std::uint32_t o = a.key[state] != AhoCorasick::kNoKey ? state : a.output[state]; o != 0; o = a.output[o]) {
      const std::size_t start = i - a.depth[o];
      if (word && touchesWord(whole, start, i)) continue;
      // An occurrence ending later that starts at the same place is longer.
      if (!pending || start <= best.start) best = {start, i, a.key[o]};
      pending = true;
      break;
    }
    // The state is the longest text in progress; while it reaches back to best.start, a longer
    // key starting there (or one starting earlier) may still end further on.
    return pending && a.depth[state] < i - best.start;
  };
  auto take = [&] {
    hits.push_back(best);
    pending = false;
    i = best.stop;
    row = 0;
  };
  if (row >= endingRow && settled()) take();
  for (;;) {
    if (i == line.size() && !pending) return;
    // At the root nothing is in progress: the bytes that begin no key are passed over at once.
    if (row == 0 && !pending) {
      while (i < line.size() && !a.startsKey[static_cast<std::uint8_t>(line[i])]) ++i;
      if (i == line.size()) return;
    }
    if (!pending) {
      // Until a key ends only the transitions matter.
      while (i < line.size()) {
        const std::uint32_t to = a.next[row + a.classOf[static_cast<std::uint8_t>(line[i])]];
        if (to >= endingRow) break;
        row = to;
        ++i;
      }
      if (i == line.size()) return;
    }
    if (i < line.size()) {
      row = a.next[row + a.classOf[static_cast<std::uint8_t>(line[i])]];
      ++i;
      if (!settled()) continue;
    }
    take();
  }
}

namespace {

// Adds a key end to a stream's lines: `checked` is how far the bytes after its last line's last
// end are known to hold no LF.
void addKeyEnd(const unsigned char* block, std::uint32_t at, std::uint32_t row, std::vector<LineKeyEnds>& ends,
               std::uint32_t& checked) {
  const bool sameLine = !ends.empty() && std::memchr(block + checked, '\n', at - checked) == nullptr;
  checked = at;
  if (sameLine) {
    ends.back().last = at;
  } else {
    ends.push_back({at, at, row});
  }
}

// Steps every stream from byte `from` of each on, until after a step at which one of them ends
// a key, or to `steps`; returns the bytes each has then passed. Kept apart from the rare work on
// a key end, so that the streams' states stay in registers.
std::size_t walkTogether(const AhoCorasick& a, const unsigned char* bytes, const std::size_t* bounds,
                         std::uint32_t* row, std::size_t from, std::size_t steps) {
  const std::uint32_t endingRow = a.firstEnding * a.classCount;
  const std::uint32_t* const next = a.next.data();
  const std::uint8_t* const classOf = a.classOf;
  const unsigned char* at[kKeyEndStreams];
  std::uint32_t state[kKeyEndStreams];
  for (std::size_t k = 0; k < kKeyEndStreams; ++k) {
    at[k] = bytes + bounds[k];
    state[k] = row[k];
  }
  std::size_t i = from;
  while (i < steps) {
    std::uint32_t ended = 0;
    for (std::size_t k = 0; k < kKeyEndStreams; ++k) {
      state[k] = next[state[k] + classOf[at[k][i]]];
      ended |= state[k] >= endingRow;
    }
    ++i;
    if (ended != 0) break;
  }
  for (std::size_t k = 0; k < kKeyEndStreams; ++k) row[k] = state[k];
  return i;
}

}  // namespace

void findLineKeyEnds(const AhoCorasick& a, std::string_view block, KeyEndLists& lists, std::vector<LineKeyEnds>& ends) {
  constexpr std::size_t kStreams = kKeyEndStreams;
  const auto* bytes = reinterpret_cast<const unsigned char*>(block.data());
  const std::size_t size = block.size();
  const std::uint32_t endingRow = a.firstEnding * a.classCount;
  const std::uint32_t* const next = a.next.data();
  const std::uint8_t* const classOf = a.classOf;
  // Each stream begins at a line's start, where the automaton is at its root, as at the block's.
  std::size_t bounds[kStreams + 1];
  bounds[0] = 0;
  bounds[kStreams] = size;
  for (std::size_t k = 1; k < kStreams; ++k) {
    const std::size_t guess = std::max(bounds[k - 1], size / kStreams * k);
    const void* const lf = std::memchr(bytes + guess, '\n', size - guess);
    bounds[k] = lf != nullptr ? static_cast<std::size_t>(static_cast<const unsigned char*>(lf) - bytes) + 1 : size;
  }
  std::uint32_t row[kStreams] = {};
  std::uint32_t checked[kStreams] = {};
  std::size_t together = size;
  for (std::size_t k = 0; k < kStreams; ++k) {
    lists.streams[k].clear();
    together = std::min(together, bounds[k + 1] - bounds[k]);
  }
  for (std::size_t i = 0; i < together;) {
    i = walkTogether(a, bytes, bounds, row, i, together);
    for (std::size_t k = 0; k < kStreams; ++k) {
      if (row[k] >= endingRow) {
        addKeyEnd(bytes, static_cast<std::uint32_t>(bounds[k] + i - 1), row[k], lists.streams[k], checked[k]);
      }
    }
  }
  // What the longer streams have left, one at a time.
  for (std::size_t k = 0; k < kStreams; ++k) {
    std::uint32_t state = row[k];
    for (std::size_t at = bounds[k] + together; at < bounds[k + 1]; ++at) {
      state = next[state + classOf[bytes[at]]];
      if (state >= endingRow) addKeyEnd(bytes, static_cast<std::uint32_t>(at), state, lists.streams[k], checked[k]);
    }
  }
  ends.clear();
  for (const std::vector<LineKeyEnds>& stream : lists.streams) ends.insert(ends.end(), stream.begin(), stream.end());
}

}  // namespace tarnwick
