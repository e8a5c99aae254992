// The rewriting rule with random texts in every mode: the span found and the rewritten line
// must be the model's, and the replacement is taken exactly once on a match and never otherwise.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "rewrite/line_rewriter.h"
#include "model.h"

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  model::Rule rule;
  rule.text = provider.ConsumeBool();
  rule.include = provider.ConsumeBool();
  rule.find = provider.ConsumeRandomLengthString(8);
  rule.begin = provider.ConsumeRandomLengthString(8);
  rule.end = provider.ConsumeRandomLengthString(8);
  const std::string replacement = provider.ConsumeRandomLengthString(16);
  const std::string line = provider.ConsumeRemainingBytesAsString();
  // Texts the job refuses never reach the rule.
  if (rule.text && rule.find.empty()) return 0;
  if (!rule.text && rule.begin.empty() && rule.end.empty()) return 0;
  if (rule.text) {
    rule.begin.clear();
    rule.end.clear();
  }
  const MatchMode mode = rule.text            ? MatchMode::Text
                         : rule.begin.empty() ? MatchMode::EndOnly
                         : rule.end.empty()   ? MatchMode::BeginOnly
                                              : MatchMode::BeginEnd;
  const LineRewriter rewriter = makeLineRewriter(mode, rule.find, rule.begin, rule.end, rule.include);

  const auto expected = model::span(rule, line);
  MatchSpan span;
  const bool matched = findMatch(rewriter, line, span);
  fuzz::expectTrue(matched == expected.has_value(), "matches where the model does");
  if (matched) {
    fuzz::expectTrue(span.start == expected->first && span.stop == expected->second, "the model's span");
  }
  std::string rewritten = line;
  int taken = 0;
  const bool rewroteMatched = rewriteLine(rewriter, rewritten, [&] {
    ++taken;
    return std::string_view(replacement);
  });
  fuzz::expectTrue(rewroteMatched == matched && taken == (matched ? 1 : 0), "one replacement per match");
  const std::string want =
      matched ? line.substr(0, expected->first) + replacement + line.substr(expected->second) : line;
  fuzz::expectSame("rewritten line", want, rewritten);
  return 0;
}
