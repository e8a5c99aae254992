// The temporary files beside the files a run replaces: their names, and the leftovers of the
// runs that did not end.
#include "replace/temporary_files.h"

#include <cstdlib>

#include "output/messages.h"
#include "platform/platform.h"

namespace tarnwick {

namespace {

// Room for ".tarnwick-", the process id and ".tmp" within the 255 bytes a name may have.
constexpr std::size_t kNameKept = 200;
constexpr const char* kPrefix = ".tarnwick-";
constexpr const char* kSuffix = ".tmp";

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
// under such a name is none of ours). processOf reads the id from a name, or gives 0 for a name
// that is no leftover looked for; each removal gets a note, the folder shown as `shown`.
template <class ProcessOf>
void removeLeftoversBy(FileSystem& files, SystemFolder folder, const std::string& shown, ProcessOf&& processOf,
                       std::vector<std::string>& notes) {
  for (const std::string& name : namesInHeldFolder(folder)) {
    const unsigned long process = processOf(name);
    if (process == 0 || process == currentProcessId() || !processIsGone(process)) continue;
    FileStamp found;
    if (files.stampIn(folder, name, found) != 0 || !found.regular) continue;
    if (files.removeIn(folder, name) == 0) {
      notes.push_back("removed " + quoted(shown + name) + ", left by an earlier run that did not end");
    }
  }
}

}  // namespace

std::string temporaryLeafFor(const std::string& leaf, int attempt) {
  std::string name = leftoverPrefix(leaf) + std::to_string(currentProcessId());
  if (attempt > 0) name += "." + std::to_string(attempt);
  return name + kSuffix;
}

std::uint32_t createTemporaryIn(FileSystem& files, SystemFolder folder, const std::string& leaf, std::string& made,
                                SystemFile& file) {
  return makeFreeName(
      folder, 0, [&leaf](int attempt) { return temporaryLeafFor(leaf, attempt); },
      [&](const std::string& name) { return files.createNewIn(folder, name, file); }, made);
}

void removeLeftoversOf(FileSystem& files, SystemFolder folder, const std::string& leaf, const std::string& shown,
                       std::vector<std::string>& notes) {
  const std::string prefix = leftoverPrefix(leaf);
  removeLeftoversBy(
      files, folder, shown, [&prefix](const std::string& name) { return leftoverProcess(name, prefix); }, notes);
}

std::vector<std::string> removeLeftoversIn(FileSystem& files, SystemFolder folder, const std::string& shown) {
  std::vector<std::string> notes;
  removeLeftoversBy(files, folder, shown, anyLeftoverProcess, notes);
  return notes;
}

std::string temporaryNameFor(const std::string& target, unsigned long processId, int attempt) {
  std::string name = folderOf(target) + leftoverPrefix(target) + std::to_string(processId);
  if (attempt > 0) name += "." + std::to_string(attempt);
  return name + kSuffix;
}

}  // namespace tarnwick
