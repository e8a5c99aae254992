// One file's edit through its guard, the same for a single INPUT and OUTPUT and for each file of
// a run over many: the guard holds FILE or makes OUTPUT's temporary file, the job writes into
// what the guard gives it, and the new text takes the name only when the caller's rule says the
// job's end allows it; every other end leaves the old file as it was and no temporary file.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "io/file_system.h"
#include "job/replace_job.h"
#include "options/arguments.h"
#include "output/messages.h"
#include "replace/atomic_replace.h"

namespace tarnwick {

// What the run decides for one file's edit beyond what the options say: where the file and its
// result are held, and what a run over many files does once for all of them instead of once for
// each file. Empty for a single run on the names as given.
struct FilePlan {
  // A walked file, found in a folder the walk holds open, and a result under --output-dir, made
  // in its held folder: neither is looked up by its path, so a folder above swapped for a link
  // meanwhile leads nowhere else.
  HeldName input;
  HeldName output;
  // --output-dir DIR, held by the run once it is made.
  std::shared_ptr<HeldFolder> outputDir;
  // The leftovers of earlier runs were removed folder by folder: no file's job lists its folder.
  bool foldersTidied = false;
  // Each folder a file was replaced in is synced once, after all of them.
  bool foldersSyncedLater = false;
  // Each replaced old file is looked at once more later on, so that a write another program
  // began before the rename still cannot vanish in silence.
  bool watchReplacedLater = false;
  // In place with syncs: a new file that may take the name is closed and left waiting; the
  // caller makes its batch durable at once and then settles each (settleDeferredEdit).
  bool renamesBatched = false;
};

// Whether the run's new files wait for the disk: in place they do, as the original they replace
// is the only copy of the old text, unless --no-sync; OUTPUT and --output-dir files only with
// --sync, since their input is still there to run again from.
bool syncsToDisk(const CliSettings& settings);

struct FileGuard {
  bool replacing = false;  // the output goes to edit's temporary file
  bool unwanted = false;   // in place, `wanted` said no: nothing was made, the job is not to run
  Replacement edit;
  WatchedInput input;
  std::unique_ptr<SameInputFiles> reader;  // the job's file layer while an INPUT is held
};

// Before the job: makes the temporary file for FILE or OUTPUT where one is used, points the
// job's options at it and starts watching INPUT. Gives the failure that keeps the run from
// starting. The notes in guard.edit say what was tidied on the way. `wanted`, when given, is
// asked of an in-place FILE once it is held and before its temporary file is made.
Failure guardFiles(FileSystem& files, const CliSettings& settings, const FilePlan& plan, FileGuard& guard,
                   JobOptions& options,
                   const std::function<bool(SystemFile held, const FileStamp& stamp)>& wanted = {});

// After the job: `completed` when its end lets the new text take the old one's place. Replaces,
// or removes the temporary file; gives the failure that spoils an otherwise good run.
Failure settleFiles(FileSystem& files, const CliSettings& settings, const FilePlan& plan, FileGuard& guard,
                    bool completed);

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
  // plan.renamesBatched: the new file waits, closed, for its batch's sync and for
  // settleDeferredEdit; `settled` is not yet known.
  bool deferred = false;
};

// Any thread; every step but `job` may be left out (wanted and guarded do nothing, keep says no).
void runGuardedEdit(FileSystem& files, const CliSettings& settings, const FilePlan& plan, JobOptions& options,
                    const GuardedEditSteps& steps, GuardedEdit& edit);

// A deferred edit once its batch was put on the disk (`syncCode` 0) or could not be (the new
// file is removed, the old one left): the checks of settleFiles, the rename, `settled` set.
// The same settings and plan as its runGuardedEdit; any thread.
void settleDeferredEdit(FileSystem& files, const CliSettings& settings, const FilePlan& plan, GuardedEdit& edit,
                        std::uint32_t syncCode);

}  // namespace tarnwick
