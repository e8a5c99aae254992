// Replacing a file in one step on top of the file layer and the platform's names and processes.
#include "replace/in_place.h"

#include <cstdlib>

#include "platform/platform.h"
#include "tree/folders.h"

namespace tarnwick {

namespace {

constexpr std::uint32_t kErrorFileExists = 80;
// Tries of the numbered names after the plain one; each taken one belongs to a run of ours.
constexpr int kNameAttempts = 100;
// Room for ".tarnwick-", the process id and ".tmp" within the 255 bytes a name may have.
constexpr std::size_t kNameKept = 200;
constexpr const char* kPrefix = ".tarnwick-";
constexpr const char* kSuffix = ".tmp";
constexpr std::size_t kCopyBlock = 65536;

// Everything before the process id: ".tarnwick-NAME-".
std::string leftoverPrefix(const std::string& target) {
  return std::string(kPrefix) + baseNameOf(target).substr(0, kNameKept) + "-";
}

bool allDigits(const std::string& text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The process id in a name of the temporary pattern for `target`, or 0.
unsigned long leftoverProcess(const std::string& name, const std::string& prefix) {
  const std::string suffix = kSuffix;
  if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return 0;
  }
  // PID or PID.N: anything else, a dash above all, is the name of another file that begins with
  // this one's ("f.txt-2" beside "f.txt").
  const std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  const std::size_t dot = middle.find('.');
  const std::string id = middle.substr(0, dot);
  if (!allDigits(id) || id.size() > 10) return 0;
  if (dot != std::string::npos && !allDigits(middle.substr(dot + 1))) return 0;
  return std::strtoul(id.c_str(), nullptr, 10);
}

// The process id in the name of any file's leftover (".tarnwick-NAME-PID.tmp"), or 0.
unsigned long anyLeftoverProcess(const std::string& name) {
  const std::size_t dash = name.rfind('-');
  const std::size_t prefix = std::char_traits<char>::length(kPrefix);
  if (dash == std::string::npos || dash < prefix || name.compare(0, prefix, kPrefix) != 0) return 0;
  return leftoverProcess(name, name.substr(0, dash + 1));
}

// A run killed before its end (SIGKILL, a power cut) leaves its temporary file; one whose
// process is gone is removed. One whose process still runs, or whose id came back to another
// process, stays; so does anything but a regular file (a link another user of the folder put
// under such a name is none of ours).
void removeLeftovers(FileSystem& files, Replacement& edit) {
  const std::string folder = folderOf(edit.target);
  const std::string prefix = leftoverPrefix(edit.target);
  for (const std::string& name : namesInFolder(folder)) {
    const unsigned long process = leftoverProcess(name, prefix);
    if (process == 0 || process == currentProcessId() || !processIsGone(process)) continue;
    FileStamp found;
    if (files.stampName(folder + name, found) != 0 || !found.regular) continue;
    if (files.remove(folder + name) == 0) {
      edit.notes.push_back("removed " + quoted(folder + name) + ", left by an earlier run that did not end");
    }
  }
}

void createTemporary(FileSystem& files, Replacement& edit) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    edit.temporary = temporaryNameFor(edit.target, currentProcessId(), attempt);
    edit.createCode = files.createNew(edit.temporary, edit.temporaryFile);
    if (edit.createCode == 0) {
      removeOnSignal(edit.temporary);
      return;
    }
    if (edit.createCode != kErrorFileExists) return;
  }
}

void closeFile(FileSystem& files, SystemFile& file) {
  if (file == kNoSystemFile) return;
  files.close(file);
  file = kNoSystemFile;
}

}  // namespace

std::string unchangedNote(const Replacement& edit) {
  if (!edit.targetExisted) return "; no " + quoted(edit.shownName) + " was made";
  return "; " + quoted(edit.shownName) + " is unchanged";
}

