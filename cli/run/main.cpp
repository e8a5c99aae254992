// tarnwick-cli: parses the arguments, runs the replacement job with a console host, and maps
// the outcome to a documented exit status.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "options/arguments.h"
#include "options/text_encodings.h"
#include "run/console_host.h"
#include "output/messages.h"
#include "output/questions.h"
#include "output/terminal_colour.h"
#include "replace/atomic_replace.h"
#include "run/guarded_edit.h"
#include "run/many_files.h"
#include "run/matcher_setup.h"
#include "platform/platform.h"
#include "job/replace_job.h"
#include "run/report.h"

namespace tarnwick {

namespace {

// Every line goes out escaped: a name or value in it must not reach the terminal raw.
void say(const std::string& line) { std::fprintf(stderr, "tarnwick-cli: %s\n", printable(line).c_str()); }

// The text of --help or --version; one that cannot be written is said, as the GNU tools do
// (`--help >/dev/full` once ended with 0 and no word).
int show(const std::string& text) {
  if (std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0) return kExitSuccess;
  if (writeFoundNoReader()) return kExitBrokenPipe;  // a reader that has gone, as in a run
  say(std::string("cannot write standard output: ") + std::strerror(errno));
  return kExitJobMessage;
}

// A message that shows a text with a caret under a place in it: its further lines go out as
// lines of their own, each escaped the same way, so that the caret stays under its column.
void sayLines(const std::string& message) {
  std::size_t start = 0;
  for (std::size_t end = message.find('\n'); end != std::string::npos; end = message.find('\n', start)) {
    const std::string line = message.substr(start, end - start);
    if (start == 0) {
      say(line);
    } else {
      std::fprintf(stderr, "%s\n", printable(line).c_str());
    }
    start = end + 1;
  }
  if (start == 0) {
    say(message);
  } else {
    std::fprintf(stderr, "%s\n", printable(message.substr(start)).c_str());
  }
}

// The system's words when the close of standard output fails, otherwise nothing.
std::string closeStandardOutput(FileSystem& files) {
  SystemFile output = kNoSystemFile;
  if (files.standardOutput(output) != 0) return {};
  const std::uint32_t code = files.close(output);
  return code == 0 ? std::string() : systemErrorText(code);
}

// Before anything is created: a bad expression, template or pairs file is a usage error. Gives
// false when the run must end with it.
bool prepareMatcher(const CliSettings& settings, EditMatcher& matcher, bool& matcherBuilt) {
  matcherBuilt = false;
  if (!usesEditMatcher(settings)) return true;
  const std::string error = prepareEditMatcher(settings, matcher, matcherBuilt);
  if (error.empty()) return true;
  sayLines(error);
  return false;
}

int run(const CliSettings& settings) {
  EditMatcher matcher;
  bool matcherBuilt = false;
  if (!prepareMatcher(settings, matcher, matcherBuilt)) return kExitUsage;

  installInterruptHandling();
  useBinaryStandardStreams();
  tuneAllocator();

  FileSystem& files = commandLineFiles();
  JobOptions options = jobOptionsFor(settings, matcherBuilt ? &matcher : nullptr);
  // The questions of --interactive go to the terminal itself, so that the data keeps its streams.
  RunAnswers answers;
  const bool stream = settings.inputPath == kStandardStreamName;
  const DiffPalette colours =
      diffPalette(wantColour(settings.colour, true, std::getenv("NO_COLOR"), std::getenv("TERM")));
  FileQuestions questions(answers, stream ? "standard input" : settings.inputPath, stream ? "" : settings.inputPath,
                          colours);
  if (settings.interactive) options.observer = &questions;
  ConsoleProgress progress;
  // Lines going to the same terminal as the bar, or typed on it, would be torn apart by it.
  const bool linesOnTerminal = (options.outputToStandardOutput && standardOutputIsTerminal()) ||
                               (options.inputFromStandardInput && standardInputIsTerminal());
  progress.enabled = settings.progress && !settings.interactive && standardErrorIsTerminal() && !linesOnTerminal;
  GuardedEditSteps steps;
  steps.guarded = [](const FileGuard& guard, JobOptions&) {
    for (const std::string& note : guard.edit.notes) say(note);
  };
  steps.job = [&](const std::string& outputName, const JobOptions& fitted) {
    const JobHost host = makeConsoleHost(settings, outputName, progress, interruptRequested);
    const JobOutcome outcome = runReplaceJob(host, fitted);
    clearProgress(progress);
    return outcome;
  };
  // OUTPUT is replaced only by a run that ended without a message (a quiet end leaves it empty,
  // as the dialog does) and was not interrupted since. An edit in place is a run over files.
  const auto allLines = [](const JobOutcome& outcome) {
    return outcome.end == JobEnd::Normal || outcome.end == JobEnd::Quiet;
  };
  steps.keep = [&](const JobOutcome& outcome, FileGuard&) { return allLines(outcome) && !interruptRequested(); };
  GuardedEdit edit;
  runGuardedEdit(files, settings, FilePlan{}, options, steps, edit);
  if (edit.refused.failed()) {
    say(edit.refused.message);
    return edit.refused.status;
  }
  const JobOutcome& outcome = edit.outcome;

  int status = exitStatusFor(outcome, settings);
  std::string message = outcomeMessage(outcome, settings, edit.temporary);
  // A wait the interrupt ended (a FIFO's open, a stalled standard input) fails its call: the run
  // was interrupted, not at fault.
  if (status != kExitSuccess && outcome.end != JobEnd::Normal && interruptRequested()) {
    message = "interrupted";
    status = kExitInterrupted;
  }
  message += edit.leftAsItWas;
  const bool completed = edit.kept;
  const Failure& settled = edit.settled;
  if (settled.failed()) {
    message = settled.message;
    status = settled.status;
  } else if (allLines(outcome) && !completed && status == kExitSuccess && interruptRequested()) {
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

  if (status == kExitInterrupted) status = interruptedStatus();
  if (const std::string note = givenUpNote(outcome.stats, settings); !note.empty()) say(note);
  if (settings.stats) say(statsLine(outcome.stats));
  if (!message.empty()) sayLines(message);
  interruptHandlingDone();
  return status;
}

}  // namespace

}  // namespace tarnwick

int main(int argc, char** argv) {
  using namespace tarnwick;
  useUtf8Console();
  const std::vector<std::string> arguments = commandLineArguments(argc, argv);
  const ParsedArguments parsed = parseArguments(arguments);
  switch (parsed.action) {
    case CliAction::Help: return show(helpText());
    case CliAction::Version: return show(std::string("tarnwick-cli ") + TARNWICK_VERSION + "\n");
    case CliAction::TypeList: return show(typeListText());
    case CliAction::UsageError:
      std::fprintf(stderr, "tarnwick-cli: %s (try 'tarnwick-cli --help')\n", printable(parsed.error).c_str());
      if (!parsed.suggestion.empty()) {
        std::fprintf(stderr, "tarnwick-cli: probably meant: %s\n", printable(parsed.suggestion).c_str());
      }
      return kExitUsage;
    case CliAction::Run: break;
  }
  if (parsed.settings.replaceMayBeTheInput && standardInputIsTerminal()) {
    const CliSettings& s = parsed.settings;
    std::fprintf(stderr,
                 "tarnwick-cli: REPLACE is '%s' and no INPUT is given, but standard input is a terminal: give the "
                 "replacement before the file name, or '-' as INPUT to type the text (try 'tarnwick-cli --help')\n"
                 "tarnwick-cli: probably meant: %s\n",
                 printable(s.replaceValue).c_str(), printable(parsed.suggestion).c_str());
    return kExitUsage;
  }
  CliSettings settings = parsed.settings;
  if (const std::string error = loadReplacementFile(settings); !error.empty()) {
    sayLines(error);
    return kExitUsage;
  }
  if (const std::string error = encodeSettingsInCodePage(settings); !error.empty()) {
    sayLines(error);
    return kExitUsage;
  }
  // Before anything is touched: questions with no terminal to ask them on are a usage error.
  if (settings.interactive) {
    const std::string reason = openTerminalForKeys();
    if (!reason.empty()) {
      std::fprintf(stderr, "tarnwick-cli: --interactive needs a terminal to ask on: %s\n", printable(reason).c_str());
      return kExitUsage;
    }
  }
  if (settings.manyFiles) {
    // Built once and shared by every file's job, read-only.
    EditMatcher matcher;
    bool matcherBuilt = false;
    if (!prepareMatcher(settings, matcher, matcherBuilt)) return kExitUsage;
    return runManyFiles(settings, matcherBuilt ? &matcher : nullptr);
  }
  return run(settings);
}
