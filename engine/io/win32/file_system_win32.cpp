// The file layer on Win32: each operation is the kernel32 file call of the same name.
#include <windows.h>

#include <string>

#include "io/file_system.h"
#include "io/win32/folder_hold.h"

namespace tarnwick {

namespace {

HANDLE handleOf(SystemFile file) { return reinterpret_cast<HANDLE>(file); }

std::uint32_t lastCode() { return static_cast<std::uint32_t>(GetLastError()); }

}  // namespace

std::uint32_t openSystemFile(const std::string& name, FileAccess access, FileCreation creation, SystemFile& file) {
  DWORD desired = access == FileAccess::Read    ? GENERIC_READ
                  : access == FileAccess::Write ? GENERIC_WRITE
                                                : GENERIC_READ | GENERIC_WRITE;
  DWORD disposition = creation == FileCreation::CreateAlways ? CREATE_ALWAYS : OPEN_EXISTING;
  HANDLE handle =
      CreateFileA(name.c_str(), desired, FILE_SHARE_READ, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    file = kNoSystemFile;
    return lastCode();
  }
  file = reinterpret_cast<SystemFile>(handle);
  return 0;
}

std::uint32_t standardOutputFile(SystemFile& file) {
  file = kNoSystemFile;
  HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
  if (handle == INVALID_HANDLE_VALUE) return lastCode();
  // A process started without standard handles has none to write to.
  if (handle == nullptr) return ERROR_INVALID_HANDLE;
  file = reinterpret_cast<SystemFile>(handle);
  return 0;
}

std::uint32_t standardInputFile(SystemFile& file) {
  file = kNoSystemFile;
  HANDLE handle = GetStdHandle(STD_INPUT_HANDLE);
  if (handle == INVALID_HANDLE_VALUE) return lastCode();
  if (handle == nullptr) return ERROR_INVALID_HANDLE;
  file = reinterpret_cast<SystemFile>(handle);
  return 0;
}

std::uint32_t readSystemFile(SystemFile file, void* buffer, std::uint32_t size, std::uint32_t& bytesRead) {
  DWORD got = 0;
  BOOL done = ReadFile(handleOf(file), buffer, size, &got, nullptr);
  bytesRead = got;
  if (!done) {
    bytesRead = 0;
    return lastCode();
  }
  return 0;
}

// A synchronous handle takes the position from the OVERLAPPED structure.
std::uint32_t readSystemFileAt(SystemFile file, std::uint64_t offset, void* buffer, std::uint32_t size,
                               std::uint32_t& bytesRead) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  bytesRead = 0;
  if (!ReadFile(handleOf(file), buffer, size, &got, &at)) {
    const DWORD code = GetLastError();
    return code == ERROR_HANDLE_EOF ? 0 : code;
  }
  bytesRead = got;
  return 0;
}

std::uint32_t writeSystemFileAt(SystemFile file, std::uint64_t offset, const void* data, std::uint32_t size) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD written = 0;
  if (!WriteFile(handleOf(file), data, size, &written, &at)) return lastCode();
  return 0;
}

// Windows has no copy between two open files; the caller writes the bytes it holds.
std::uint32_t copySystemFileRange(SystemFile, std::uint64_t, SystemFile, std::uint32_t, std::uint32_t& copied) {
  copied = 0;
  return kErrorNotSupported;
}

bool systemFileSharesBlocks(SystemFile) { return false; }

bool systemFileAppends(SystemFile) { return true; }

std::uint32_t systemFilePosition(SystemFile file, std::uint64_t& position) {
  LARGE_INTEGER zero{};
  LARGE_INTEGER here{};
  if (!SetFilePointerEx(handleOf(file), zero, &here, FILE_CURRENT)) return lastCode();
  position = static_cast<std::uint64_t>(here.QuadPart);
  return 0;
}

// A pipe or a console may take fewer bytes than asked; the rest follows until all are written.
std::uint32_t writeSystemFile(SystemFile file, const void* data, std::uint32_t size) {
  const char* next = static_cast<const char*>(data);
  while (size > 0) {
    DWORD written = 0;
    if (!WriteFile(handleOf(file), next, size, &written, nullptr)) return lastCode();
    if (written == 0) return ERROR_DISK_FULL;
    next += written;
    size -= written;
  }
  return 0;
}