namespace {

Failure failedStep(FileSystem& files, Replacement& edit, const std::string& what, std::uint32_t code) {
  const std::string message = what + ": " + systemErrorText(code) + unchangedNote(edit);
  abandonReplacement(files, edit);
  return failure(message);
}

bool targetUnchanged(FileSystem& files, const Replacement& edit) {
  FileStamp byFile;
  FileStamp byName;
  if (files.stamp(edit.targetFile, byFile) != 0 || files.stampName(edit.target, byName) != 0) return false;
  // By name Windows gives no identity, so the handle's stands for it there.
  if (byName.index == 0 && byName.device == 0) {
    byName.device = byFile.device;
    byName.index = byFile.index;
  }
  return sameFileState(byFile, edit.targetStamp) && sameFileState(byName, edit.targetStamp);
}

// Where the system cannot give the file a second name (FAT, some network shares), a copy made
// through the held descriptor and put on the disk first.
std::uint32_t copyInto(FileSystem& files, SystemFile from, SystemFile to) {
  if (std::uint32_t code = files.seek(from, 0, SeekOrigin::Begin)) return code;
  std::string block(kCopyBlock, '\0');
  for (;;) {
    std::uint32_t got = 0;
    if (std::uint32_t code = files.read(from, &block[0], static_cast<std::uint32_t>(block.size()), got)) return code;
    if (got == 0) return files.flush(to);
    if (std::uint32_t code = files.write(to, block.data(), got)) return code;
  }
}

// The original under target+suffix, replacing an older copy of that name in one step.
std::uint32_t keepOriginal(FileSystem& files, Replacement& edit, const std::string& backup) {
  std::string staging;
  std::uint32_t code = kErrorFileExists;
  for (int attempt = 1; attempt < kNameAttempts && code == kErrorFileExists; ++attempt) {
    staging = temporaryNameFor(edit.target, currentProcessId(), attempt);
    code = files.link(edit.target, staging);
  }
  if (code != 0) {
    SystemFile copy = kNoSystemFile;
    code = kErrorFileExists;
    for (int attempt = 1; attempt < kNameAttempts && code == kErrorFileExists; ++attempt) {
      staging = temporaryNameFor(edit.target, currentProcessId(), attempt);
      code = files.createNew(staging, copy);
    }
    if (code != 0) return code;
    removeOnSignal(staging);
    code = copyInto(files, edit.targetFile, copy);
    if (code == 0) code = files.giveOwnerAndMode(copy, edit.targetStamp);
    const std::uint32_t closed = files.close(copy);
    if (code == 0) code = closed;
  } else {
    removeOnSignal(staging);
  }
  if (code == 0) code = files.rename(staging, backup);
  if (code != 0) files.remove(staging);
  forgetOnSignal(staging);
  return code;
}

// The name still leads to the file written (by name Windows tells no identity: nothing to compare).
bool stillOurs(FileSystem& files, const std::string& name, const FileStamp& written) {
  FileStamp now;
  if (files.stampName(name, now) != 0) return false;
  return (now.device == 0 && now.index == 0) ||
         (now.regular && now.device == written.device && now.index == written.index);
}

// By their handles, since Windows tells a file's identity only through one.
bool sameFile(FileSystem& files, const std::string& a, const std::string& b) {
  SystemFile first = kNoSystemFile;
  SystemFile second = kNoSystemFile;
  FileStamp one;
  FileStamp other;
  const bool same = files.openToCompare(a, first) == 0 && files.openToCompare(b, second) == 0 &&
                    files.stamp(first, one) == 0 && files.stamp(second, other) == 0 && one.device == other.device &&
                    one.index == other.index;
  closeFile(files, first);
  closeFile(files, second);
  return same;
}

}  // namespace

std::string temporaryNameFor(const std::string& target, unsigned long processId, int attempt) {
  std::string name = folderOf(target) + leftoverPrefix(target) + std::to_string(processId);
  if (attempt > 0) name += "." + std::to_string(attempt);
  return name + kSuffix;
}

std::string changedMessage(const std::string& shownName) {
  return quoted(shownName) + " changed while it was read; left as it is";
}

std::vector<std::string> removeLeftoversIn(FileSystem& files, const std::string& folder) {
  std::vector<std::string> notes;
  for (const std::string& name : namesInFolder(folder)) {
    const unsigned long process = anyLeftoverProcess(name);
    if (process == 0 || process == currentProcessId() || !processIsGone(process)) continue;
    FileStamp found;
    if (files.stampName(folder + name, found) != 0 || !found.regular) continue;
    if (files.remove(folder + name) == 0) {
      notes.push_back("removed " + quoted(folder + name) + ", left by an earlier run that did not end");
    }
  }
  return notes;
}

Failure holdTarget(FileSystem& files, const std::string& file, Replacement& edit, bool plainFile) {
  edit = Replacement{};
  edit.shownName = file;
  if (file.empty()) return succeeded();  // the job refuses the empty name itself
  edit.target = plainFile ? file : followLinks(file);
  edit.targetExisted = true;
  edit.compareTarget = true;
  edit.createCode = files.openToCompare(edit.target, edit.targetFile);
  if (edit.createCode == 0) edit.createCode = files.stamp(edit.targetFile, edit.targetStamp);
  // Missing, unreadable or a folder: the job meets it first and says so.
  if (edit.createCode == 0 && !edit.targetStamp.regular && fileNature(edit.target) == FileNature::Directory) {
    edit.createCode = kErrorAccessDenied;
  }
  if (edit.createCode != 0) {
    closeFile(files, edit.targetFile);
    return succeeded();
  }
  if (!edit.targetStamp.regular) {
    closeFile(files, edit.targetFile);
    return failure("Bad file (FILE " + quoted(file) + ": not a regular file, cannot be edited in place)");
  }
  return succeeded();
}

