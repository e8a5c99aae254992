// The job's host on a console: settings come from the options, the progress bar goes to
// standard error, and an interrupt asks the job to stop. Every operation is called on the
// thread that runs the job: the main thread for one FILE, a worker of the pool for many.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "options/arguments.h"
#include "job/replace_job.h"

namespace tarnwick {

// A one-line bar redrawn in place on standard error, never wider than the terminal less one
// column, so that it cannot wrap. Invariant: shown implies enabled; drawnWidth is the width of
// what is on the terminal while shown.
struct ConsoleProgress {
  bool enabled = false;  // standard error is a terminal and --no-progress was not given
  bool shown = false;
  int position = -1;  // the position drawn last; -1 before the first
  int columns = 80;
  std::size_t drawnWidth = 0;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point lastDrawn{};
};

// The line that draws the bar at a position 0..100, starting with a carriage return, for a
// terminal of `columns` columns (the bar shrinks to fit).
std::string progressLine(int position, int columns = 80);
// For a stream, which has no size: the bytes done and the speed, fitted the same way.
std::string bytesLine(std::uint64_t bytesDone, double seconds, int columns = 80);
// For many files: the files done of those chosen, the bytes done and the speed, fitted the same way.
std::string filesLine(std::size_t filesDone, std::size_t filesChosen, std::uint64_t bytesDone, double seconds,
                      int columns = 80);
// Draws a line made by one of the above in place of the last, when the bar is enabled.
void drawLine(ConsoleProgress& progress, const std::string& line);
// Removes the bar from the terminal, if it is shown.
void clearProgress(ConsoleProgress& progress);

// The job's options for one run of the settings (one file's run, when there are many), with the
// run's matcher where it built one (shared read-only by every file's job) and the observer
// offered each span (--json, --interactive); both may be null and must outlive the job.
JobOptions jobOptionsFor(const CliSettings& settings, const EditMatcher* matcher = nullptr,
                         SpanObserver* observer = nullptr);

// The host for one run. outputName is what the job opens as OUTPUT (the in-place temporary
// file, or the name given). The settings, the progress and the stop query must outlive the job.
JobHost makeConsoleHost(const CliSettings& settings, const std::string& outputName, ConsoleProgress& progress,
                        std::function<bool()> stopRequested);

}  // namespace tarnwick
