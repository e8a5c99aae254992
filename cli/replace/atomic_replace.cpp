// Replacing a file in one step on top of the file layer and the platform's names and processes.
#include "replace/atomic_replace.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/platform.h"
#include "replace/temporary_files.h"
#include "tree/file_selection.h"
#include "tree/folders.h"

namespace tarnwick {

namespace {

constexpr std::size_t kCopyBlock = 65536;
// How long the last look at a replaced file waits for another program to let go of its old text,
// and how often it asks.
constexpr auto kWriterWait = std::chrono::milliseconds(500);
constexpr auto kWriterPoll = std::chrono::milliseconds(1);

// The temporary file beside the target, after the leftovers of its earlier runs (tidyFolder).
void makeTemporaryFile(FileSystem& files, Replacement& edit, bool tidyFolder) {
  const SystemFolder folder = edit.folder->folder;
  if (tidyFolder) removeLeftoversOf(files, folder, edit.leaf, folderOf(edit.target), edit.notes);
  edit.createCode = createTemporaryIn(files, folder, edit.leaf, edit.temporaryLeaf, edit.temporaryFile);
  edit.temporary = folderOf(edit.target) + edit.temporaryLeaf;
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
  if (files.stamp(edit.targetFile, byFile) != 0 || files.stampIn(edit.folder->folder, edit.leaf, byName) != 0) {
    return false;
  }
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

// The original under target+suffix, replacing an older copy of that name in one step. A backup
// name that already is a second name of the original (a hard link) has nothing to take: a
// rename onto it would do nothing and leave the staged name behind.
std::uint32_t keepOriginal(FileSystem& files, Replacement& edit, const std::string& backup) {
  const SystemFolder folder = edit.folder->folder;
  FileStamp there;
  if (files.stampIn(folder, backup, there) == 0 && there.device == edit.targetStamp.device &&
      there.index == edit.targetStamp.index && (there.device != 0 || there.index != 0)) {
    return 0;
  }
  // The staged name is a temporary name of FILE's, so that a run killed meanwhile leaves a
  // leftover the next run removes.
  const auto stagedName = [&edit](int attempt) { return temporaryLeafFor(edit.leaf, attempt); };
  std::string staging;
  std::uint32_t code = makeFreeName(
      folder, 1, stagedName, [&](const std::string& name) { return files.linkIn(folder, edit.leaf, name); }, staging);
  if (code != 0) {
    SystemFile copy = kNoSystemFile;
    code = makeFreeName(
        folder, 1, stagedName, [&](const std::string& name) { return files.createNewIn(folder, name, copy); }, staging);
    if (code != 0) return code;
    code = copyInto(files, edit.targetFile, copy);
    if (code == 0) code = files.giveOwnerAndMode(copy, edit.targetStamp);
    const std::uint32_t closed = files.close(copy);
    if (code == 0) code = closed;
  }
  if (code == 0) code = files.renameIn(folder, staging, backup);
  if (code != 0) files.removeIn(folder, staging);
  forgetOnSignal(folder, staging);
  return code;
}

// The name still leads to the file written (by name Windows tells no identity: nothing to compare).
bool stillOurs(FileSystem& files, const Replacement& edit, const FileStamp& written) {
  FileStamp now;
  if (files.stampIn(edit.folder->folder, edit.temporaryLeaf, now) != 0) return false;
  return (now.device == 0 && now.index == 0) ||
         (now.regular && now.device == written.device && now.index == written.index);
}

// The held original changed after its last look: a write that came before the rename took its
// name went to the old file. Its text, with the change, is kept beside the new file under a name
// of its own, so nothing is lost without a word. Gives the name shown, or why it was not kept.
std::string keepChangedOriginal(FileSystem& files, const ReplacedOriginal& original) {
  const SystemFolder folder = original.folder->folder;
  SystemFile copy = kNoSystemFile;
  std::string kept;
  std::uint32_t code = makeFreeName(
      folder, 0,
      [&original](int attempt) {
        return original.leaf + kKeptSuffix + (attempt > 0 ? "." + std::to_string(attempt) : std::string());
      },
      [&](const std::string& name) { return files.createNewIn(folder, name, copy); }, kept);
  if (code == 0) {
    code = copyInto(files, original.file, copy);
    if (code == 0) code = files.giveOwnerAndMode(copy, original.stamp);
    const std::uint32_t closed = files.close(copy);
    if (code == 0) code = closed;
    if (code != 0) files.removeIn(folder, kept);
    forgetOnSignal(folder, kept);
  }
  if (code != 0) return "its old text could not be kept: " + systemErrorText(code);
  return "its old text with that change is kept as " + quoted(folderOf(original.target) + kept);
}

}  // namespace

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

std::string changedMessage(const std::string& shownName) {
  return quoted(shownName) + " changed while it was read; left as it is";
}

namespace {

// Tries of a FILE that another run replaced while this one waited for it: each try holds the
// file the name leads to then.
constexpr int kHoldAttempts = 1000;
constexpr auto kLockPoll = std::chrono::milliseconds(5);

// Opens FILE's folder as the system finds it and FILE in it, never following FILE itself: a
// link there is opened by its whole name instead, as the system follows it for this user, and
// edited only where the file it reached is found again, by identity, in the folder of the link's
// target. Gives 0 with edit.folder, edit.leaf, edit.targetFile and edit.targetStamp set.
std::uint32_t openNamed(FileSystem& files, const std::string& file, Replacement& edit) {
  edit.target = file;
  edit.leaf = baseNameOf(file);
  SystemFolder folder = kCurrentFolder;
  const std::string folderName = folderOf(file);
  if (!folderName.empty()) {
    if (std::uint32_t code = openFolderPath(files, kCurrentFolder, folderName, NameLinks::Follow, false, folder)) {
      return code;
    }
  }
  edit.folder = std::make_shared<HeldFolder>(folder);
  std::uint32_t code = files.openToCompareIn(folder, edit.leaf, NameLinks::Refuse, edit.targetFile);
  if (code != kErrorNameIsLink) {
    if (code == 0) code = files.stamp(edit.targetFile, edit.targetStamp);
    return code;
  }
  if ((code = files.openToCompareIn(kCurrentFolder, file, NameLinks::Follow, edit.targetFile)) != 0) return code;
  if ((code = files.stamp(edit.targetFile, edit.targetStamp)) != 0) return code;
  edit.target = followLinks(file);
  edit.leaf = baseNameOf(edit.target);
  SystemFolder reached = kNoSystemFolder;
  if ((code = openFolderPath(files, kCurrentFolder, folderOf(edit.target), NameLinks::Follow, false, reached)) != 0) {
    return code;
  }
  edit.folder = std::make_shared<HeldFolder>(reached);
  FileStamp there;
  if (files.stampIn(reached, edit.leaf, there) != 0 || there.device != edit.targetStamp.device ||
      there.index != edit.targetStamp.index) {
    return kErrorAccessDenied;
  }
  return 0;
}

bool sameIdentity(const FileStamp& a, const FileStamp& b) { return a.device == b.device && a.index == b.index; }

}  // namespace

Failure holdTarget(FileSystem& files, const std::string& file, Replacement& edit, const HeldName& at, bool wait) {
  edit = Replacement{};
  edit.shownName = file;
  if (file.empty()) return succeeded();  // the job refuses the empty name itself
  for (int attempt = 0; attempt < kHoldAttempts; ++attempt) {
    edit = Replacement{};
    edit.shownName = file;
    edit.targetExisted = true;
    edit.compareTarget = true;
    if (at.folder) {
      edit.target = file;
      edit.folder = at.folder;
      edit.leaf = at.leaf;
      edit.createCode = files.openToCompareIn(at.folder->folder, at.leaf, NameLinks::Refuse, edit.targetFile);
      if (edit.createCode == 0) edit.createCode = files.stamp(edit.targetFile, edit.targetStamp);
    } else {
      edit.createCode = openNamed(files, file, edit);
    }
    if (edit.createCode == kErrorNameIsLink) {
      return failure("Bad file (FILE " + quoted(file) + ": a symbolic link met in the walk; not followed)");
    }
    // Missing, unreadable or a folder: the job meets it first and says so.
    if (edit.createCode == 0 && !edit.targetStamp.regular && fileNature(edit.target) == FileNature::Directory) {
      edit.createCode = kErrorAccessDenied;
    }
    if (edit.createCode != 0) {
      closeFile(files, edit.targetFile);
      edit.folder.reset();
      return succeeded();
    }
    if (!edit.targetStamp.regular) {
      closeFile(files, edit.targetFile);
      return failure("Bad file (FILE " + quoted(file) + ": not a regular file, cannot be edited in place)");
    }
    // One writer at a time: another run's edit of this file is waited for, so that neither
    // replaces the file with a text that lacks the other's edit.
    std::uint32_t locked;
    while ((locked = files.lockForWriting(edit.targetFile, true)) == kErrorSharingViolation && wait &&
           !interruptRequested()) {
      std::this_thread::sleep_for(kLockPoll);
    }
    if (locked == kErrorSharingViolation) {
      closeFile(files, edit.targetFile);
      if (interruptRequested()) return Failure{"interrupted", kExitInterrupted};
      return failure(quoted(file) + " is being edited by another run (--no-wait); left as it is");
    }
    // The run waited for may have replaced the file: the name's file is the one to edit now.
    FileStamp now;
    const bool named = files.stampIn(edit.folder->folder, edit.leaf, now) == 0 && now.regular;
    // By name Windows tells no identity; its share rule kept the other run out meanwhile.
    const bool identified = now.device != 0 || now.index != 0;
    if (named && (!identified || sameIdentity(now, edit.targetStamp))) {
      // The stamp is taken again under the lock: the other run may have written before it let go.
      files.stamp(edit.targetFile, edit.targetStamp);
      return succeeded();
    }
    closeFile(files, edit.targetFile);
  }
  return failure(changedMessage(file));
}

void makeTemporary(FileSystem& files, Replacement& edit, bool tidyFolder) {
  if (edit.targetFile == kNoSystemFile) return;
  makeTemporaryFile(files, edit, tidyFolder);
}

bool prepareOutput(FileSystem& files, const std::string& output, const std::vector<std::string>& read,
                   Replacement& edit, bool tidyFolder, const HeldName& at) {
  edit = Replacement{};
  edit.shownName = output;
  if (output.empty()) return false;
  std::uint32_t code = 0;
  if (at.folder) {
    edit.target = output;
    edit.folder = at.folder;
    edit.leaf = at.leaf;
    code = files.stampIn(at.folder->folder, at.leaf, edit.targetStamp);
    if (code == 0 && !edit.targetStamp.regular) {
      edit.refusal = "Bad file (OUTPUT " + quoted(output) + ": not a regular file; nothing is written through it)";
      return false;
    }
  } else {
    // A link is followed to the file it leads to, or, dangling, to the name it would make: the
    // new file takes that name in one step as it would any other's.
    edit.target = followLinks(output);
    edit.leaf = baseNameOf(edit.target);
    SystemFolder folder = kCurrentFolder;
    if (!folderOf(edit.target).empty() &&
        openFolderPath(files, kCurrentFolder, folderOf(edit.target), NameLinks::Follow, false, folder) != 0) {
      return false;  // the job's open by name says why
    }
    edit.folder = std::make_shared<HeldFolder>(folder);
    code = files.stampIn(folder, edit.leaf, edit.targetStamp);
  }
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
  makeTemporaryFile(files, edit, tidyFolder);
  // A folder that takes no new file around an OUTPUT the user may write (a log in a folder of
  // root's): OUTPUT is written by name, as a redirection would, not refused.
  if (edit.createCode == kErrorAccessDenied && edit.targetExisted && !at.folder) {
    edit.temporary.clear();
    edit.temporaryLeaf.clear();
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

Failure abandonUnsynced(FileSystem& files, Replacement& edit, std::uint32_t code) {
  return failedStep(files, edit, "cannot write the new " + quoted(edit.shownName) + " to the disk", code);
}

Failure readyReplacement(FileSystem& files, Replacement& edit, bool flush) {
  const std::string shown = quoted(edit.shownName);
  if (std::uint32_t code = flush ? files.flush(edit.temporaryFile) : 0) return abandonUnsynced(files, edit, code);
  if (std::uint32_t code = files.giveOwnerAndMode(edit.temporaryFile, edit.targetStamp)) {
    return failedStep(files, edit, "cannot give the new " + shown + " the owner and permissions of the old", code);
  }
  if (std::uint32_t code = files.stamp(edit.temporaryFile, edit.written)) {
    return failedStep(files, edit, "cannot write the new " + shown, code);
  }
  const SystemFile closing = edit.temporaryFile;
  edit.temporaryFile = kNoSystemFile;
  if (std::uint32_t code = files.close(closing)) {
    return failedStep(files, edit, "cannot write the new " + shown, code);
  }
  edit.readied = true;
  return succeeded();
}

Failure finishReplacement(FileSystem& files, Replacement& edit, const std::string& backupSuffix, WatchedInput& input,
                          DiskSync sync) {
  const std::string shown = quoted(edit.shownName);
  if (!edit.readied) {
    const Failure readied = readyReplacement(files, edit, sync != DiskSync::None);
    if (readied.failed()) return readied;
  }
  const FileStamp& written = edit.written;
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
  if (!stillOurs(files, edit, written)) {
    abandonReplacement(files, edit);
    return failure("the new " + shown + " in " + quoted(edit.temporary) + " was replaced by another file" +
                   unchangedNote(edit));
  }
  if (!backupSuffix.empty()) {
    if (std::uint32_t code = keepOriginal(files, edit, edit.leaf + backupSuffix)) {
      return failedStep(files, edit, "cannot keep the original as " + quoted(edit.target + backupSuffix), code);
    }
  }
  // The handle held to compare would keep Windows from replacing the file. Elsewhere it is
  // looked at once more after the rename: a write that came between the last look and the
  // rename went to the old file, whose text must then not vanish in silence.
  if (edit.compareTarget && !targetUnchanged(files, edit)) {
    abandonReplacement(files, edit);
    return failure(changedMessage(edit.shownName));
  }
  if (kOpenFileBlocksReplace) closeFile(files, edit.targetFile);
  if (std::uint32_t code = files.renameIn(edit.folder->folder, edit.temporaryLeaf, edit.leaf)) {
    return failedStep(files, edit, "cannot replace " + quoted(edit.target), code);
  }
  forgetOnSignal(edit.folder->folder, edit.temporaryLeaf);
  edit.temporary.clear();
  edit.temporaryLeaf.clear();
  if (std::uint32_t code = sync == DiskSync::FileAndFolder ? files.syncHeldFolder(edit.folder->folder) : 0) {
    closeFile(files, edit.targetFile);
    return failure(shown + " is replaced, but its folder could not be written to the disk: " + systemErrorText(code));
  }
  if (!edit.compareTarget || edit.targetFile == kNoSystemFile) return succeeded();
  // The old file is no one's to edit any more: a run waiting for it may go on (and find the new
  // one under the name), however long this one still looks at the old.
  files.lockForWriting(edit.targetFile, false);
  edit.original =
      ReplacedOriginal{edit.folder, edit.leaf, edit.shownName, edit.target, edit.targetFile, edit.targetStamp};
  edit.targetFile = kNoSystemFile;
  const std::string late = lateChangeOf(files, edit.original, edit.watchOriginalLater);
  if (!late.empty()) return failure(late);
  return succeeded();
}

std::string lateChangeOf(FileSystem& files, ReplacedOriginal& original, bool stillWatched) {
  if (original.file == kNoSystemFile) return {};
  bool heldElsewhere = false;
  if (!stillWatched) {
    const auto until = std::chrono::steady_clock::now() + kWriterWait;
    while (files.openElsewhere(original.file, heldElsewhere) == 0 && heldElsewhere &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(kWriterPoll);
    }
  }
  FileStamp now;
  std::string late;
  if (files.stamp(original.file, now) == 0 && !sameFileState(now, original.stamp)) {
    late = quoted(original.shownName) + " changed while it was replaced (another program wrote to it); " +
           keepChangedOriginal(files, original);
    stillWatched = false;
  } else if (heldElsewhere) {
    late = quoted(original.shownName) + " is replaced, but another program still holds its old text open: what " +
           "it writes there now is not in the file";
  }
  if (!stillWatched) {
    files.close(original.file);
    original.file = kNoSystemFile;
  }
  return late;
}

void abandonReplacement(FileSystem& files, Replacement& edit) {
  closeFile(files, edit.temporaryFile);
  closeFile(files, edit.targetFile);
  if (!edit.temporaryLeaf.empty() && edit.createCode == 0 && edit.folder) {
    files.removeIn(edit.folder->folder, edit.temporaryLeaf);
    forgetOnSignal(edit.folder->folder, edit.temporaryLeaf);
  }
  edit.temporary.clear();
  edit.temporaryLeaf.clear();
}

}  // namespace tarnwick