void makeTemporary(FileSystem& files, Replacement& edit, bool tidyFolder) {
  if (edit.targetFile == kNoSystemFile) return;
  if (tidyFolder) removeLeftovers(files, edit);
  createTemporary(files, edit);
}

bool prepareOutput(FileSystem& files, const std::string& output, const std::vector<std::string>& read,
                   Replacement& edit, bool tidyFolder) {
  edit = Replacement{};
  edit.shownName = output;
  if (output.empty()) return false;
  edit.target = followLinks(output);
  const std::uint32_t code = files.stampName(edit.target, edit.targetStamp);
  if (code != 0 && code != kErrorFileNotFound) return false;
  edit.targetExisted = code == 0;
  if (edit.targetExisted) {
    if (!edit.targetStamp.regular) return false;
    // A file the job reads, written to itself, is refused by the share rule when the job opens
    // it by name; through a temporary file it would be replaced unasked.
    for (const std::string& name : read) {
      if (sameFile(files, followLinks(name), edit.target)) return false;
    }
  }
  if (tidyFolder) removeLeftovers(files, edit);
  createTemporary(files, edit);
  // A folder that takes no new file around an OUTPUT the user may write (a log in a folder of
  // root's): OUTPUT is written by name, as a redirection would, not refused.
  if (edit.createCode == kErrorAccessDenied && edit.targetExisted) {
    edit.temporary.clear();
    edit.createCode = 0;
    return false;
  }
  if (edit.createCode == 0 && !edit.targetExisted) {
    // A new OUTPUT gets what any new file of this process would: its owner and the umask's mode.
    files.stamp(edit.temporaryFile, edit.targetStamp);
    edit.targetStamp.mode = newFileMode();
  }
  return true;
}

Failure finishReplacement(FileSystem& files, Replacement& edit, const std::string& backupSuffix, WatchedInput& input,
                          DiskSync sync) {
  const std::string shown = quoted(edit.shownName);
  if (std::uint32_t code = sync != DiskSync::None ? files.flush(edit.temporaryFile) : 0) {
    return failedStep(files, edit, "cannot write the new " + shown + " to the disk", code);
  }
  if (std::uint32_t code = files.giveOwnerAndMode(edit.temporaryFile, edit.targetStamp)) {
    return failedStep(files, edit, "cannot give the new " + shown + " the owner and permissions of the old", code);
  }
  FileStamp written;
  if (std::uint32_t code = files.stamp(edit.temporaryFile, written)) {
    return failedStep(files, edit, "cannot write the new " + shown, code);
  }
  const SystemFile closing = edit.temporaryFile;
  edit.temporaryFile = kNoSystemFile;
  if (std::uint32_t code = files.close(closing)) {
    return failedStep(files, edit, "cannot write the new " + shown, code);
  }
  if (edit.compareTarget && !targetUnchanged(files, edit)) {
    abandonReplacement(files, edit);
    return failure(changedMessage(edit.shownName));
  }
  if (!inputUnchanged(files, input)) {
    const std::string note = unchangedNote(edit);
    abandonReplacement(files, edit);
    return failure(quoted(input.name) + " changed while it was read" + note);
  }
  // The rename goes by name: whatever another user may have put under it must not take the
  // target's place.
  if (!stillOurs(files, edit.temporary, written)) {
    abandonReplacement(files, edit);
    return failure("the new " + shown + " in " + quoted(edit.temporary) + " was replaced by another file" +
                   unchangedNote(edit));
  }
  if (!backupSuffix.empty()) {
    const std::string backup = edit.target + backupSuffix;
    if (std::uint32_t code = keepOriginal(files, edit, backup)) {
      return failedStep(files, edit, "cannot keep the original as " + quoted(backup), code);
    }
  }
  // The handle held to compare would keep Windows from replacing the file.
  closeFile(files, edit.targetFile);
  if (std::uint32_t code = files.rename(edit.temporary, edit.target)) {
    return failedStep(files, edit, "cannot replace " + quoted(edit.target), code);
  }
  forgetOnSignal(edit.temporary);
  edit.temporary.clear();
  if (std::uint32_t code = sync == DiskSync::FileAndFolder ? files.syncFolder(folderOf(edit.target)) : 0) {
    return failure(shown + " is replaced, but its folder could not be written to the disk: " + systemErrorText(code));
  }
  return succeeded();
}

