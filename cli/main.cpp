// tarnwick-cli: parses the arguments, runs the replacement job with a console host, and maps
// the outcome to a documented exit status.
#include <cstdio>
#include <string>
#include <vector>

#include "arguments.h"
#include "console_host.h"
#include "in_place.h"
#include "platform.h"
#include "replace_job.h"
#include "report.h"

namespace tarnwick {

namespace {

void say(const std::string& line) { std::fprintf(stderr, "tarnwick-cli: %s\n", line.c_str()); }

JobOptions jobOptionsFor(const CliSettings& settings) {
  JobOptions options;
  options.layout = settings.keepLayout ? Layout::Keep : Layout::Dialog;
  options.blockSize = settings.keepLayout && !settings.blockSizeGiven ? kKeepBlockSize : settings.blockSize;
  options.lineEnd = settings.lineEnd;
  options.discardOutput = settings.dryRun;
  options.outputToStandardOutput = !settings.inPlace && settings.outputPath == kStandardOutputName;
  options.inputFromStandardInput = settings.inputPath == kStandardStreamName;
  options.readStreamsToEnd = true;
  options.allSpans = settings.all;
  options.deleteSpans = settings.deleteMatch;
  options.countLines = settings.stats;
  options.threads = settings.jobs;
  return options;
}

int run(const CliSettings& settings) {
  installInterruptHandling();
  useBinaryStandardStreams();
  tuneAllocator();

  // A dry run creates nothing, so it needs no temporary file either.
  const bool editInPlace = settings.inPlace && !settings.dryRun;
  InPlaceEdit edit;
  if (editInPlace) {
    const std::string reason = prepareInPlace(settings.inputPath, edit);
    if (!reason.empty()) {
      say("Bad file (FILE '" + settings.inputPath + "': " + reason + ")");
      return kExitJobMessage;
    }
  }
  const std::string outputName = edit.temporary.empty() ? settings.outputPath : edit.temporary;

  ConsoleProgress progress;
  // Lines going to the same terminal as the bar would be torn apart by it.
  const bool linesOnTerminal = jobOptionsFor(settings).outputToStandardOutput && standardOutputIsTerminal();
  progress.enabled = settings.progress && standardErrorIsTerminal() && !linesOnTerminal;
  const JobHost host = makeConsoleHost(settings, outputName, progress, interruptRequested);
  const JobOutcome outcome = runReplaceJob(host, jobOptionsFor(settings));
  clearProgress(progress);

  int status = exitStatusFor(outcome, settings);
  std::string message = outcomeMessage(outcome, settings, edit.temporary);
  if (editInPlace) {
    // Only a run that did all its lines, matched where --must-match asks it to, and was not
    // interrupted since, replaces FILE.
    const bool replace = outcome.end == JobEnd::Normal && status == kExitSuccess && !interruptRequested();
    const std::string failure = replace ? finishInPlace(edit, settings.backupSuffix) : std::string();
    if (!replace || !failure.empty()) abandonInPlace(edit);
    if (!failure.empty()) {
      message = failure + "; '" + settings.inputPath + "' is unchanged";
      status = kExitJobMessage;
    } else if (!replace && status == kExitSuccess && interruptRequested()) {
      message = "interrupted";
      status = kExitInterrupted;
    }
  }

  if (settings.stats) say(statsLine(outcome.stats));
  if (!message.empty()) say(message);
  interruptHandlingDone();
  return status;
}

}  // namespace

}  // namespace tarnwick

int main(int argc, char** argv) {
  using namespace tarnwick;
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const ParsedArguments parsed = parseArguments(arguments);
  switch (parsed.action) {
    case CliAction::Help: std::fputs(helpText().c_str(), stdout); return kExitSuccess;
    case CliAction::Version: std::printf("tarnwick-cli %s\n", TARNWICK_VERSION); return kExitSuccess;
    case CliAction::UsageError:
      std::fprintf(stderr, "tarnwick-cli: %s (try 'tarnwick-cli --help')\n", parsed.error.c_str());
      return kExitUsage;
    case CliAction::Run: break;
  }
  return run(parsed.settings);
}
