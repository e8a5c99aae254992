// Building the automaton's table breadth first, and the leftmost-longest scan over a line.
#include "match/map/aho_corasick.h"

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
    for (std::size_t c = 0; c < width; ++c) next[to * width + c] = renamed[a.next[s * width + c]];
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

void findKeyHits(const AhoCorasick& a, std::string_view line, bool word, std::vector<MapHit>& hits) {
  hits.clear();
  const std::uint32_t width = a.classCount;
  std::size_t i = 0;
  std::uint32_t state = 0;
  bool pending = false;
  MapHit best;
  for (;;) {
    if (i == line.size() && !pending) return;
    // At the root nothing is in progress: the bytes that begin no key are passed over at once.
    if (state == 0 && !pending) {
      while (i < line.size() && !a.startsKey[static_cast<std::uint8_t>(line[i])]) ++i;
      if (i == line.size()) return;
    }
    if (!pending) {
      // Until a key ends only the transitions matter.
      while (i < line.size()) {
        const std::uint32_t to = a.next[std::size_t{state} * width + a.classOf[static_cast<std::uint8_t>(line[i])]];
        if (to >= a.firstEnding) break;
        state = to;
        ++i;
      }
      if (i == line.size()) return;
    }
    if (i < line.size()) {
      state = a.next[std::size_t{state} * width + a.classOf[static_cast<std::uint8_t>(line[i])]];
      ++i;
      // Along the output chain the keys get shorter, so the first one that may be taken starts
      // furthest left of all that end here.
      for (std::uint32_t o = a.key[state] != AhoCorasick::kNoKey ? state : a.output[state]; o != 0; o = a.output[o]) {
        const std::size_t start = i - a.depth[o];
        if (word && touchesWord(line, start, i)) continue;
        // An occurrence ending later that starts at the same place is longer.
        if (!pending || start <= best.start) best = {start, i, a.key[o]};
        pending = true;
        break;
      }
      // The state is the longest text in progress; while it reaches back to best.start, a longer
      // key starting there (or one starting earlier) may still end further on.
      if (!pending || a.depth[state] >= i - best.start) continue;
    }
    hits.push_back(best);
    pending = false;
    i = best.stop;
    state = 0;
  }
}

}  // namespace tarnwick
