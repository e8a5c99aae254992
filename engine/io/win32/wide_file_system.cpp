// The command line's file layer on Windows: the name calls through the wide ("W") functions,
// the handle calls shared with the system's file layer.
#include <windows.h>

#include "io/wide_file_system.h"
#include "io/win32/folder_hold.h"

namespace tarnwick {

namespace {

// CreateDirectoryW refuses a plain name from 248 characters on (room for an 8.3 name inside);
// files stop at 260 with the terminating zero. One limit for both keeps a folder and its files
// in one form.
constexpr std::size_t kPlainNameLimit = 248;

// Under Wine the Unix mode is given by a Unix program, waited for up to 2 s in steps of 2 ms.
constexpr int kModeWaitSteps = 1000;
constexpr DWORD kModeWaitStep = 2;

std::uint32_t lastCode() { return static_cast<std::uint32_t>(GetLastError()); }

std::uint32_t heldOrCode(HANDLE handle, SystemFile& file) {
  if (handle == INVALID_HANDLE_VALUE) {
    file = kNoSystemFile;
    return lastCode();
  }
  file = reinterpret_cast<SystemFile>(handle);
  return 0;
}

std::uint64_t joined(DWORD high, DWORD low) { return (static_cast<std::uint64_t>(high) << 32) | low; }

bool startsWith(const std::wstring& text, const wchar_t* prefix) { return text.rfind(prefix, 0) == 0; }

std::wstring fullPath(const std::wstring& name) {
  const DWORD needed = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return {};
  std::wstring full(needed, L'\0');
  const DWORD length = GetFullPathNameW(name.c_str(), needed, &full[0], nullptr);
  if (length == 0 || length >= needed) return {};
  full.resize(length);
  return full;
}

// The number of names the file has; 0 when it cannot be told.
DWORD linkCount(const std::wstring& name) {
  const HANDLE file = CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  BY_HANDLE_FILE_INFORMATION info;
  const DWORD links = GetFileInformationByHandle(file, &info) ? info.nNumberOfLinks : 0;
  CloseHandle(file);
  return links;
}

// True under Wine, whose ReplaceFileW merges nothing, moves the old file away and deletes it
// before it moves the new one in, and cannot place a relative or long name: there the rename is
// the one-step MoveFileExW, and the attributes and the Unix mode are given back here.
bool underWine() {
  static const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  return wine;
}

// Wine's own exports for the Unix side of a name (its result is freed with HeapFree) and back.
using UnixNameOf = char*(CDECL*)(const wchar_t*);
using DosNameOf = wchar_t*(CDECL*)(const char*);

template <typename Function>
Function wineExport(const char* name) {
  // Through void*: GetProcAddress gives every export one type of its own.
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name)));
}

std::wstring unixName(const std::wstring& name) {
  static const auto convert = wineExport<UnixNameOf>("wine_get_unix_file_name");
  if (convert == nullptr) return {};
  char* unix = convert(name.c_str());
  if (unix == nullptr) return {};
  const std::wstring wide = wideText(unix);
  HeapFree(GetProcessHeap(), 0, unix);
  return wide;
}

std::wstring unixShell() {
  static const auto convert = wineExport<DosNameOf>("wine_get_dos_file_name");
  if (convert == nullptr) return {};
  wchar_t* dos = convert("/bin/sh");
  if (dos == nullptr) return {};
  const std::wstring shell = dos;
  HeapFree(GetProcessHeap(), 0, dos);
  return shell;
}

