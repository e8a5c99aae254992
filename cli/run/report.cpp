// The command line's messages and exit statuses, from the job's outcome.
#include "run/report.h"

#include "output/messages.h"
#include "io/file_system.h"

namespace tarnwick {

namespace {

// Shared test for the two ends that carry no job message; exitStatusFor then has only --must-match
// left to check.
bool endedWithoutMessage(JobEnd end) { return end == JobEnd::Normal || end == JobEnd::Quiet; }

// Windows reports a pipe closed by its reader as "no data" on a write; Wine, writing to a Unix
// pipe whose reader has gone, as "pipe not connected".
constexpr std::uint32_t kErrorNoData = 232;
constexpr std::uint32_t kErrorPipeNotConnected = 233;

// Standard output whose reader went away (`| head -1`): the run ends quietly, as sed's does.
bool readerGone(const JobOutcome& outcome, const CliSettings& settings) {
  // All the conditions must hold: a broken pipe while editing in place, or on a named OUTPUT,
  // stays an ordinary "Bad file" with its message. outcomeMessage and exitStatusFor both ask here,
  // so the silence and the exit status go together.
  return outcome.end == JobEnd::BadFile && outcome.failedFile == JobFile::Output && !settings.inPlace &&
         settings.outputPath == kStandardOutputName &&
         (outcome.systemCode == kErrorBrokenPipe || outcome.systemCode == kErrorNoData ||
          outcome.systemCode == kErrorPipeNotConnected);
}

// The option or operand on the command line that set a control of the job.
std::string optionFor(JobControl field, const CliSettings& settings) {
  switch (field) {
    case JobControl::FindText: return "--find";
    case JobControl::BeginText:
    case JobControl::EndText: return "--begin/--end";
    case JobControl::InputFile: return settings.inPlace ? "FILE" : "INPUT";
    case JobControl::ReplaceValue: return settings.useString ? "--replace" : "--replace-file";
    case JobControl::OutputFile: return "OUTPUT";
    // A control without an option of its own gives "", and withDetail then leaves out the
    // parentheses.
    default: return {};
  }
}

// An empty result means that no file is known to be at fault; the callers test for it to choose
// their wording.
std::string fileFor(JobFile file, const CliSettings& settings, const std::string& temporaryName) {
  switch (file) {
    case JobFile::Input: return (settings.inPlace ? "FILE " : "INPUT ") + quoted(settings.inputPath);
    case JobFile::Replace: return "--replace-file " + quoted(settings.replaceValue);
    case JobFile::Output: {
      if (!settings.inPlace && settings.outputPath == kStandardOutputName) return "standard output";
      const std::string named =
          settings.inPlace ? "FILE " + quoted(settings.inputPath) : "OUTPUT " + quoted(settings.outputPath);
      // The temporary name is added, not substituted, so the user sees both the file asked for and
      // where the new text lies.
      return temporaryName.empty() ? named : named + ", new text in " + quoted(temporaryName);
    }
    case JobFile::None: break;
  }
  return {};
}

std::string withDetail(const std::string& message, const std::string& detail) {
  return detail.empty() ? message : message + " (" + detail + ")";
}

}  // namespace

// The --must-match and readerGone tests here are repeated in exitStatusFor; change them in both,
// or the text and the status will disagree.
std::string outcomeMessage(const JobOutcome& outcome, const CliSettings& settings, const std::string& temporaryName) {
  const std::string message = outcome.message != nullptr ? outcome.message : "";
  switch (outcome.end) {
    case JobEnd::Normal:
    case JobEnd::Quiet:
      if (settings.mustMatch && outcome.stats.linesMatched == 0) return "no line matched (--must-match)";
      return {};
    case JobEnd::Refused: {
      std::string text = withDetail(message, optionFor(outcome.field, settings));
      // With --replace the result reads "MESSAGE (--replace); use --delete to remove the match"; a
      // refused --replace-file gets no such hint.
      if (outcome.field == JobControl::ReplaceValue && settings.useString) text += "; use --delete to remove the match";
      return text;
    }
    case JobEnd::BadFile: {
      if (readerGone(outcome, settings)) return {};
      std::string detail = fileFor(outcome.failedFile, settings, temporaryName);
      if (outcome.systemCode != 0) {
        // The colon only parts a file from the system's reason; with no file named, the reason
        // stands alone in the parentheses.
        detail += detail.empty() ? "" : ": ";
        detail += systemErrorText(outcome.systemCode);
      }
      return withDetail(message, detail);
    }
    case JobEnd::ReplaceUsedUp: return withDetail(message, "--replace-file " + quoted(settings.replaceValue));
    case JobEnd::Stopped: return "interrupted";
    case JobEnd::Unexpected: {
      if (!outcome.outOfMemory) return "the run ended by an unexpected failure";
      const std::string detail = fileFor(outcome.failedFile, settings, temporaryName);
      // The line's size is told only together with the file it was read from.
      if (detail.empty()) return "out of memory";
      return "out of memory reading a line of " + std::to_string(outcome.lineBytes) + " bytes (" + detail + ")";
    }
    case JobEnd::MatchFailed:
      // A fault of the whole text (its encoding) belongs to no line.
      if (outcome.lineNumber == 0) return "INPUT: " + outcome.detail;
      return "INPUT line " + std::to_string(outcome.lineNumber) + ": " + outcome.detail;
  }
  return {};
}

std::string statsLine(const JobStats& stats) {
  return std::to_string(stats.linesRead) + " lines read, " + std::to_string(stats.linesMatched) + " matched, " +
         std::to_string(stats.linesWritten) + " written, " + std::to_string(stats.replacementsTaken) +
         " replacement lines taken, " + std::to_string(stats.ringRewinds) + " ring rewinds";
}

// With two matches given up and a limit of 1024 it says "2 matches were still open after 1024
// bytes (--max-span) and given up; their bytes are written as they were", after the input's name.
std::string givenUpNote(const JobStats& stats, const CliSettings& settings) {
  if (stats.spansGivenUp == 0) return {};
  const bool one = stats.spansGivenUp == 1;
  const std::string name =
      settings.inputPath == kStandardStreamName ? "standard input" : "'" + settings.inputPath + "'";
  return name + ": " + std::to_string(stats.spansGivenUp) + (one ? " match was" : " matches were") +
         " still open after " + std::to_string(settings.maxSpan) + " bytes (--max-span) and given up; " +
         (one ? "its bytes are" : "their bytes are") + " written as they were";
}

int exitStatusFor(const JobOutcome& outcome, const CliSettings& settings) {
  if (endedWithoutMessage(outcome.end)) {
    return settings.mustMatch && outcome.stats.linesMatched == 0 ? kExitNoMatch : kExitSuccess;
  }
  // Must come before the general case below, since a gone reader is also a BadFile and would
  // otherwise end with kExitJobMessage.
  if (readerGone(outcome, settings)) return kExitBrokenPipe;
  return outcome.end == JobEnd::Stopped ? kExitInterrupted : kExitJobMessage;
}

bool failedWhileWriting(const JobOutcome& outcome) {
  if (outcome.end == JobEnd::Unexpected) return true;
  // A failed output counts even when no line was read; a failed input or replace file counts only
  // from the first line read on, so linesRead 0 gives false and 1 gives true.
  return outcome.end == JobEnd::BadFile && (outcome.failedFile == JobFile::Output || outcome.stats.linesRead > 0);
}

}  // namespace tarnwick
