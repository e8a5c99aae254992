// The tree walk's system calls on Windows, through the wide ("W") functions of kernel32 with
// names in UTF-8.
#include <windows.h>

#include <algorithm>

#include "io/file_system.h"
#include "io/wide_file_system.h"
#include "tree/folders.h"

namespace tarnwick {

namespace {

std::string lastReason() { return systemErrorText(GetLastError()); }

// CreateProcess's command line, quoted as the C runtime splits it again: a name can hold no
// '"', so only the backslashes before the closing quote need doubling.
std::string quotedArgument(const std::string& argument) {
  std::string quoted = "\"" + argument;
  std::size_t backslashes = 0;
  for (std::size_t i = argument.size(); i > 0 && argument[i - 1] == '\\'; --i) ++backslashes;
  quoted.append(backslashes, '\\');
  return quoted + "\"";
}

}  // namespace

EntryInfo inspectEntry(const std::string& path, bool followLink) {
  EntryInfo info;
  const std::wstring name = wideName(path);
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    info.reason = lastReason();
    return info;
  }
  info.link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  info.hiddenAttribute = (attributes & FILE_ATTRIBUTE_HIDDEN) != 0;
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;  // lets a folder be opened for its identity
  if (info.link && !followLink) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  const HANDLE file = CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, flags, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    if (info.link && followLink) {
      info.reason = lastReason();
      return info;
    }
  } else {
    BY_HANDLE_FILE_INFORMATION details;
    if (GetFileInformationByHandle(file, &details)) {
      info.known = true;
      info.identity.device = details.dwVolumeSerialNumber;
      info.identity.node = (static_cast<std::uint64_t>(details.nFileIndexHigh) << 32) | details.nFileIndexLow;
      if (info.link && followLink) {
        info.type = (details.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryType::Folder : EntryType::File;
        CloseHandle(file);
        return info;
      }
    }
    CloseHandle(file);
  }
  if (info.link && !followLink) {
    info.type = EntryType::Other;
  } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    info.type = EntryType::Folder;
  } else if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) {
    info.type = EntryType::Other;
  } else {
    info.type = EntryType::File;
  }
  return info;
}

// The listing tells no file's identity here: every name is described by inspectEntry.
std::string listFolder(const std::string& path, std::vector<ListedName>& names) {
  names.clear();
  WIN32_FIND_DATAW entry;
  const std::string pattern = path + (path.empty() || path.back() == '/' || path.back() == '\\' ? "*" : "/*");
  const HANDLE search = FindFirstFileW(wideName(pattern).c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) {
    // An empty drive root has not even "."; anything else is a real failure.
    return GetLastError() == ERROR_FILE_NOT_FOUND ? std::string() : lastReason();
  }
  do {
    const std::string name = utf8Text(entry.cFileName);
    if (name != "." && name != "..") names.push_back(ListedName{name, false, {}});
  } while (FindNextFileW(search, &entry));
  const DWORD code = GetLastError();
  FindClose(search);
  return code == ERROR_NO_MORE_FILES ? std::string() : systemErrorText(code);
}

std::string readFileHead(const std::string& path, std::size_t limit, std::string& bytes) {
  bytes.clear();
  const HANDLE file = CreateFileW(wideName(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return lastReason();
  // Grown as it is read, so that a generous limit costs nothing on a small file.
  char chunk[65536];
  while (bytes.size() < limit) {
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(sizeof chunk, limit - bytes.size()));
    if (!ReadFile(file, chunk, want, &got, nullptr)) {
      const std::string reason = lastReason();
      CloseHandle(file);
      bytes.clear();
      return reason;
    }
    if (got == 0) break;
    bytes.append(chunk, got);
  }
  CloseHandle(file);
  return {};
}

bool captureProgramOutput(const std::vector<std::string>& command, std::string& output) {
  output.clear();
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return false;
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  const HANDLE nothing = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                     OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nothing;
  startup.hStdOutput = writeEnd;
  startup.hStdError = nothing;
  std::string line;
  for (const std::string& argument : command) line += (line.empty() ? "" : " ") + quotedArgument(argument);
  std::wstring wideLine = wideText(line);
  PROCESS_INFORMATION process;
  const BOOL started = CreateProcessW(nullptr, &wideLine[0], nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                                      &startup, &process);
  CloseHandle(writeEnd);
  if (nothing != INVALID_HANDLE_VALUE) CloseHandle(nothing);
  if (!started) {
    CloseHandle(readEnd);
    return false;
  }
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0) output.append(buffer, got);
  CloseHandle(readEnd);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 1;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return status == 0;
}

// A held folder keeps its name (no one may rename it while it is held): names in it are found by it.
std::string listHeldFolder(SystemFolder folder, std::vector<ListedName>& names) {
  const std::string name = heldFolderName(folder);
  return listFolder(name.empty() ? std::string(".") : name, names);
}

EntryInfo inspectEntryIn(SystemFolder folder, const std::string& name, bool followLink) {
  return inspectEntry(heldFolderName(folder) + name, followLink);
}
std::string physicalFolder(const std::string& path) {
  // Asked for the length first, so that a folder deeper than MAX_PATH is named too.
  const std::wstring wide = wideText(path);
  const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return {};
  std::wstring full(needed, L'\0');
  const DWORD length = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return {};
  full.resize(length);
  if (GetFileAttributesW(wideName(utf8Text(full)).c_str()) == INVALID_FILE_ATTRIBUTES)
    return {};  // the name alone says nothing
  std::string name = utf8Text(full);
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  while (name.size() > 3 && name.back() == '/') name.pop_back();
  return name;
}

std::string folderGivenText() { return "This is a folder, not a file."; }

}  // namespace tarnwick
