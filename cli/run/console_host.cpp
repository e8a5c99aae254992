// The console host: answers the job's questions from the settings and draws its progress.
#include "run/console_host.h"

#include <algorithm>
#include <cstdio>

#include "options/text_encodings.h"
#include "platform/platform.h"

namespace tarnwick {

namespace {

// The widest bar, drawn from 61 columns up; below that progressLine shrinks it to the room left.
constexpr int kBarWidth = 40;
// "tarnwick-cli [" and "] 100%" around the bar.
constexpr int kBarFrame = 20;

// Expects a line that starts with a carriage return, as the three line makers below give. That
// character takes no column, so it is left out of the width; an empty line would make the
// subtraction wrap round.
void put(ConsoleProgress& progress, const std::string& line) {
  // Spaces over what is left of a longer line drawn before, then back to the end of this one.
  const std::size_t width = line.size() - 1;
  std::string text = line;
  // With 30 columns drawn and a new line of 25, five spaces wipe the tail. The line is then sent
  // again, its own carriage return bringing the cursor back, so that the cursor rests right after
  // the new text.
  if (progress.shown && progress.drawnWidth > width) {
    text += std::string(progress.drawnWidth - width, ' ');
    text += line;
  }
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
  progress.shown = true;
  progress.drawnWidth = width;
}

// A resize is taken at the next report: the width is read again and the bar drawn anew.
bool takeResize(ConsoleProgress& progress) {
  if (!terminalResized()) return false;
  progress.columns = terminalColumns();
  if (progress.shown) {
    // The old line may have wrapped on a narrower terminal; a fresh line is drawn from its start.
    std::fputs(("\r" + std::string(static_cast<std::size_t>(std::max(progress.columns - 1, 0)), ' ')).c_str(), stderr);
    // The blanks have just covered the row, so put has no longer line left to wipe.
    progress.drawnWidth = 0;
  }
  return true;
}

void drawProgress(ConsoleProgress& progress, int position) {
  if (!progress.enabled) return;
  const bool resized = takeResize(progress);
  // The same percentage is not written twice, except after a resize, which has blanked the row.
  // The starting position of -1 lets a first report of 0 through.
  if (position == progress.position && !resized) return;
  progress.position = position;
  put(progress, progressLine(position, progress.columns));
}

// The resize is taken before the time check, so that a bar blanked by it is redrawn at once. The
// first report is drawn without waiting too, as nothing is shown yet.
void drawBytes(ConsoleProgress& progress, std::uint64_t bytesDone) {
  if (!progress.enabled) return;
  const bool resized = takeResize(progress);
  const auto now = std::chrono::steady_clock::now();
  // A few times a second is enough for the eye.
  if (!resized && progress.shown && now - progress.lastDrawn < std::chrono::milliseconds(200)) return;
  progress.lastDrawn = now;
  const double seconds = std::chrono::duration<double>(now - progress.started).count();
  put(progress, bytesLine(bytesDone, seconds, progress.columns));
}

std::string textFor(const CliSettings& settings, const std::string& outputName, JobControl control) {
  switch (control) {
    case JobControl::FindText: return settings.findText;
    case JobControl::BeginText: return settings.beginText;
    case JobControl::EndText: return settings.endText;
    case JobControl::InputFile: return settings.inputPath;
    case JobControl::ReplaceValue: return settings.replaceValue;
    // The name comes from the caller and not from the settings: for an edit in place,
    // settings.outputPath is the file itself, while the job writes elsewhere.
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

std::string progressLine(int position, int columns) {
  // At 80 columns the room is 59 and the bar takes its full 40. At 40 columns the room is 19, and
  // 19 + 20 gives a line of 39 columns, one short of the edge.
  const int room = columns - 1 - kBarFrame;
  char percent[8];
  std::snprintf(percent, sizeof percent, "%3d%%", position);
  // Under 25 columns only the percentage is drawn. The cut counts the carriage return, so
  // `columns` characters show as one column less, and the minimum of 1 keeps that return, which
  // put relies on.
  if (room < 4) return ("\r" + std::string(percent)).substr(0, static_cast<std::size_t>(std::max(columns, 1)));
  const int width = std::min(kBarWidth, room);
  // Rounds down, so the bar is full only at 100: 99 fills 39 of 40. A position above 100 would
  // make the count of dots negative, and its cast a huge length.
  const int filled = position * width / 100;
  std::string line = "\rtarnwick-cli [";
  line.append(static_cast<std::size_t>(filled), '#');
  line.append(static_cast<std::size_t>(width - filled), '.');
  return line + "] " + percent;
}

std::string bytesLine(std::uint64_t bytesDone, double seconds, int columns) {
  char text[96];
  const double megabytes = static_cast<double>(bytesDone) / 1e6;
  // No speed in the first moments: the division would be by zero or by a time too short to mean
  // anything. Later, 5,000,000 bytes in 2 seconds read as 5.0 MB and 2.5 MB/s.
  if (seconds > 0.05) {
    std::snprintf(text, sizeof text, "tarnwick-cli %.1f MB read, %.1f MB/s", megabytes, megabytes / seconds);
  } else {
    std::snprintf(text, sizeof text, "tarnwick-cli %.1f MB read", megabytes);
  }
  std::string line = text;
  // Cut before the carriage return is added, so that the return costs no column. With no columns
  // at all, the result is the return alone.
  line.resize(std::min(line.size(), static_cast<std::size_t>(std::max(columns - 1, 0))));
  return "\r" + line;
}

std::string filesLine(std::size_t filesDone, std::size_t filesChosen, std::uint64_t bytesDone, double seconds,
                      int columns) {
  char text[128];
  const double megabytes = static_cast<double>(bytesDone) / 1e6;
  // The length snprintf gives is that of the whole text, even when cut. It stays inside the buffer
  // here: two counts of 20 digits and the largest megabytes come to 84 characters. An error gives
  // a negative length, taken as an empty line.
  const int length = std::snprintf(text, sizeof text, "tarnwick-cli %llu of %llu files, %.1f MB",
                                   static_cast<unsigned long long>(filesDone),
                                   static_cast<unsigned long long>(filesChosen), megabytes);
  std::string line(text, static_cast<std::size_t>(std::max(length, 0)));
  if (seconds > 0.05) {
    std::snprintf(text, sizeof text, ", %.1f MB/s", megabytes / seconds);
    line += text;
  }
  line.resize(std::min(line.size(), static_cast<std::size_t>(std::max(columns - 1, 0))));
  return "\r" + line;
}

// Draws at every call, with no check for an unchanged line or for time: the caller sets the pace.
void drawLine(ConsoleProgress& progress, const std::string& line) {
  if (!progress.enabled) return;
  takeResize(progress);
  put(progress, line);
}

void clearProgress(ConsoleProgress& progress) {
  if (!progress.shown) return;
  // Spaces rather than an escape sequence: older Windows consoles show escapes as text.
  const std::string blank(progress.drawnWidth, ' ');
  // The last carriage return leaves the cursor at the start of the row, where the next message
  // begins.
  std::fprintf(stderr, "\r%s\r", blank.c_str());
  std::fflush(stderr);
  progress.shown = false;
  // Without this, drawProgress would skip a report equal to the last one, though the bar is gone.
  progress.position = -1;
  progress.drawnWidth = 0;
}

JobOptions jobOptionsFor(const CliSettings& settings, const EditMatcher* matcher, SpanObserver* observer) {
  JobOptions options;
  // The default file layer; a caller may put its own in place afterwards, as the preview does with
  // its sink.
  options.files = &commandLineFiles();
  options.layout = settings.keepLayout ? Layout::Keep : Layout::Dialog;
  // A size marked as given wins over the keep layout's default. A block fitted to a small file
  // gets through the same way, as fitBlockToFile sets that mark.
  options.blockSize = settings.keepLayout && !settings.blockSizeGiven ? kKeepBlockSize : settings.blockSize;
  options.lineEnd = settings.lineEnd;
  options.discardOutput = settings.dryRun;
  options.outputToStandardOutput = !settings.inPlace && settings.outputPath == kStandardOutputName;
  options.inputFromStandardInput = settings.inputPath == kStandardStreamName;
  options.readStreamsToEnd = true;
  // Every occurrence of every KEY of a map is replaced.
  options.allSpans = settings.all || !settings.mapPath.empty();
  options.edit = matcher;
  options.observer = observer;
  options.deleteSpans = settings.deleteMatch;
  options.countLines = settings.stats;
  // Zero jobs still means one thread for the job.
  options.threads = settings.jobs == 0 ? 1 : settings.jobs;
  options.maxSpan = settings.maxSpan;
  options.encoding = settings.encoding;
  options.encodeText = textEncoderFor(settings.codePage);
  return options;
}

JobHost makeConsoleHost(const CliSettings& settings, const std::string& outputName, ConsoleProgress& progress,
                        std::function<bool()> stopRequested) {
  JobHost host;
  host.readText = [&settings, &outputName](JobControl control) { return textFor(settings, outputName, control); };
  host.isChecked = [&settings](JobControl control) { return checkFor(settings, control); };
  // The message itself is printed after the run, when the option it concerns is known.
  host.showError = [&progress](const char*) { clearProgress(progress); };
  host.focusControl = [](JobControl) {};
  host.setVisible = [&progress](JobControl control, bool shown) {
    if (control != JobControl::Progress) return;
    if (shown) {
      // Drawn at the first report: a percentage for a file, bytes for a stream.
      if (progress.enabled) progress.columns = terminalColumns();
      // The speed is counted from here, not from when the progress was made, which may be well
      // before the job.
      progress.started = std::chrono::steady_clock::now();
    } else {
      clearProgress(progress);
    }
  };
  host.setEnabled = [](JobControl, bool) {};
  host.setProgress = [&progress](int position) { drawProgress(progress, position); };
  host.setBytesDone = [&progress](std::uint64_t bytesDone) { drawBytes(progress, bytesDone); };
  // A console has no wait cursor, so the token is null and restoreCursor ignores it.
  host.showWaitCursor = []() -> CursorToken { return nullptr; };
  host.restoreCursor = [](CursorToken) {};
  host.stopRequested = std::move(stopRequested);
  return host;
}

}  // namespace tarnwick
