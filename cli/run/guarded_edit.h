// One file's edit through its guard, the same for a single INPUT and OUTPUT and for each file of
// a run over many: the guard holds FILE or makes OUTPUT's temporary file, the job writes into
// what the guard gives it, and the new text takes the name only when the caller's rule says the
// job's end allows it; every other end leaves the old file as it was and no temporary file.
#pragma once

#include <functional>
#include <string>

#include "io/file_system.h"
#include "job/replace_job.h"
#include "options/arguments.h"
#include "output/messages.h"
#include "replace/in_place.h"

namespace tarnwick {

struct GuardedEditSteps {
  // Asked of an in-place FILE once it is held, before its temporary file is made; false leaves
  // it alone (guard.unwanted) and runs no job.
  std::function<bool(SystemFile held, const FileStamp& stamp)> wanted;
  // Once the guard stands and before the job: its notes said, the options fitted to the file.
  std::function<void(const FileGuard& guard, JobOptions& options)> guarded;
  // Runs the job, whose OUTPUT is outputName (the temporary file, or the name given).
  std::function<JobOutcome(const std::string& outputName, const JobOptions& options)> job;
  // Whether the new text may take the name, told the job's end.
  std::function<bool(const JobOutcome& outcome, FileGuard& guard)> keep;
};

struct GuardedEdit {
  FileGuard guard;
  Failure refused;  // the guard kept the job from running (guard.edit.notes may say more)
  bool ran = false;
  JobOutcome outcome;
  std::string temporary;    // the temporary file the job wrote into, for its messages (settling forgets it)
  bool kept = false;        // keep said yes
  Failure settled;          // what spoiled the end after the job: the rename, a late change
  std::string leftAsItWas;  // a job that failed writing the temporary file: the old file is whole
};

// Any thread; every step but `job` may be left out (wanted and guarded do nothing, keep says no).
void runGuardedEdit(FileSystem& files, const CliSettings& settings, JobOptions& options, const GuardedEditSteps& steps,
                    GuardedEdit& edit);

}  // namespace tarnwick
