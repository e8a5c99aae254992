// In-place editing: the job writes into a new temporary file beside FILE, and only a normal
// end moves that file over FILE; every other end removes it and leaves FILE as it was.
// Main thread only.
#pragma once

#include <string>

namespace tarnwick {

struct InPlaceEdit {
  std::string target;     // the file rewritten: FILE, or the file its symbolic link leads to
  std::string temporary;  // beside target; the job's output; empty when there is none
};

// Makes the temporary file. Gives the reason FILE cannot be edited in place, or an empty
// text. When the folder refuses the new file, the name is still set: the job then fails to
// open it and reports that in its own order (a missing FILE first).
std::string prepareInPlace(const std::string& file, InPlaceEdit& edit);

// Replaces the target with the temporary file, keeping the original as target+suffix first
// when a suffix is given. Gives an empty text, or the failure with the target as before.
std::string finishInPlace(const InPlaceEdit& edit, const std::string& backupSuffix);

// Removes the temporary file, if any; the target is not touched.
void abandonInPlace(const InPlaceEdit& edit);

// The temporary name used beside `target` for a given number, for tests.
std::string temporaryNameFor(const std::string& target, unsigned long long number);

}  // namespace tarnwick
