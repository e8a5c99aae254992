// The keep layout through the command line's console host, on real files: random markers in
// every mode, --all, --no-unchanged, a fixed or empty replacement, block sizes small and large,
// over input full of lone CRs, CR LF pairs, byte 26 and NUL. The output must be the model's,
// byte for byte.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>

#include "options/arguments.h"
#include "run/console_host.h"
#include "fuzz_support.h"
#include "model.h"
#include "job/replace_job.h"

using namespace tarnwick;

namespace {

// Needs at least one choice: with an empty list size() - 1 would wrap around. The string is
// returned as a copy because a list written in the call is gone when the caller's statement ends.
std::string pick(FuzzedDataProvider& provider, std::initializer_list<std::string> choices) {
  std::size_t index = provider.ConsumeIntegralInRange<std::size_t>(0, choices.size() - 1);
  return *(choices.begin() + index);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  model::Rule rule;
  rule.text = provider.ConsumeBool();
  // Being a named variable, the list keeps its strings alive for all the picks below. Some markers
  // hold a CR but none a LF.
  const std::initializer_list<std::string> markers = {"", "a", "b", "ab", "ba", "[", "]", "--", "\r", "a\r", "\x1a"};
  rule.find = rule.text ? pick(provider, markers) : "";
  rule.begin = rule.text ? "" : pick(provider, markers);
  rule.end = rule.text ? "" : pick(provider, markers);
  rule.include = provider.ConsumeBool();
  const bool all = provider.ConsumeBool();
  const bool unchanged = provider.ConsumeBool();
  const std::string replacement = pick(provider, {"", "X", "ab", "\n", "--"});
  // Half the choices go to sizes of 1 to 9 bytes, where a block often ends inside a marker or
  // between CR and LF; an even draw up to 200000 would hardly reach them.
  const std::size_t blockSize = provider.ConsumeBool() ? provider.ConsumeIntegralInRange<std::size_t>(1, 9)
                                                       : provider.ConsumeIntegralInRange<std::size_t>(1, 200000);
  std::string input;
  const std::size_t pieces = provider.ConsumeIntegralInRange<std::size_t>(0, 400);
  for (std::size_t i = 0; i < pieces && provider.remaining_bytes() > 0; ++i) {
    // The NUL is built with a length, since the literal "\0" would convert to an empty string.
    input += pick(provider, {"a", "b", "x", "[", "]", "-", "\r", "\n", "\r\n", "\x1a", std::string(1, '\0')});
  }
  // Leaves out rules with nothing to look for. One empty marker of a pair is still run: begin ""
  // with end "]" goes on, while both empty stops here.
  if ((rule.text && rule.find.empty()) || (!rule.text && rule.begin.empty() && rule.end.empty())) return 0;

  const std::string folder = fuzz::workFolder();
  CliSettings settings;
  settings.useFind = rule.text;
  settings.findText = rule.find;
  settings.beginText = rule.begin;
  settings.endText = rule.end;
  settings.include = rule.include;
  settings.replaceValue = replacement;
  // An empty replacement is run as a deletion. The host is told here and the job through
  // deleteSpans below, and the two must agree, as must `all` and allSpans.
  settings.deleteMatch = replacement.empty();
  settings.all = all;
  settings.unchanged = unchanged;
  settings.progress = false;
  settings.inputPath = folder + "keep-in.txt";
  settings.outputPath = folder + "keep-out.txt";
  fuzz::writeFile(settings.inputPath, input);

  ConsoleProgress progress;
  const JobHost host = makeConsoleHost(settings, settings.outputPath, progress, [] { return false; });
  JobOptions options;
  options.layout = Layout::Keep;
  options.blockSize = blockSize;
  options.allSpans = all;
  options.deleteSpans = replacement.empty();
  const JobOutcome outcome = runReplaceJob(host, options);

  // Quiet is accepted beside Normal, but neither excuses the output: the file is read and compared
  // in full after both.
  fuzz::expectTrue(outcome.end == JobEnd::Normal || outcome.end == JobEnd::Quiet, "the job ends well");
  std::string written;
  fuzz::expectTrue(fuzz::readFile(settings.outputPath, written), "the output is made");
  fuzz::expectSame("output", model::keepLayout(rule, all, unchanged, replacement, input), written);
  return 0;
}
