// The job's host on a console: settings come from the options, the progress bar goes to
// standard error, and an interrupt asks the job to stop. The job runs on the main thread,
// so every operation is called there.
#pragma once

#include <functional>
#include <string>

#include "arguments.h"
#include "replace_job.h"

namespace tarnwick {

// A one-line bar redrawn in place on standard error. Invariant: shown implies enabled.
struct ConsoleProgress {
  bool enabled = false;  // standard error is a terminal and --no-progress was not given
  bool shown = false;
  int position = -1;  // the position drawn last; -1 before the first
};

// The line that draws the bar at a position 0..100, starting with a carriage return.
std::string progressLine(int position);
// Removes the bar from the terminal, if it is shown.
void clearProgress(ConsoleProgress& progress);

// The job's options for one run of the settings (one file's run, when there are many).
JobOptions jobOptionsFor(const CliSettings& settings);

// The host for one run. outputName is what the job opens as OUTPUT (the in-place temporary
// file, or the name given). The settings, the progress and the stop query must outlive the job.
JobHost makeConsoleHost(const CliSettings& settings, const std::string& outputName, ConsoleProgress& progress,
                        std::function<bool()> stopRequested);

}  // namespace tarnwick