std::uint32_t systemFileSize(SystemFile file, std::uint64_t& size) {
  LARGE_INTEGER value;
  if (!GetFileSizeEx(handleOf(file), &value)) {
    size = 0;
    return lastCode();
  }
  size = static_cast<std::uint64_t>(value.QuadPart);
  return 0;
}

std::uint32_t seekSystemFile(SystemFile file, std::int64_t offset, SeekOrigin origin) {
  LARGE_INTEGER distance;
  distance.QuadPart = offset;
  if (!SetFilePointerEx(handleOf(file), distance, nullptr, origin == SeekOrigin::Begin ? FILE_BEGIN : FILE_END)) {
    return lastCode();
  }
  return 0;
}

std::uint32_t truncateSystemFileHere(SystemFile file) {
  if (!SetEndOfFile(handleOf(file))) return lastCode();
  return 0;
}

std::uint32_t systemFileKind(SystemFile file, FileKind& kind) {
  switch (GetFileType(handleOf(file))) {
    case FILE_TYPE_DISK: kind = FileKind::Disk; break;
    case FILE_TYPE_CHAR: kind = FileKind::Character; break;
    case FILE_TYPE_PIPE: kind = FileKind::Pipe; break;
    default: kind = FileKind::Unknown; break;
  }
  return 0;
}

std::uint32_t closeSystemFile(SystemFile file) {
  if (!CloseHandle(handleOf(file))) return lastCode();
  return 0;
}

std::uint32_t systemFileStamp(SystemFile file, FileStamp& stamp) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handleOf(file), &info)) return lastCode();
  stamp.regular = (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0 &&
                  GetFileType(handleOf(file)) == FILE_TYPE_DISK;
  stamp.device = info.dwVolumeSerialNumber;
  stamp.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  stamp.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  stamp.modified = static_cast<std::int64_t>((static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                                             info.ftLastWriteTime.dwLowDateTime);
  stamp.mode = info.dwFileAttributes;
  return 0;
}

// By name Windows gives no file index; the handle's stamp is the one that tells identity.
std::uint32_t stampByName(const std::string& name, FileStamp& stamp) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(name.c_str(), GetFileExInfoStandard, &data)) return lastCode();
  stamp = FileStamp{};
  stamp.regular = (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
  stamp.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  stamp.modified = static_cast<std::int64_t>((static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                                             data.ftLastWriteTime.dwLowDateTime);
  stamp.mode = data.dwFileAttributes;
  return 0;
}

// Every kind of sharing, so that the job's own open and the final replace are not refused by it.
std::uint32_t openToCompare(const std::string& name, SystemFile& file) {
  HANDLE handle = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    file = kNoSystemFile;
    return lastCode();
  }
  file = reinterpret_cast<SystemFile>(handle);
  return 0;
}

// CREATE_NEW fails on any existing name, a link included. FILE_SHARE_DELETE lets the file be
// renamed over the original while this handle still holds it.
std::uint32_t createNewSystemFile(const std::string& name, SystemFile& file) {
  HANDLE handle = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    file = kNoSystemFile;
    return lastCode();
  }
  file = reinterpret_cast<SystemFile>(handle);
  return 0;
}

std::uint32_t flushSystemFile(SystemFile file) {
  if (!FlushFileBuffers(handleOf(file))) return lastCode();
  return 0;
}

// Windows has no call that waits once for a whole volume's writes without rights an editor lacks.
std::uint32_t syncFileSystemOf(SystemFile) { return kErrorNotSupported; }

std::uint32_t giveOwnerAndMode(SystemFile, const FileStamp&) { return 0; }

std::uint32_t linkSystemFile(const std::string& existing, const std::string& newName) {
  if (!CreateHardLinkA(newName.c_str(), existing.c_str(), nullptr)) return lastCode();
  return 0;
}

