// A held folder on Windows, shared by the two file layers (ANSI for the dialog, wide for the
// command line) so that either may close what the other opened. Any thread; one owner each.
#pragma once

#include <windows.h>

#include <string>

#include "io/file_system.h"

namespace tarnwick {

// The handle is opened without FILE_SHARE_DELETE, so that neither the folder nor one above it
// can be renamed or removed while it is held: `path` goes on naming the same folder.
struct FolderHold {
  HANDLE handle;
  std::string path;  // ends in a separator; in the code page of the layer that opened it
};

inline FolderHold* holdOf(SystemFolder folder) { return reinterpret_cast<FolderHold*>(folder); }

}  // namespace tarnwick
