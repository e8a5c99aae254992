// The console host: answers the job's questions from the settings and draws its progress.
#include "console_host.h"

#include <cstdio>

namespace tarnwick {

namespace {

// Builds the JobHost through which a replacement job reads its settings and reports progress on a
// console. Its callbacks answer questions from the settings through textFor and checkFor, and pass
// progress to drawProgress and clearProgress, which share one ConsoleProgress as the record of
// what was drawn. Operations with no use on a console do nothing.
constexpr int kBarWidth = 40;

void drawProgress(ConsoleProgress& progress, int position) {
  if (!progress.enabled || position == progress.position) return;
  progress.shown = true;
  progress.position = position;
  std::fputs(progressLine(position).c_str(), stderr);
  std::fflush(stderr);
}

std::string textFor(const CliSettings& settings, const std::string& outputName, JobControl control) {
  switch (control) {
    case JobControl::FindText: return settings.findText;
    case JobControl::BeginText: return settings.beginText;
    case JobControl::EndText: return settings.endText;
    case JobControl::InputFile: return settings.inputPath;
    case JobControl::ReplaceValue: return settings.replaceValue;
    // The name handed to the host, not settings.outputPath, which for an in-place edit is FILE
    // itself.
    case JobControl::OutputFile: return outputName;
    default: return {};
  }
}

bool checkFor(const CliSettings& settings, JobControl control) {
  switch (control) {
    case JobControl::SourceString: return settings.useString;
    case JobControl::ModeText: return settings.useFind;
    case JobControl::RewriteOutput: return !settings.append;
    case JobControl::Unchanged: return settings.unchanged;
    case JobControl::Ring: return settings.ring;
    case JobControl::Include: return settings.include;
    default: return false;
  }
}

}  // namespace

// position must be 0 to 100, since both counts are converted to an unsigned size. At 37, 37 * 40 /
// 100 gives 14 '#' and leaves 26 dots. The padded %3d keeps the lines equally long, so a redraw
// covers the last one fully.
std::string progressLine(int position) {
  const int filled = position * kBarWidth / 100;
  std::string line = "\rtarnwick-cli [";
  line.append(static_cast<std::size_t>(filled), '#');
  line.append(static_cast<std::size_t>(kBarWidth - filled), '.');
  char percent[8];
  std::snprintf(percent, sizeof percent, "] %3d%%", position);
  return line + percent;
}

void clearProgress(ConsoleProgress& progress) {
  if (!progress.shown) return;
  // Spaces rather than an escape sequence: older Windows consoles show escapes as text.
  const std::string blank(progressLine(100).size() - 1, ' ');
  std::fprintf(stderr, "\r%s\r", blank.c_str());
  std::fflush(stderr);
  progress.shown = false;
  // Forgets the last position, so that a bar shown again at the same position is drawn and not
  // skipped.
  progress.position = -1;
}

JobOptions jobOptionsFor(const CliSettings& settings) {
  JobOptions options;
  options.blockSize = settings.blockSize;
  options.lineEnd = settings.lineEnd;
  options.discardOutput = settings.dryRun;
  // In place, a FILE named "-" does not select standard output.
  options.outputToStandardOutput = !settings.inPlace && settings.outputPath == kStandardOutputName;
  return options;
}

JobHost makeConsoleHost(const CliSettings& settings, const std::string& outputName, ConsoleProgress& progress,
                        std::function<bool()> stopRequested) {
  JobHost host;
  // outputName is held by reference like the settings, so the caller's string must live as long as
  // the host.
  host.readText = [&settings, &outputName](JobControl control) { return textFor(settings, outputName, control); };
  host.isChecked = [&settings](JobControl control) { return checkFor(settings, control); };
  // The message itself is printed after the run, when the option it concerns is known.
  host.showError = [&progress](const char*) { clearProgress(progress); };
  host.focusControl = [](JobControl) {};
  host.setVisible = [&progress](JobControl control, bool shown) {
    if (control != JobControl::Progress) return;
    if (shown) {
      drawProgress(progress, 0);
    } else {
      clearProgress(progress);
    }
  };
  host.setEnabled = [](JobControl, bool) {};
  host.setProgress = [&progress](int position) { drawProgress(progress, position); };
  host.showWaitCursor = []() -> CursorToken { return nullptr; };
  host.restoreCursor = [](CursorToken) {};
  host.stopRequested = std::move(stopRequested);
  return host;
}

}  // namespace tarnwick