std::uint32_t renameReplacing(const std::string& from, const std::string& to) {
  if (!MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return lastCode();
  return 0;
}

std::uint32_t syncFolder(const std::string&) { return 0; }

std::uint32_t removeSystemFile(const std::string& name) {
  if (!DeleteFileA(name.c_str())) return lastCode();
  return 0;
}

// ---- Names relative to a held folder ----
//
// A held folder is a handle opened without FILE_SHARE_DELETE, so that neither it nor a folder
// above it can be renamed or removed while it is held: its name, kept beside the handle, goes on
// naming the same folder, and a name in it is found by that name and a separator.

namespace {

std::string nameIn(SystemFolder folder, const std::string& name) {
  return folder == kCurrentFolder ? name : holdOf(folder)->path + name;
}

bool isReparsePoint(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace

std::uint32_t openFolder(SystemFolder parent, const std::string& name, NameLinks links, SystemFolder& folder) {
  folder = kNoSystemFolder;
  const std::string path = nameIn(parent, name);
  const DWORD reparse = links == NameLinks::Refuse ? FILE_FLAG_OPEN_REPARSE_POINT : 0;
  HANDLE handle = CreateFileA(path.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | reparse, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return lastCode();
  return holdOpenedFolder(handle, path, links, folder);
}

std::string heldFolderName(SystemFolder folder) {
  return folder == kCurrentFolder ? std::string() : holdOf(folder)->path;
}

std::uint32_t closeFolder(SystemFolder folder) {
  FolderHold* hold = holdOf(folder);
  const BOOL closed = CloseHandle(hold->handle);
  delete hold;
  return closed ? 0 : lastCode();
}

std::uint32_t makeFolderIn(SystemFolder parent, const std::string& name) {
  if (!CreateDirectoryA(nameIn(parent, name).c_str(), nullptr)) {
    const DWORD code = GetLastError();
    return code == ERROR_ALREADY_EXISTS ? ERROR_FILE_EXISTS : code;
  }
  return 0;
}

std::uint32_t stampIn(SystemFolder folder, const std::string& name, FileStamp& stamp) {
  const std::string path = nameIn(folder, name);
  if (std::uint32_t code = stampByName(path, stamp)) return code;
  if (isReparsePoint(path)) stamp.regular = false;
  return 0;
}

std::uint32_t openToCompareIn(SystemFolder folder, const std::string& name, NameLinks links, SystemFile& file) {
  const std::string path = nameIn(folder, name);
  if (links == NameLinks::Refuse && isReparsePoint(path)) {
    file = kNoSystemFile;
    return kErrorNameIsLink;
  }
  return openToCompare(path, file);
}

std::uint32_t createNewIn(SystemFolder folder, const std::string& name, SystemFile& file) {
  return createNewSystemFile(nameIn(folder, name), file);
}

std::uint32_t linkIn(SystemFolder folder, const std::string& existing, const std::string& newName) {
  return linkSystemFile(nameIn(folder, existing), nameIn(folder, newName));
}

std::uint32_t renameIn(SystemFolder folder, const std::string& from, const std::string& to) {
  return renameReplacing(nameIn(folder, from), nameIn(folder, to));
}

std::uint32_t removeIn(SystemFolder folder, const std::string& name) { return removeSystemFile(nameIn(folder, name)); }

std::uint32_t syncHeldFolder(SystemFolder) { return 0; }

// A lock of Windows is mandatory: it would refuse the reads of the backup copy and of anyone
// who only looks. A second run of this program is kept out by the share rule of its own open.
std::uint32_t lockForWriting(SystemFile, bool) { return 0; }

// A writer that holds the file keeps the rename from happening at all (no FILE_SHARE_DELETE).
std::uint32_t openElsewhere(SystemFile, bool& elsewhere) {
  elsewhere = false;
  return kErrorNotSupported;
}

bool isPlainFile(const std::string& name) {
  DWORD attributes = GetFileAttributesA(name.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::int64_t fileSizeByName(const std::string& name) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(name.c_str(), GetFileExInfoStandard, &data)) return 0;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return 0;
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
}

std::string systemErrorText(std::uint32_t code) {
  char text[512];
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, sizeof text, nullptr);
  // The system's words end with a line break, which a message on one line does not want.
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == ' ')) --length;
  if (length == 0) return "error " + std::to_string(code);
  return std::string(text, length);
}

}  // namespace tarnwick
