// The temporary files beside the files a run replaces. Each name holds the name of the file it
// is for and the process id (".tarnwick-NAME-PID[.N].tmp"), so that a later run can tell and
// remove what a killed one left; each is known to the signal handler before it exists, so that
// a second signal finds it whatever the moment. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "io/file_system.h"
#include "platform/platform.h"

namespace tarnwick {

// Tries of the numbered names after the plain one; each taken one belongs to a run of ours.
constexpr int kTemporaryNameAttempts = 100;

// Makes in a held folder the first name of nameFor(attempt), attempt from `first` on, that is
// free: make(name) creates or links it, known to the signal handler before it exists. Gives 0 or
// the code of the last try, and the name tried last in `made`.
template <class NameFor, class Make>
std::uint32_t makeFreeName(SystemFolder folder, int first, NameFor&& nameFor, Make&& make, std::string& made) {
  std::uint32_t code = kErrorFileExists;
  for (int attempt = first; attempt < kTemporaryNameAttempts && code == kErrorFileExists; ++attempt) {
    made = nameFor(attempt);
    code = makeRemovedOnSignal(folder, made, [&] { return make(made); });
  }
  return code;
}

// The temporary name in its folder for the file named `leaf` there, for this process and an
// attempt (0 for the first).
std::string temporaryLeafFor(const std::string& leaf, int attempt);
// The same beside `target`, a path, for any process.
std::string temporaryNameFor(const std::string& target, unsigned long processId, int attempt);

// Makes a new temporary file for `leaf` in a held folder under the first free name (`made`).
std::uint32_t createTemporaryIn(FileSystem& files, SystemFolder folder, const std::string& leaf, std::string& made,
                                SystemFile& file);

// A run killed before its end (SIGKILL, a power cut) leaves its temporary file; one whose
// process is gone is removed, with a note each, the folder shown as `shown` ("" the current one,
// else ending in a separator). One whose process still runs, or whose id came back to another
// process, stays; so does anything but a regular file.
// The leftovers of the file `leaf`'s earlier runs:
void removeLeftoversOf(FileSystem& files, SystemFolder folder, const std::string& leaf, const std::string& shown,
                       std::vector<std::string>& notes);
// Those of every file of the folder: a run over many files tidies each folder once, not once a file.
std::vector<std::string> removeLeftoversIn(FileSystem& files, SystemFolder folder, const std::string& shown);

}  // namespace tarnwick
