// The argument parser over random argument lists: it never fails other than with a one-line
// usage error, a parse gives settings that keep their invariants, and the settings written back
// as a plain argument list parse to the same settings.
#include <cstdint>
#include <string>
#include <vector>

#include "options/arguments.h"
#include "fuzz_support.h"

using namespace tarnwick;

namespace {

std::vector<std::string> writtenBack(const CliSettings& s) {
  std::vector<std::string> args;
  if (s.useFind) {
    args.push_back("--find=" + s.findText);
  } else {
    args.push_back("--begin=" + s.beginText);
    args.push_back("--end=" + s.endText);
  }
  args.push_back(s.include ? "--include" : "--no-include");
  // How the texts are read decides what they may hold (a line end needs an expression or
  // --multiline), so it goes back with them.
  if (s.regex) args.push_back("--regex");
  if (s.ignoreCase) args.push_back("--ignore-case");
  if (s.word) args.push_back("--word");
  if (s.multiline) args.push_back("--multiline");
  if (s.deleteMatch) {
    args.push_back("--delete");
  } else {
    args.push_back((s.useString ? "--replace=" : "--replace-file=") + s.replaceValue);
  }
  if (s.all) args.push_back("--all");
  args.push_back(s.ring ? "--ring" : "--no-ring");
  if (s.append) args.push_back("--append");
  args.push_back(s.unchanged ? "--unchanged" : "--no-unchanged");
  if (!s.progress) args.push_back("--no-progress");
  if (s.blockSizeGiven) args.push_back("--block-size=" + std::to_string(s.blockSize));
  if (!s.keepLayout) {
    args.push_back("--layout=dialog");
    args.push_back(s.lineEnd == "\n" ? "--eol=lf" : "--eol=crlf");
  }
  if (s.inPlace) args.push_back("--in-place=" + s.backupSuffix);
  if (s.dryRun) args.push_back("--dry-run");
  if (s.stats) args.push_back("--stats");
  if (s.mustMatch) args.push_back("--must-match");
  args.push_back("--");
  args.push_back(s.inputPath);
  if (!s.inPlace) args.push_back(s.outputPath);
  return args;
}

bool same(const CliSettings& a, const CliSettings& b) {
  return a.useFind == b.useFind &&
         (a.useFind ? a.findText == b.findText : a.beginText == b.beginText && a.endText == b.endText) &&
         a.include == b.include && a.useString == b.useString && a.replaceValue == b.replaceValue && a.ring == b.ring &&
         a.append == b.append && a.unchanged == b.unchanged && a.progress == b.progress && a.blockSize == b.blockSize &&
         a.lineEnd == b.lineEnd && a.inputPath == b.inputPath && a.outputPath == b.outputPath &&
         a.inPlace == b.inPlace && a.backupSuffix == b.backupSuffix && a.dryRun == b.dryRun && a.stats == b.stats &&
         a.mustMatch == b.mustMatch && a.deleteMatch == b.deleteMatch && a.all == b.all &&
         a.keepLayout == b.keepLayout && a.blockSizeGiven == b.blockSizeGiven && a.regex == b.regex &&
         a.ignoreCase == b.ignoreCase && a.word == b.word && a.multiline == b.multiline;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One argument per zero byte, so that a seed is an argument list written out plainly.
  std::vector<std::string> arguments(1);
  for (std::size_t i = 0; i < size && arguments.size() <= 64; ++i) {
    if (data[i] == 0) {
      arguments.emplace_back();
    } else {
      arguments.back() += static_cast<char>(data[i]);
    }
  }
  if (size == 0) arguments.clear();
  const ParsedArguments parsed = parseArguments(arguments);
  if (parsed.action == CliAction::UsageError) {
    fuzz::expectTrue(!parsed.error.empty(), "a usage error says what is wrong");
    return 0;
  }
  if (parsed.action != CliAction::Run) return 0;
  const CliSettings& s = parsed.settings;
  fuzz::expectTrue(s.blockSize >= 1 && s.blockSize <= kMaxCliBlockSize, "the block size is in range");
  fuzz::expectTrue(s.lineEnd == "\r\n" || s.lineEnd == "\n", "the line end is CR LF or LF");
  fuzz::expectTrue(!s.inPlace || s.inputPath == s.outputPath, "in place, FILE is both INPUT and OUTPUT");
  fuzz::expectTrue(!(s.inPlace && s.append), "in place never appends");
  const ParsedArguments again = parseArguments(writtenBack(s));
  fuzz::expectTrue(again.action == CliAction::Run, "the written-back arguments parse");
  fuzz::expectTrue(same(s, again.settings), "the written-back arguments give the same settings");
  return 0;
}