// The Unix mode of `from` given to `to`. Wine keeps the mode apart from anything Win32 can set
// (it maps access rules to it with group and others alike), so a Unix `chmod --reference` does it.
// Wine starts a Unix program but gives no handle to wait on: the program leaves a marker file
// when it is done, which is waited for, a bounded time. A mode that cannot be given is left as
// that of a new file, as the rest of the replacement does not depend on it.
void giveUnixMode(const std::wstring& from, const std::wstring& to) {
  const std::wstring marker = to + L".mode";
  const std::wstring shell = unixShell();
  const std::wstring unixFrom = unixName(from);
  const std::wstring unixTo = unixName(to);
  const std::wstring unixMarker = unixName(marker);
  if (shell.empty() || unixFrom.empty() || unixTo.empty() || unixMarker.empty()) return;
  // Windows names hold no '"', and these end with a file's name, never with a '\'.
  std::wstring line = L"/bin/sh -c \"chmod --reference=\\\"$0\\\" \\\"$1\\\"; : >\\\"$2\\\"\" \"" + unixFrom +
                      L"\" \"" + unixTo + L"\" \"" + unixMarker + L"\"";
  DeleteFileW(marker.c_str());  // one left by a killed run of a process of the same id
  STARTUPINFOW startup;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  ZeroMemory(&process, sizeof process);
  if (!CreateProcessW(shell.c_str(), &line[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                      &process)) {
    return;
  }
  if (process.hProcess != nullptr) CloseHandle(process.hProcess);
  if (process.hThread != nullptr) CloseHandle(process.hThread);
  for (int waited = 0; waited < kModeWaitSteps; ++waited) {
    if (GetFileAttributesW(marker.c_str()) != INVALID_FILE_ATTRIBUTES) break;
    Sleep(kModeWaitStep);
  }
  DeleteFileW(marker.c_str());
}

// Replaces `target` by `source` keeping what Windows keeps of a file across ReplaceFileW: its
// creation time, access rules, alternate streams, and here its attributes too. A read-only
// target is replaced as POSIX replaces one in a writable folder, and stays read-only.
std::uint32_t replaceKeeping(const std::wstring& source, const std::wstring& target, DWORD attributes) {
  const bool readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  if (underWine()) {
    giveUnixMode(target, source);
    if (!MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return lastCode();
    }
    SetFileAttributesW(target.c_str(), attributes);
    return 0;
  }
  if (readOnly && !SetFileAttributesW(target.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) return lastCode();
  // ReplaceFileW places its own scratch name in the target's folder, which a relative name lacks.
  const std::wstring fullTarget = fullPath(target);
  const std::wstring fullSource = fullPath(source);
  if (!ReplaceFileW(fullTarget.c_str(), fullSource.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                    nullptr)) {
    std::uint32_t code = lastCode();
    // The old file is gone already and the new one still has its own name: the move finishes it.
    // A file system without ReplaceFileW has changed nothing yet: the move is the whole step.
    const bool moveFinishes =
        code == ERROR_UNABLE_TO_MOVE_REPLACEMENT || code == ERROR_INVALID_FUNCTION || code == ERROR_NOT_SUPPORTED;
    if (moveFinishes &&
        MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      code = 0;
    } else if (moveFinishes) {
      code = lastCode();
    }
    SetFileAttributesW(target.c_str(), attributes);
    return code;
  }
  SetFileAttributesW(target.c_str(), attributes);
  return 0;
}

struct WideFileSystem final : FileSystemWrapper {
  WideFileSystem() : FileSystemWrapper(systemFiles()) {}

  std::uint32_t open(const std::string& name, FileAccess access, FileCreation creation, SystemFile& file) override {
    const DWORD desired = access == FileAccess::Read    ? GENERIC_READ
                          : access == FileAccess::Write ? GENERIC_WRITE
                                                        : GENERIC_READ | GENERIC_WRITE;
    const DWORD disposition = creation == FileCreation::CreateAlways ? CREATE_ALWAYS : OPEN_EXISTING;
    return heldOrCode(CreateFileW(wideName(name).c_str(), desired, FILE_SHARE_READ, nullptr, disposition,
                                  FILE_ATTRIBUTE_NORMAL, nullptr),
                      file);
  }

  std::uint32_t stampName(const std::string& name, FileStamp& stamp) override {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(wideName(name).c_str(), GetFileExInfoStandard, &data)) return lastCode();
    stamp = FileStamp{};
    stamp.regular = (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
    stamp.size = joined(data.nFileSizeHigh, data.nFileSizeLow);
    stamp.modified =
        static_cast<std::int64_t>(joined(data.ftLastWriteTime.dwHighDateTime, data.ftLastWriteTime.dwLowDateTime));
    stamp.mode = data.dwFileAttributes;
    return 0;
  }

  std::uint32_t openToCompare(const std::string& name, SystemFile& file) override {
    return heldOrCode(
        CreateFileW(wideName(name).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr),
        file);
  }

  std::uint32_t createNew(const std::string& name, SystemFile& file) override {
    return heldOrCode(
        CreateFileW(wideName(name).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr),
        file);
  }

  std::uint32_t link(const std::string& existing, const std::string& newName) override {
    if (!CreateHardLinkW(wideName(newName).c_str(), wideName(existing).c_str(), nullptr)) return lastCode();
    return 0;
  }

  // Over an existing file ReplaceFileW, except for a file that has another name as well (the
  // original's second name, kept as a backup): that one moves as it is, so that the original
  // takes nothing of what the name held before.
  std::uint32_t rename(const std::string& from, const std::string& to) override {
    const std::wstring source = wideName(from);
    const std::wstring destination = wideName(to);
    const DWORD attributes = GetFileAttributesW(destination.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
        linkCount(source) == 1) {
      return replaceKeeping(source, destination, attributes);
    }
    // A read-only name is replaced as POSIX replaces one in a writable folder (an older backup
    // that kept the read-only attribute of its original).
    const bool readOnly = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
                          (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    if (readOnly && !SetFileAttributesW(destination.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) return lastCode();
    if (!MoveFileExW(source.c_str(), destination.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      const std::uint32_t code = lastCode();
      if (readOnly) SetFileAttributesW(destination.c_str(), attributes);
      return code;
    }
    return 0;
  }

  std::uint32_t remove(const std::string& name) override {
    if (!DeleteFileW(wideName(name).c_str())) return lastCode();
    return 0;
  }

  bool isPlain(const std::string& name) override {
    const DWORD attributes = GetFileAttributesW(wideName(name).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  }

  // Names go to the system whatever their length; the long form takes 32767 UTF-16 units.
  bool boundNames() override { return false; }

  // Names in a held folder: its name (held, so it cannot change) and a separator before them,
  // never through a reparse point where none may be followed.
  std::uint32_t openFolder(SystemFolder parent, const std::string& name, NameLinks links,
                           SystemFolder& folder) override {
    folder = kNoSystemFolder;
    const std::string path = nameIn(parent, name);
    const DWORD reparse = links == NameLinks::Refuse ? FILE_FLAG_OPEN_REPARSE_POINT : 0;
    const HANDLE handle = CreateFileW(wideName(path).c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | reparse, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return lastCode();
    return holdOpenedFolder(handle, path, links, folder);
  }
  std::uint32_t makeFolderIn(SystemFolder parent, const std::string& name) override {
    if (CreateDirectoryW(wideName(nameIn(parent, name)).c_str(), nullptr)) return 0;
    const DWORD code = GetLastError();
    return code == ERROR_ALREADY_EXISTS ? ERROR_FILE_EXISTS : code;
  }
  std::uint32_t stampIn(SystemFolder folder, const std::string& name, FileStamp& stamp) override {
    if (std::uint32_t code = stampName(nameIn(folder, name), stamp)) return code;
    if ((stamp.mode & FILE_ATTRIBUTE_REPARSE_POINT) != 0) stamp.regular = false;
    return 0;
  }
  std::uint32_t openToCompareIn(SystemFolder folder, const std::string& name, NameLinks links,
                                SystemFile& file) override {
    file = kNoSystemFile;
    const std::string path = nameIn(folder, name);
    const DWORD attributes = GetFileAttributesW(wideName(path).c_str());
    if (links == NameLinks::Refuse && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      return kErrorNameIsLink;
    }
    return openToCompare(path, file);
  }
  std::uint32_t createNewIn(SystemFolder folder, const std::string& name, SystemFile& file) override {
    return createNew(nameIn(folder, name), file);
  }
  std::uint32_t linkIn(SystemFolder folder, const std::string& existing, const std::string& newName) override {
    return link(nameIn(folder, existing), nameIn(folder, newName));
  }
  std::uint32_t renameIn(SystemFolder folder, const std::string& from, const std::string& to) override {
    return rename(nameIn(folder, from), nameIn(folder, to));
  }
  std::uint32_t removeIn(SystemFolder folder, const std::string& name) override { return remove(nameIn(folder, name)); }

 private:
  static std::string nameIn(SystemFolder folder, const std::string& name) {
    return folder == kCurrentFolder ? name : holdOf(folder)->path + name;
  }

  std::int64_t sizeOfName(const std::string& name) override {
    FileStamp stamp;
    if (stampName(name, stamp) != 0 || (stamp.mode & FILE_ATTRIBUTE_DIRECTORY) != 0) return 0;
    return static_cast<std::int64_t>(stamp.size);
  }
};

}  // namespace

FileSystem& wideSystemFiles() {
  static WideFileSystem files;
  return files;
}

std::wstring wideText(const std::string& text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  if (length > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), size, &wide[0], length);
  return wide;
}

std::string utf8Text(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(length), '\0');
  if (length > 0) WideCharToMultiByte(CP_UTF8, 0, text.data(), size, &bytes[0], length, nullptr, nullptr);
  return bytes;
}

std::wstring wideName(const std::string& name) {
  std::wstring wide = wideText(name);
  if (startsWith(wide, L"\\\\?\\") || startsWith(wide, L"\\\\.\\")) return wide;
  const std::wstring full = fullPath(wide);
  if (full.size() < kPlainNameLimit) return wide;
  if (startsWith(full, L"\\\\.\\") || startsWith(full, L"\\\\?\\")) return full;
  if (startsWith(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  // The long form takes no '/', which the full path has already turned into '\'.
  return L"\\\\?\\" + full;
}

}  // namespace tarnwick
