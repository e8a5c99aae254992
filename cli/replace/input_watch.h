// The input a run reads while it writes what replaces another file: watched from the start, and
// the only file the job gets under its name. Any thread; one watch per file.
#pragma once

#include <cstdint>
#include <string>

#include "io/file_system.h"

namespace tarnwick {

// INPUT held from the start so that its size and time can be compared at the end: an input that
// ended early or grew while it was read fails the run instead of passing for complete.
struct WatchedInput {
  std::string name;
  SystemFile file = kNoSystemFile;
  FileStamp start;
  bool required = false;  // a walked file: without a regular file held there is nothing to read
};
void watchInput(FileSystem& files, const std::string& input, WatchedInput& watched, const HeldName& at = {});
// True when nothing is watched or the file is as it was; closes the watch either way.
bool inputUnchanged(FileSystem& files, WatchedInput& watched);

// The job opens INPUT by name once more (unless it is lent the held descriptor): the file it
// gets must be the one held since the start, or a name swapped meanwhile (for a link, another
// file) would have its text written over the target, with the target's owner and mode.
struct SameInputFiles : FileSystemWrapper {
  SameInputFiles(FileSystem& wrapped, const std::string& input, const FileStamp& start)
      : FileSystemWrapper(wrapped), name(input), held(start) {}
  std::uint32_t open(const std::string& file, FileAccess access, FileCreation creation, SystemFile& opened) override;
  std::uint32_t close(SystemFile file) override;

  std::string name;
  FileStamp held;
  bool other = false;  // the name led elsewhere; that open was refused
  // When set, the job's open of INPUT gets this descriptor itself (from its start) instead of a
  // second one by name, and its close leaves it open; one open at a time.
  SystemFile lendable = kNoSystemFile;
  bool lent = false;
};

}  // namespace tarnwick
