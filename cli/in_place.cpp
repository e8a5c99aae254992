// In-place editing on top of the platform's file operations.
#include "in_place.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>

#include "platform.h"

namespace tarnwick {

namespace {

// Names are unpredictable and created exclusively, so another process cannot plant a file or
// a link under the name before the job opens it; a taken name just means another try.
constexpr int kNameAttempts = 100;

unsigned long long uniqueNumber() {
  static std::atomic<unsigned long long> calls{0};
  std::random_device device;
  const auto ticks = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
  return (static_cast<unsigned long long>(device()) << 32) ^ device() ^ (ticks * 0x9E3779B97F4A7C15ull) ^ ++calls;
}

}  // namespace

std::string temporaryNameFor(const std::string& target, unsigned long long number) {
  char tail[32];
  std::snprintf(tail, sizeof tail, ".tarnwick-%08llx.tmp", number & 0xFFFFFFFFull);
  return folderOf(target) + tail;
}

std::string prepareInPlace(const std::string& file, InPlaceEdit& edit) {
  edit = InPlaceEdit{};
  if (file.empty()) return {};  // the job refuses the empty name itself
  edit.target = followLinks(file);
  if (fileNature(edit.target) == FileNature::Other) return "not a regular file, cannot be edited in place";

  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    edit.temporary = temporaryNameFor(edit.target, uniqueNumber());
    const FileResult result = createNewFile(edit.temporary);
    if (!result.alreadyExists) return {};
  }
  edit.temporary.clear();  // every name tried belongs to someone else: remove none of them
  return "no free name for a temporary file beside it";
}

std::string finishInPlace(const InPlaceEdit& edit, const std::string& backupSuffix) {
  FileResult result = copyPermissions(edit.target, edit.temporary);
  if (!result.ok) return "cannot give the new '" + edit.target + "' the permissions of the old: " + result.reason;

  const std::string backup = edit.target + backupSuffix;
  if (!backupSuffix.empty()) {
    result = moveReplacing(edit.target, backup);
    if (!result.ok) return "cannot keep the original as '" + backup + "': " + result.reason;
  }
  result = moveReplacing(edit.temporary, edit.target);
  if (!result.ok) {
    if (!backupSuffix.empty()) moveReplacing(backup, edit.target);
    return "cannot replace '" + edit.target + "': " + result.reason;
  }
  return {};
}

void abandonInPlace(const InPlaceEdit& edit) {
  if (!edit.temporary.empty()) removeFile(edit.temporary);
}

}  // namespace tarnwick
