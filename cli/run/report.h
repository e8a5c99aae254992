// What tarnwick-cli says after a run and the exit status it ends with. Pure: the texts are
// built here and printed by main(). Any thread.
#pragma once

#include <string>

#include "options/arguments.h"
#include "job/replace_job.h"

namespace tarnwick {

// The line for standard error after the run, without "tarnwick-cli: " and the line end;
// empty when there is nothing to say. The job's message comes first, worded as the job's,
// then in parentheses the option or file it concerns and, for "Bad file", the system's
// reason. temporaryName is the temporary file that stands for FILE or OUTPUT, if any.
std::string outcomeMessage(const JobOutcome& outcome, const CliSettings& settings, const std::string& temporaryName);

// --stats: lines read, matched, written, replacement lines taken, ring rewinds.
std::string statsLine(const JobStats& stats);

// --multiline: how many matches were still open at --max-span and given up, or "" when none.
std::string givenUpNote(const JobStats& stats, const CliSettings& settings);

int exitStatusFor(const JobOutcome& outcome, const CliSettings& settings);

// A failure once the new text was being written; one at the first open needs no word on the old.
bool failedWhileWriting(const JobOutcome& outcome);

}  // namespace tarnwick
