// Replacing a file in one step, for --in-place and for OUTPUT: the job writes the new text into
// a temporary file beside the old one, made exclusively and used only through its descriptor;
// only a run that ended well moves it over the old name (in place, after it is on the disk), and
// only while the file it replaces is as it was when the run began. Every other end removes it and
// leaves the old file as it was. The temporary file's name holds the file's name and the process id,
// so that a later run can remove what a killed one left. Any thread, one Replacement per file
// and per thread: the jobs of a run over many files each replace their own file on a worker (the
// signal handler learns each temporary name).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "output/messages.h"
#include "io/file_system.h"
#include "replace/input_watch.h"

namespace tarnwick {

// The old file once the new one took its name, still held: a writer that opened it before the
// rename may write to it yet. Its stamp is what the run read.
struct ReplacedOriginal {
  std::shared_ptr<HeldFolder> folder;
  std::string leaf;
  std::string shownName;
  std::string target;
  SystemFile file = kNoSystemFile;
  FileStamp stamp;
};

// "" when the held old file is as the run read it, else the message, its text with the change
// kept beside the file. Closes it unless `stillWatched` and it is unchanged. The last look (not
// stillWatched) first waits a while for every other open of the old file to end, so that a
// writer that opened it before the rename has written all it will; one that still holds it
// then is named, since what it writes next is lost with the old file.
std::string lateChangeOf(FileSystem& files, ReplacedOriginal& original, bool stillWatched = false);

struct Replacement {
  std::string shownName;  // as the user gave it, for messages
  std::string target;     // the file replaced: shownName, or the file its symbolic link leads to
  // target's folder, held from the start: every step is a name in it (leaf, temporaryLeaf),
  // never a path, so that a folder above it swapped for a link meanwhile changes nothing.
  std::shared_ptr<HeldFolder> folder;
  std::string leaf;
  std::string temporary;  // beside target, for messages; empty when there is none
  std::string temporaryLeaf;
  SystemFile temporaryFile = kNoSystemFile;  // the job writes here; open only with a temporary
  std::uint32_t createCode = 0;              // the temporary file could not be made: why
  bool targetExisted = false;
  bool compareTarget = false;             // in place: the target must be unchanged at the end
  FileStamp targetStamp;                  // the target at the start, when it existed
  SystemFile targetFile = kNoSystemFile;  // held from the start, to compare by it at the end
  std::vector<std::string> notes;         // what was done on the way, one line each
  std::string refusal;                    // OUTPUT that must not be written by name: why
  // Set by the caller: after the rename the old file stays held in `original` (checked once at
  // once), for the caller to check again later with lateChangeOf.
  bool watchOriginalLater = false;
  ReplacedOriginal original;
  // Set by readyReplacement: the temporary file is closed, with the target's owner and mode, and
  // `written` is what it was then; only the checks and the rename are left.
  bool readied = false;
  FileStamp written;
};

// For --in-place FILE, in two steps, so that the held FILE can be looked at before anything is
// made: holdTarget opens and describes it (edit.targetFile, edit.targetStamp); makeTemporary,
// when it is held, makes the temporary file, first removing (tidyFolder) the leftovers of
// FILE's earlier runs that did not end. A FILE that is missing or a folder is left for the job
// to report in its own order (createCode set, nothing held); one that is no regular file is
// refused by holdTarget.
// A FILE that is a symbolic link is opened by its name, so that the system follows the link as
// it would for this user (or refuses to), and is edited beside the file it reached only when the
// folder held is that file's. Another run's edit of FILE is waited for (its lock), or with
// `wait` false refused. `at`, when given, is FILE's folder as the walk holds it and `leaf` its
// name there, which is never followed.
Failure holdTarget(FileSystem& files, const std::string& file, Replacement& edit, const HeldName& at = {},
                   bool wait = true);
void makeTemporary(FileSystem& files, Replacement& edit, bool tidyFolder);

// For OUTPUT without --append: gives true when it is written through a temporary file (a
// regular file or a name not yet taken), false when the job opens it by name (a device, a pipe,
// a folder, one of the files the job reads, a name the system will not describe).
// `at`, when given, is OUTPUT's folder made under --output-dir: a link, a device or a pipe there is
// refused (edit.refusal), never written through.
bool prepareOutput(FileSystem& files, const std::string& output, const std::vector<std::string>& read,
                   Replacement& edit, bool tidyFolder = true, const HeldName& at = {});

// Makes the temporary file the target: on the disk, with the target's owner and mode, then
// (with a suffix) the original kept as target+suffix by a second name, then renamed over the
// target, then the folder synced. Any failure before the rename removes the temporary file and
// leaves the target as it was.
// An INPUT watched since the start (OUTPUT only) is compared with the target, last before the
// rename.
enum class DiskSync {
  FileAndFolder,  // the new file before the rename, its folder after it
  FileOnly,       // the folder is synced by the caller, once for all the files it replaced there
  None,           // OUTPUT without --sync, in place with --no-sync: left to the system; the
                  // rename still follows the whole new text, but a power cut soon after may lose it
};
Failure finishReplacement(FileSystem& files, Replacement& edit, const std::string& backupSuffix, WatchedInput& input,
                          DiskSync sync = DiskSync::FileAndFolder);
// The first part of finishReplacement, for a caller that makes many new files durable at once
// before any takes its name: the temporary file flushed (`flush`), given the owner and mode, and
// closed. A finishReplacement after it does only the rest, without a flush of its own.
Failure readyReplacement(FileSystem& files, Replacement& edit, bool flush);
// A new file that could not be put on the disk (`code` says why): removed, the target left as it was.
Failure abandonUnsynced(FileSystem& files, Replacement& edit, std::uint32_t code);

// Removes the temporary file, if any; the target is not touched.
void abandonReplacement(FileSystem& files, Replacement& edit);

// "; 'FILE' is unchanged", or for an OUTPUT that did not exist "; no 'OUTPUT' was made".
std::string unchangedNote(const Replacement& edit);

// The message for a target that is no longer what it was at the start.
std::string changedMessage(const std::string& shownName);

// Both names lead to one file (the same device and index); false when either cannot be opened.
bool sameFile(FileSystem& files, const std::string& a, const std::string& b);

}  // namespace tarnwick
