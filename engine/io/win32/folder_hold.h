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

// Holds a handle opened (FILE_FLAG_BACKUP_SEMANTICS) on `path` when it is a folder, and with
// NameLinks::Refuse no reparse point; otherwise closes it and gives the code that says why.
inline std::uint32_t holdOpenedFolder(HANDLE handle, const std::string& path, NameLinks links, SystemFolder& folder) {
  BY_HANDLE_FILE_INFORMATION info;
  std::uint32_t code = 0;
  if (!GetFileInformationByHandle(handle, &info)) {
    code = static_cast<std::uint32_t>(GetLastError());
  } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    code = ERROR_DIRECTORY;
  } else if (links == NameLinks::Refuse && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    code = kErrorNameIsLink;
  }
  if (code != 0) {
    CloseHandle(handle);
    return code;
  }
  const char last = path.empty() ? '\\' : path.back();
  folder = reinterpret_cast<SystemFolder>(new FolderHold{handle, last == '\\' || last == '/' ? path : path + "\\"});
  return 0;
}

}  // namespace tarnwick
