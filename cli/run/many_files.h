// A run over many files: chooses them, edits each as its own job in the pool, and prints what
// each came to in the order of the names, then the total. Main thread only.
#pragma once

#include "options/arguments.h"
#include "match/edit_matcher.h"

namespace tarnwick {

// Gives the exit status: 0, 1 when any file failed, 3 when --must-match and no file matched,
// 130 when interrupted.
// matcher: the run's matcher for --regex, --map and their kin, shared read-only by every job;
// null for plain literals.
int runManyFiles(const CliSettings& settings, const EditMatcher* matcher);

}  // namespace tarnwick
