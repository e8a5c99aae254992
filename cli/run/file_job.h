// One file's edit when a run has many: the engine's job writes the new bytes into a temporary
// file (beside FILE in place, beside the result under --output-dir) and what happens to them is
// decided after: moved in when they differ. A preview writes no file at all: its bytes go to a
// sink that compares them with FILE's and keeps what a diff needs. Runs on a worker thread of the job pool; every call
// is independent of the others.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "options/arguments.h"
#include "match/edit_matcher.h"
#include "replace/atomic_replace.h"
#include "run/guarded_edit.h"
#include "tree/file_selection.h"
#include "job/replace_job.h"
#include "output/json_lines.h"
#include "output/questions.h"
#include "run/console_host.h"
#include "output/terminal_colour.h"

namespace tarnwick {

// What is left of a file's edit for its batch: the new file written and closed, waiting to be put
// on the disk with the others before it takes the name (FilePlan::renamesBatched).
struct DeferredEdit;

struct FileJobResult {
  bool failed = false;       // reported with the file's name; the file is as it was
  bool refused = false;      // the job refused its settings: every other file would be refused too
  bool interrupted = false;  // stopped by Ctrl+C; the file is as it was
  bool changed = false;      // the new bytes differ from the old (were written, or would be)
  bool skipped = false;      // a binary file found by its probe: not edited, not counted, not shown
  JobStats stats;
  std::string message;                         // for standard error, without the program's name; empty when none
  std::vector<std::string> notes;              // said before the message: what was tidied on the way
  std::string diff;                            // --diff only
  std::string jsonLines;                       // --json only: the file's lines, empty when it had no change
  JsonCounts json;                             // --json only: its figures for the summary
  bool replaced = false;                       // the new file took the old one's name in replacedIn
  std::string replacedIn;                      // its folder ("" the current one)
  std::shared_ptr<HeldFolder> replacedFolder;  // the same, held
  ReplacedOriginal original;                   // the old file, still held when watched later
  std::shared_ptr<DeferredEdit> deferred;      // waits for settleBatch; changed, replaced not yet known
  std::uint64_t deferredBytes = 0;             // the new file's size, for the measure of a batch
  std::string lateChange;                      // settleBatch's last look at `original` found this
};

// How one file's job tells of its progress: its own bar (one FILE alone, drawn on the job's
// thread), or bytes added to the run's count as they are done, all of the file's by the end
// (many files; another thread draws the count). Either may be left out.
struct FileProgress {
  ConsoleProgress* bar = nullptr;
  std::atomic<std::uint64_t>* bytesDone = nullptr;
};

// --interactive: the run's answers so far, and the colours of its questions. The files must then
// be done one at a time, in order, since each asks on the one terminal.
struct FileQuestioning {
  RunAnswers* answers = nullptr;
  DiffPalette palette;
};

// `file` is as chosen: its path, whether the binary rule is asked first, whether the walk saw a
// plain file. Nothing is written when the settings ask for a preview (--diff, --list, --dry-run)
// or when the bytes would not change.
FileJobResult runFileJob(const CliSettings& settings, const ChosenEntry& file, const DiffPalette& palette,
                         const EditMatcher* matcher = nullptr, const FileProgress& progress = {},
                         const FileQuestioning& questioning = {}, const FilePlan& plan = {});

// Puts the deferred files of `batch` on the disk with one sync of each file system they are on,
// then settles each in turn: its checks right before its rename, and its result as if it had
// been settled at once. Where a sync fails, every file it was to cover is left as it was and
// says why. Last, each old file still held gets its last look (lateChange) and is let go, on the
// caller's thread: letting go of thousands of old files costs the system a while. Any thread,
// for results no other thread touches meanwhile.
void settleBatch(FileSystem& files, const std::vector<FileJobResult*>& batch);

// The name of a result under --output-dir: the folder, then the path without a leading "./".
std::string outputPathFor(const std::string& outputDir, const std::string& path);

}  // namespace tarnwick
