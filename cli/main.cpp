// tarnwick-cli: parses the arguments, runs the replacement job with a console host, and maps
// the outcome to a documented exit status.
#include <cstdio>
#include <string>
#include <vector>

#include "arguments.h"
#include "console_host.h"
#include "failure.h"
#include "in_place.h"
#include "platform.h"
#include "replace_job.h"
#include "report.h"

namespace tarnwick {

namespace {

// Every line goes out escaped: a name or value in it must not reach the terminal raw.
void say(const std::string& line) { std::fprintf(stderr, "tarnwick-cli: %s\n", printable(line).c_str()); }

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

// A failure once the new text was being written; one at the first open needs no word on the old.
bool failedWhileWriting(const JobOutcome& outcome) {
  if (outcome.end == JobEnd::Unexpected) return true;
  return outcome.end == JobEnd::BadFile && (outcome.failedFile == JobFile::Output || outcome.stats.linesRead > 0);
}

// The system's words when the close of standard output fails, otherwise nothing.
std::string closeStandardOutput(FileSystem& files) {
  SystemFile output = kNoSystemFile;
  if (files.standardOutput(output) != 0) return {};
  const std::uint32_t code = files.close(output);
  return code == 0 ? std::string() : systemErrorText(code);
}

int run(const CliSettings& settings) {
  installInterruptHandling();
  useBinaryStandardStreams();
  tuneAllocator();

  FileSystem& files = systemFiles();
  JobOptions options = jobOptionsFor(settings);
  FileGuard guard;
  const Failure refused = guardFiles(files, settings, guard, options);
  for (const std::string& note : guard.edit.notes) say(note);
  if (refused.failed()) {
    say(refused.message);
    return refused.status;
  }
  const std::string outputName = guard.edit.temporary.empty() ? settings.outputPath : guard.edit.temporary;

  ConsoleProgress progress;
  // Lines going to the same terminal as the bar would be torn apart by it.
  const bool linesOnTerminal = options.outputToStandardOutput && standardOutputIsTerminal();
  progress.enabled = settings.progress && standardErrorIsTerminal() && !linesOnTerminal;
  const JobHost host = makeConsoleHost(settings, outputName, progress, interruptRequested);
  const JobOutcome outcome = runReplaceJob(host, options);
  clearProgress(progress);

  int status = exitStatusFor(outcome, settings);
  std::string message = outcomeMessage(outcome, settings, guard.edit.temporary);
  // FILE is replaced only by a run that did all its lines, matched where --must-match asks it
  // to, and was not interrupted since; OUTPUT by one that ended without a message (a quiet end
  // leaves it empty, as the dialog does).
  const bool allLines =
      settings.inPlace ? outcome.end == JobEnd::Normal : outcome.end == JobEnd::Normal || outcome.end == JobEnd::Quiet;
  const bool completed = allLines && !interruptRequested() && (!settings.inPlace || status == kExitSuccess);
  if (guard.replacing && failedWhileWriting(outcome)) message += unchangedNote(guard.edit);
  const Failure settled = settleFiles(files, settings, guard, completed);
  if (settled.failed()) {
    message = settled.message;
    status = settled.status;
  } else if (allLines && !completed && status == kExitSuccess && interruptRequested()) {
    message = "interrupted";
    status = kExitInterrupted;
  }

  // Lines on standard output are not safe until its close says so (a network file, a full disk
  // that reports late).
  if (options.outputToStandardOutput && message.empty()) {
    const std::string closing = closeStandardOutput(files);
    if (!closing.empty()) {
      message = "Bad file (standard output: " + closing + ")";
      status = kExitJobMessage;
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
      std::fprintf(stderr, "tarnwick-cli: %s (try 'tarnwick-cli --help')\n", printable(parsed.error).c_str());
      return kExitUsage;
    case CliAction::Run: break;
  }
  return run(parsed.settings);
}
