// The whole job through the command line's console host, on real files: random settings (both
// match modes, a string or a replacement file, ring, unchanged, append over an old output, the
// line end, the block size) over random input. The ending and the output file must be the
// model's.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "options/arguments.h"
#include "run/console_host.h"
#include "fuzz_support.h"
#include "model.h"
#include "job/replace_job.h"

using namespace tarnwick;

namespace {

// Small alphabets, so that markers and lines meet often.
std::string pieceText(FuzzedDataProvider& provider, std::size_t pieces) {
  // CR and LF are there apart and as a pair, so a CR LF can come from one piece or from two
  // neighbours, and lone ones turn up as well.
  static const char* const kPieces[] = {"a", "b", "x", "[", "]", "-", "\r", "\n", "\r\n", "\x1a", "ab", "-->"};
  std::string text;
  // An upper bound rather than the final length: once the provider is empty each draw gives the
  // lowest value of its range, so without the check in the loop the text would be padded with "a".
  const std::size_t count = provider.ConsumeIntegralInRange<std::size_t>(0, pieces);
  for (std::size_t i = 0; i < count && provider.remaining_bytes() > 0; ++i) {
    // The range includes both ends, hence the - 1: twelve pieces give the indexes 0 to 11, and the
    // bound follows when a piece is added.
    text += kPieces[provider.ConsumeIntegralInRange<std::size_t>(0, sizeof kPieces / sizeof *kPieces - 1)];
  }
  return text;
}

// May give an empty marker, which the job then has to treat as the model does. No marker in the
// list holds a CR or LF.
std::string marker(FuzzedDataProvider& provider) {
  static const char* const kMarkers[] = {"", "[", "]", "-", "ab", "--", "a", "x[", "-->", "\x1a"};
  return kMarkers[provider.ConsumeIntegralInRange<std::size_t>(0, sizeof kMarkers / sizeof *kMarkers - 1)];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  model::Job job;
  job.rule.text = provider.ConsumeBool();
  job.rule.find = marker(provider);
  // In text mode these two draw nothing from the provider, so the same bytes give different later
  // choices in the two modes.
  job.rule.begin = job.rule.text ? "" : marker(provider);
  job.rule.end = job.rule.text ? "" : marker(provider);
  job.rule.include = provider.ConsumeBool();
  job.useString = provider.ConsumeBool();
  job.replace = job.useString ? marker(provider) : "";
  job.ring = provider.ConsumeBool();
  job.append = provider.ConsumeBool();
  job.unchanged = provider.ConsumeBool();
  job.lineEnd = provider.ConsumeBool() ? "\n" : "\r\n";
  static const std::size_t kBlocks[] = {1, 2, 3, 7, 128, 65536};
  // The bound 5 is written out for the six sizes above; a size added to the list is not drawn
  // until the bound grows with it.
  const std::size_t blockSize = kBlocks[provider.ConsumeIntegralInRange<std::size_t>(0, 5)];
  const bool hasOld = provider.ConsumeBool();
  // No old file and an old file with no bytes are different cases: pieceText may give an empty
  // text, which still makes a file below.
  const std::optional<std::string> old = hasOld ? std::optional<std::string>(pieceText(provider, 200)) : std::nullopt;
  const std::string replacementFile = pieceText(provider, 20);
  const std::string input = pieceText(provider, 600);

  const std::string folder = fuzz::workFolder();
  CliSettings settings;
  settings.useFind = job.rule.text;
  settings.findText = job.rule.find;
  settings.beginText = job.rule.begin;
  settings.endText = job.rule.end;
  settings.include = job.rule.include;
  settings.useString = job.useString;
  // One field with two meanings: the replacement itself when useString is set, otherwise the path
  // of the file that holds it.
  settings.replaceValue = job.useString ? job.replace : folder + "replace.txt";
  settings.ring = job.ring;
  settings.append = job.append;
  settings.unchanged = job.unchanged;
  settings.progress = false;
  settings.blockSize = blockSize;
  settings.lineEnd = job.lineEnd;
  settings.inputPath = folder + "in.txt";
  settings.outputPath = folder + "out.txt";
  fuzz::writeFile(settings.inputPath, input);
  fuzz::writeFile(folder + "replace.txt", replacementFile);
  // Clears an output already in the folder, so that the job meets an old one just when `old` holds
  // a value. The result is ignored because the file may well be absent.
  std::remove(settings.outputPath.c_str());
  if (old) fuzz::writeFile(settings.outputPath, *old);

  ConsoleProgress progress;
  const JobHost host = makeConsoleHost(settings, settings.outputPath, progress, [] { return false; });
  JobOptions options;
  // The block size and line end go to the host in the settings and to the job here; both copies
  // must come from the same values.
  options.blockSize = blockSize;
  options.lineEnd = job.lineEnd;
  const JobOutcome outcome = runReplaceJob(host, options);

  const model::Result expected = model::run(job, input, replacementFile, old);
  // The last branch takes whatever is not Written, Quiet or Refused, so an ending added to the
  // model would silently be expected as ReplaceUsedUp.
  const JobEnd wantEnd = expected.end == model::End::Written   ? JobEnd::Normal
                         : expected.end == model::End::Quiet   ? JobEnd::Quiet
                         : expected.end == model::End::Refused ? JobEnd::Refused
                                                               : JobEnd::ReplaceUsedUp;
  fuzz::expectTrue(outcome.end == wantEnd, "the job ends as the model does");
  std::string written;
  const bool exists = fuzz::readFile(settings.outputPath, written);
  fuzz::expectTrue(exists == expected.output.has_value(), "an output file exactly when the model has one");
  if (exists) fuzz::expectSame("output", *expected.output, written);
  return 0;
}