void abandonReplacement(FileSystem& files, Replacement& edit) {
  closeFile(files, edit.temporaryFile);
  closeFile(files, edit.targetFile);
  if (!edit.temporary.empty() && edit.createCode == 0) {
    files.remove(edit.temporary);
    forgetOnSignal(edit.temporary);
  }
  edit.temporary.clear();
}

void watchInput(FileSystem& files, const std::string& input, WatchedInput& watched) {
  watched = WatchedInput{};
  watched.name = input;
  // Only a regular file has a size to hold it to. Opened without waiting, so that a pipe put
  // under the name meanwhile is not opened by a reader the job never sees.
  const std::string target = followLinks(input);
  FileStamp byName;
  if (input.empty() || files.stampName(target, byName) != 0 || !byName.regular) return;
  if (files.openToCompare(target, watched.file) != 0) return;
  if (files.stamp(watched.file, watched.start) != 0 || !watched.start.regular) {
    files.close(watched.file);
    watched.file = kNoSystemFile;
  }
}

bool inputUnchanged(FileSystem& files, WatchedInput& watched) {
  if (watched.file == kNoSystemFile) return true;
  FileStamp now;
  const bool same = files.stamp(watched.file, now) == 0 && sameFileState(now, watched.start);
  files.close(watched.file);
  watched.file = kNoSystemFile;
  return same;
}

std::uint32_t SameInputFiles::open(const std::string& file, FileAccess access, FileCreation creation,
                                   SystemFile& opened) {
  if (file == name && access == FileAccess::Read && lendable != kNoSystemFile && !lent &&
      seek(lendable, 0, SeekOrigin::Begin) == 0) {
    lent = true;
    opened = lendable;
    return 0;
  }
  const std::uint32_t code = FileSystemWrapper::open(file, access, creation, opened);
  if (code != 0 || file != name || access != FileAccess::Read) return code;
  FileStamp now;
  if (stamp(opened, now) == 0 && now.device == held.device && now.index == held.index) return 0;
  close(opened);
  opened = kNoSystemFile;
  other = true;
  return kErrorAccessDenied;
}

std::uint32_t SameInputFiles::close(SystemFile file) {
  if (lent && file == lendable) {
    lent = false;  // the descriptor stays with its owner
    return 0;
  }
  return FileSystemWrapper::close(file);
}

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

Failure guardFiles(FileSystem& files, const CliSettings& settings, FileGuard& guard, JobOptions& options,
                   const std::function<bool(SystemFile, const FileStamp&)>& wanted) {
  guard = FileGuard{};
  // A dry run makes nothing, so it needs no temporary file either.
  if (settings.dryRun) return succeeded();
  if (settings.inPlace) {
    const Failure refused = holdTarget(files, settings.inputPath, guard.edit, settings.inputPlainFile);
    if (refused.failed()) return refused;
    if (wanted && guard.edit.targetFile != kNoSystemFile && !wanted(guard.edit.targetFile, guard.edit.targetStamp)) {
      closeFile(files, guard.edit.targetFile);
      guard.unwanted = true;
      return succeeded();
    }
    makeTemporary(files, guard.edit, !settings.foldersTidied);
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
      guard.replacing = prepareOutput(files, settings.outputPath, read, guard.edit, !settings.foldersTidied);
    }
    if (!options.inputFromStandardInput) watchInput(files, settings.inputPath, guard.input);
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
    options.files = guard.reader.get();
  }
  return succeeded();
}

Failure settleFiles(FileSystem& files, const CliSettings& settings, FileGuard& guard, bool completed) {
  if (guard.reader && guard.reader->other) {
    const std::string note = guard.replacing ? unchangedNote(guard.edit) : std::string();
    if (guard.replacing) abandonReplacement(files, guard.edit);
    inputUnchanged(files, guard.input);
    if (settings.inPlace) return failure(changedMessage(settings.inputPath));
    return failure(quoted(settings.inputPath) + " changed while it was read" + note);
  }
  if (guard.replacing && completed) {
    return finishReplacement(files, guard.edit, settings.inPlace ? settings.backupSuffix : std::string(), guard.input,
                             settings.noSync               ? DiskSync::None
                             : settings.foldersSyncedLater ? DiskSync::FileOnly
                                                           : DiskSync::FileAndFolder);
  }
  if (guard.replacing) abandonReplacement(files, guard.edit);
  const bool inputSame = inputUnchanged(files, guard.input);
  if (completed && !inputSame) return failure(quoted(settings.inputPath) + " changed while it was read");
  return succeeded();
}

}  // namespace tarnwick
