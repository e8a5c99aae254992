// The many-literal matchers and the literal prefix of expressions with random inputs: the
// automaton and Hyperscan must give the reference's hits (leftmost, longest, then on after it),
// and an expression must rewrite a line the same with and without its prefix search.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "match/literal_search.h"
#include "match/map/map_matcher.h"
#include "match/regex_matcher.h"
#include "match/replacement_template.h"

using namespace tarnwick;

namespace {

// Folded copies are compared with string_view::compare; at each place the longest key that fits
// and keeps the word rule is taken.
std::vector<MapHit> referenceHits(const std::vector<std::string>& keys, const std::string& line, bool ignoreCase,
                                  bool word) {
  const std::string text = ignoreCase ? foldText(line) : line;
  std::vector<std::string> folded;
  for (const std::string& k : keys) folded.push_back(ignoreCase ? foldText(k) : k);
  std::vector<MapHit> hits;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t bestLength = 0;
    std::uint32_t bestKey = 0;
    for (std::uint32_t k = 0; k < folded.size(); ++k) {
      const std::size_t n = folded[k].size();
      const bool fits = n > bestLength && text.compare(at, n, folded[k]) == 0;
      if (fits && !(word && touchesWord(line, at, at + n))) {
        bestLength = n;
        bestKey = k;
      }
    }
    if (bestLength == 0) {
      ++at;
      continue;
    }
    hits.push_back({at, at + bestLength, bestKey});
    at += bestLength;
  }
  return hits;
}

std::string shown(const std::vector<MapHit>& hits) {
  std::string text;
  for (const MapHit& h : hits)
    text += std::to_string(h.start) + "-" + std::to_string(h.stop) + ":" + std::to_string(h.key) + " ";
  return text;
}

void checkMaps(FuzzedDataProvider& provider) {
  const bool ignoreCase = provider.ConsumeBool();
  const bool word = provider.ConsumeBool();
  std::set<std::string> distinct;
  std::vector<std::string> keys;
  const int count = provider.ConsumeIntegralInRange(1, 8);
  for (int i = 0; i < count; ++i) {
    const std::string key = provider.ConsumeRandomLengthString(5);
    if (key.empty() || !distinct.insert(ignoreCase ? foldText(key) : key).second) continue;
    keys.push_back(key);
  }
  if (keys.empty()) return;
  const std::string line = provider.ConsumeRandomLengthString(64);
  const std::string want = shown(referenceHits(keys, line, ignoreCase, word));
  for (MapBackend backend : {MapBackend::Automaton, MapBackend::Hyperscan}) {
    MapMatcher matcher;
    std::string error;
    fuzz::expectTrue(buildMapMatcher(keys, ignoreCase, word, backend, matcher, error), "the keys are taken");
    MapScratch scratch = makeMapScratch(matcher);
    std::vector<MapHit> hits;
    std::string failure;
    fuzz::expectTrue(findMapHits(matcher, scratch, line, hits, failure), "the scan works");
    fuzz::expectSame(backend == MapBackend::Hyperscan ? "Hyperscan's hits" : "the automaton's hits", want, shown(hits));
  }
}

std::string rewritten(const std::string& expression, RegexSettings settings, const std::string& line) {
  Regex regex;
  RegexError error;
  if (!compileRegex(expression, settings, regex, error)) return "bad";
  ReplacementTemplate parsed;
  TemplateError templateError;
  parseTemplate("<$0>", {regex.naming}, parsed, templateError);
  RegexScratch scratch = makeRegexScratch(regex);
  std::string out;
  std::string failure;
  std::size_t count = 0;
  if (rewriteWithRegex({regex, parsed, true}, scratch, line, out, count, failure) == RegexSearch::Failed) {
    return "failed";
  }
  return out;
}

void checkPrefix(FuzzedDataProvider& provider) {
  RegexSettings settings;
  settings.ignoreCase = provider.ConsumeBool();
  settings.word = provider.ConsumeBool();
  // Small limits keep a pathological expression short; both searches must still agree.
  settings.matchLimit = 20000;
  const std::string expression = provider.ConsumeRandomLengthString(12);
  const std::string line = provider.ConsumeRandomLengthString(48);
  const std::string withPrefix = rewritten(expression, settings, line);
  settings.usePrefix = false;
  const std::string without = rewritten(expression, settings, line);
  // A limit may strike in one search and not the other, which runs the expression at more places.
  if (withPrefix == "failed" || without == "failed") return;
  fuzz::expectSame("the line rewritten with the prefix search", without, withPrefix);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  if (provider.ConsumeBool()) {
    checkMaps(provider);
  } else {
    checkPrefix(provider);
  }
  return 0;
}
