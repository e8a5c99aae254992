// One file's edit through its guard: what the settings ask of the guard and of the settling, and the
// guard, the job and the settling in their order.
#include "run/guarded_edit.h"

#include "platform/platform.h"
#include "run/report.h"
#include "tree/folders.h"

namespace tarnwick {

namespace {

// An OUTPUT that is a file the job reads, however it is spelled (another path, a link, a hard
// link): said in this program's words before the system's share rule would refuse it in its own.
Failure outputIsRead(FileSystem& files, const CliSettings& settings, const JobOptions& options) {
  const std::string output = followLinks(settings.outputPath);
  const std::string shown = "Bad file (OUTPUT " + quoted(settings.outputPath) + ": ";
  if (!options.inputFromStandardInput && sameFile(files, followLinks(settings.inputPath), output)) {
    return failure(shown + "it is INPUT " + quoted(settings.inputPath) +
                   " itself; to edit a file in place, give it alone with -i)");
  }
  if (!settings.useString && sameFile(files, followLinks(settings.replaceValue), output)) {
    return failure(shown + "it is the --replace-file " + quoted(settings.replaceValue) + " itself)");
  }
  return succeeded();
}

// A folder to be read as a file: Windows refuses it as "Access is denied.", which sends the user
// to look at permissions; said here in words that name what it is.
Failure readsAFolder(const CliSettings& settings, const JobOptions& options) {
  if (!options.inputFromStandardInput && inspectEntry(settings.inputPath, true).type == EntryType::Folder) {
    return failure("Bad file (INPUT " + quoted(settings.inputPath) + ": " + folderGivenText() + ")");
  }
  if (!settings.useString && settings.replaceValue != kStandardStreamName &&
      inspectEntry(settings.replaceValue, true).type == EntryType::Folder) {
    return failure("Bad file (--replace-file " + quoted(settings.replaceValue) + ": " + folderGivenText() + ")");
  }
  return succeeded();
}

}  // namespace

Failure guardFiles(FileSystem& files, const CliSettings& settings, const FilePlan& plan, FileGuard& guard,
                   JobOptions& options, const std::function<bool(SystemFile, const FileStamp&)>& wanted) {
  guard = FileGuard{};
  // A dry run makes nothing, so it needs no temporary file either.
  if (settings.dryRun) return succeeded();
  const HeldName& input = plan.input;
  if (settings.inPlace) {
    const Failure refused = holdTarget(files, settings.inputPath, guard.edit, input, !settings.noWait);
    if (refused.failed()) return refused;
    if (wanted && guard.edit.targetFile != kNoSystemFile && !wanted(guard.edit.targetFile, guard.edit.targetStamp)) {
      files.close(guard.edit.targetFile);
      guard.edit.targetFile = kNoSystemFile;
      guard.unwanted = true;
      return succeeded();
    }
    makeTemporary(files, guard.edit, !plan.foldersTidied);
    guard.replacing = true;
  } else {
    const Failure folder = readsAFolder(settings, options);
    if (folder.failed()) return folder;
    if (!options.outputToStandardOutput) {
      const Failure itself = outputIsRead(files, settings, options);
      if (itself.failed()) return itself;
    }
    if (!settings.append && !options.outputToStandardOutput) {
      std::vector<std::string> read = {settings.inputPath};
      if (!settings.useString) read.push_back(settings.replaceValue);
      guard.replacing = prepareOutput(files, settings.outputPath, read, guard.edit, !plan.foldersTidied, plan.output);
      if (!guard.edit.refusal.empty()) return failure(guard.edit.refusal);
    }
    if (!options.inputFromStandardInput) watchInput(files, settings.inputPath, guard.input, input);
    if (guard.input.required && guard.input.file == kNoSystemFile) {
      abandonReplacement(files, guard.edit);
      return failure("Bad file (FILE " + quoted(settings.inputPath) + ": no longer a regular file in its folder)");
    }
  }
  if (guard.replacing) {
    options.outputFile = guard.edit.temporaryFile;
    options.outputFailure = guard.edit.createCode;
  }
  const bool heldTarget = settings.inPlace && guard.edit.targetFile != kNoSystemFile;
  if (heldTarget || guard.input.file != kNoSystemFile) {
    guard.reader.reset(new SameInputFiles(*options.files, settings.inputPath,
                                          heldTarget ? guard.edit.targetStamp : guard.input.start));
    // In place, the output is the temporary file and never a name the job opens: the job may
    // read FILE through the descriptor held since the start, with no share lock to take (an
    // OUTPUT written by name is kept from its own INPUT by that lock).
    if (heldTarget) guard.reader->lendable = guard.edit.targetFile;
    // A walked file is read only through the descriptor opened in its folder: its path may be
    // longer than the system takes, or lead elsewhere by now.
    if (input.folder && !settings.inPlace) guard.reader->lendable = guard.input.file;
    options.files = guard.reader.get();
  }
  return succeeded();
}

bool syncsToDisk(const CliSettings& settings) { return settings.inPlace ? !settings.noSync : settings.sync; }

Failure settleFiles(FileSystem& files, const CliSettings& settings, const FilePlan& plan, FileGuard& guard,
                    bool completed) {
  if (guard.reader && guard.reader->other) {
    const std::string note = guard.replacing ? unchangedNote(guard.edit) : std::string();
    if (guard.replacing) abandonReplacement(files, guard.edit);
    inputUnchanged(files, guard.input);
    if (settings.inPlace) return failure(changedMessage(settings.inputPath));
    return failure(quoted(settings.inputPath) + " changed while it was read" + note);
  }
  if (guard.replacing && completed) {
    guard.edit.watchOriginalLater = plan.watchReplacedLater;
    return finishReplacement(files, guard.edit, settings.inPlace ? settings.backupSuffix : std::string(), guard.input,
                             !syncsToDisk(settings)    ? DiskSync::None
                             : plan.foldersSyncedLater ? DiskSync::FileOnly
                                                       : DiskSync::FileAndFolder);
  }
  if (guard.replacing) abandonReplacement(files, guard.edit);
  const bool inputSame = inputUnchanged(files, guard.input);
  if (completed && !inputSame) return failure(quoted(settings.inputPath) + " changed while it was read");
  return succeeded();
}

void runGuardedEdit(FileSystem& files, const CliSettings& settings, const FilePlan& plan, JobOptions& options,
                    const GuardedEditSteps& steps, GuardedEdit& edit) {
  edit.refused = guardFiles(files, settings, plan, edit.guard, options, steps.wanted);
  if (steps.guarded) steps.guarded(edit.guard, options);
  if (edit.refused.failed() || edit.guard.unwanted) return;
  const std::string outputName = edit.guard.edit.temporary.empty() ? settings.outputPath : edit.guard.edit.temporary;
  edit.outcome = steps.job(outputName, options);
  edit.ran = true;
  edit.temporary = edit.guard.edit.temporary;
  edit.kept = steps.keep && steps.keep(edit.outcome, edit.guard);
  if (edit.guard.replacing && failedWhileWriting(edit.outcome)) edit.leftAsItWas = unchangedNote(edit.guard.edit);
  const bool readInFull = !(edit.guard.reader && edit.guard.reader->other);
  if (plan.renamesBatched && edit.kept && edit.guard.replacing && readInFull) {
    // Owner, mode and close now, while the file is at hand; the sync comes with the batch's.
    edit.settled = readyReplacement(files, edit.guard.edit, false);
    edit.deferred = !edit.settled.failed();
    return;
  }
  edit.settled = settleFiles(files, settings, plan, edit.guard, edit.kept);
}

void settleDeferredEdit(FileSystem& files, const CliSettings& settings, const FilePlan& plan, GuardedEdit& edit,
                        std::uint32_t syncCode) {
  edit.deferred = false;
  edit.settled = syncCode != 0 ? abandonUnsynced(files, edit.guard.edit, syncCode)
                               : settleFiles(files, settings, plan, edit.guard, true);
}

}  // namespace tarnwick
