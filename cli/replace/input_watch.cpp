// The input watched while a run reads it.
#include "replace/input_watch.h"

#include "platform/platform.h"

namespace tarnwick {

void watchInput(FileSystem& files, const std::string& input, WatchedInput& watched, const HeldName& at) {
  watched = WatchedInput{};
  watched.name = input;
  if (at.folder) {
    // A walked file: opened in its held folder without following a link or waiting for a pipe,
    // and refused when it is no longer a regular file (a FIFO swapped in would hang the run).
    watched.required = true;
    if (files.openToCompareIn(at.folder->folder, at.leaf, NameLinks::Refuse, watched.file) != 0) return;
    if (files.stamp(watched.file, watched.start) != 0 || !watched.start.regular) {
      files.close(watched.file);
      watched.file = kNoSystemFile;
    }
    return;
  }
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

}  // namespace tarnwick
