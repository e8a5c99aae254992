// The file layer on POSIX: each Win32 file call of the line files mapped to its nearest
// equivalent, with errno translated to the Win32 code of the same meaning.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/vfs.h>
#endif
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "io/file_system.h"

namespace tarnwick {

namespace {

// Win32 codes with bit 29 set are application-defined; an errno without a Win32 twin travels
// in them so that systemErrorText can still give the system's own words.
constexpr std::uint32_t kPlainErrnoFlag = 0x20000000;

struct ErrnoCode {
  int number;
  std::uint32_t code;
};

// One errno for each Win32 code: an errno of the same meaning but other words (EISDIR beside
// EACCES, EDQUOT beside ENOSPC) travels as itself, so that a message gives the system's own
// words for what really happened.
// clang-format off: one row per errno, its Win32 name beside it
constexpr ErrnoCode kErrnoCodes[] = {
    {ENOENT, 2},          // ERROR_FILE_NOT_FOUND
    {EMFILE, 4},          // ERROR_TOO_MANY_OPEN_FILES
    {EACCES, 5},          // ERROR_ACCESS_DENIED
    {EBADF, 6},           // ERROR_INVALID_HANDLE
    {ENOMEM, 8},          // ERROR_NOT_ENOUGH_MEMORY
    {EROFS, 19},          // ERROR_WRITE_PROTECT
    {ENXIO, 21},          // ERROR_NOT_READY
    {EIO, 1117},          // ERROR_IO_DEVICE
    {EINTR, 995},         // ERROR_OPERATION_ABORTED: a wait ended by the interrupt
    {EWOULDBLOCK, 32},    // ERROR_SHARING_VIOLATION: the other handle's lock is held
    {EEXIST, 80},         // ERROR_FILE_EXISTS
    {EINVAL, 87},         // ERROR_INVALID_PARAMETER
    {EPIPE, 109},         // ERROR_BROKEN_PIPE
    {ENOSPC, 112},        // ERROR_DISK_FULL
    {EBUSY, 170},         // ERROR_BUSY
    {ENAMETOOLONG, 206},  // ERROR_FILENAME_EXCED_RANGE
    {EFBIG, 223},         // ERROR_FILE_TOO_LARGE
    {ELOOP, 1921},        // ERROR_CANT_RESOLVE_FILENAME
};
// clang-format on

std::uint32_t codeFromErrno(int number) {
  for (const ErrnoCode& row : kErrnoCodes) {
    if (row.number == number) return row.code;
  }
  return kPlainErrnoFlag | static_cast<std::uint32_t>(number);
}

int errnoFromCode(std::uint32_t code) {
  if (code & kPlainErrnoFlag) return static_cast<int>(code & ~kPlainErrnoFlag);
  // Made by hand for a missing folder (see missingNameCode): the system said ENOENT.
  if (code == kErrorPathNotFound) return ENOENT;
  for (const ErrnoCode& row : kErrnoCodes) {
    if (row.code == code) return row.number;
  }
  return 0;
}

std::uint32_t lastCode() { return codeFromErrno(errno); }

int descriptor(SystemFile file) { return static_cast<int>(file); }

// Windows tells a missing folder (3) from a missing file in an existing folder (2).
std::uint32_t missingNameCode(const std::string& name) {
  std::string::size_type slash = name.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return kErrorFileNotFound;
  struct stat folder;
  std::string folderName = name.substr(0, slash);
  if (::stat(folderName.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) return kErrorPathNotFound;
  return kErrorFileNotFound;
}

}  // namespace

std::uint32_t openSystemFile(const std::string& name, FileAccess access, FileCreation creation, SystemFile& file) {
  file = kNoSystemFile;
  int flags = O_CLOEXEC | O_NOCTTY;
  flags |= access == FileAccess::Read ? O_RDONLY : access == FileAccess::Write ? O_WRONLY : O_RDWR;
  // Never O_TRUNC: an existing file is emptied only once our lock on it is held.
  if (creation == FileCreation::CreateAlways) flags |= O_CREAT;
  // A FIFO or a device may keep the open waiting for the other end: the interrupt's handler does
  // not restart it (no SA_RESTART), so the first Ctrl+C ends the wait instead of being ignored.
  const int fd = ::open(name.c_str(), flags, 0666);
  if (fd < 0) {
    if (errno == EINTR) return kErrorOperationAborted;
    if (errno == ENOENT) return creation == FileCreation::CreateAlways ? kErrorPathNotFound : missingNameCode(name);
    return lastCode();
  }
  struct stat info;
  if (::fstat(fd, &info) != 0) {
    std::uint32_t code = lastCode();
    ::close(fd);
    return code;
  }
  // A read-only open of a folder succeeds here, so it is refused by hand, in the words the
  // system has for it (Windows refuses it to CreateFileA with access denied).
  if (S_ISDIR(info.st_mode)) {
    ::close(fd);
    return codeFromErrno(EISDIR);
  }
  // Share mode "others may read": readers share, writers exclude. Devices and pipes are
  // not locked, as Windows does not hold them to a share mode either.
  if (S_ISREG(info.st_mode)) {
    int lock = (access == FileAccess::Read ? LOCK_SH : LOCK_EX) | LOCK_NB;
    int locked;
    do {
      locked = ::flock(fd, lock);
    } while (locked != 0 && errno == EINTR);
    // A file system without locks (ENOLCK, EINVAL) still opens, unshared.
    if (locked != 0 && errno == EWOULDBLOCK) {
      ::close(fd);
      return kErrorSharingViolation;
    }
    if (creation == FileCreation::CreateAlways && info.st_size != 0 && ::ftruncate(fd, 0) != 0) {
      std::uint32_t code = lastCode();
      ::close(fd);
      return code;
    }
  }
  file = fd;
  return 0;
}

std::uint32_t standardOutputFile(SystemFile& file) {
  file = kNoSystemFile;
  if (::fcntl(STDOUT_FILENO, F_GETFD) < 0) return lastCode();
  file = STDOUT_FILENO;
  return 0;
}

std::uint32_t standardInputFile(SystemFile& file) {
  file = kNoSystemFile;
  if (::fcntl(STDIN_FILENO, F_GETFD) < 0) return lastCode();
  file = STDIN_FILENO;
  return 0;
}

std::uint32_t readSystemFile(SystemFile file, void* buffer, std::uint32_t size, std::uint32_t& bytesRead) {
  bytesRead = 0;
  // A disk read is never interrupted; a read that waits for a pipe's or a terminal's writer is
  // ended by the interrupt, whose handler does not restart it.
  const ssize_t got = ::read(descriptor(file), buffer, size);
  if (got < 0 && errno == EINTR) return kErrorOperationAborted;
  if (got < 0) return lastCode();
  bytesRead = static_cast<std::uint32_t>(got);
  return 0;
}

std::uint32_t readSystemFileAt(SystemFile file, std::uint64_t offset, void* buffer, std::uint32_t size,
                               std::uint32_t& bytesRead) {
  bytesRead = 0;
  ssize_t got;
  do {
    got = ::pread(descriptor(file), buffer, size, static_cast<off_t>(offset));
  } while (got < 0 && errno == EINTR);
  if (got < 0) return lastCode();
  bytesRead = static_cast<std::uint32_t>(got);
  return 0;
}

std::uint32_t writeSystemFileAt(SystemFile file, std::uint64_t offset, const void* data, std::uint32_t size) {
  const char* next = static_cast<const char*>(data);
  std::size_t left = size;
  while (left > 0) {
    ssize_t put = ::pwrite(descriptor(file), next, left, static_cast<off_t>(offset));
    if (put < 0) {
      if (errno == EINTR) continue;
      return lastCode();
    }
    if (put == 0) return kErrorDiskFull;
    next += put;
    offset += static_cast<std::uint64_t>(put);
    left -= static_cast<std::size_t>(put);
  }
  return 0;
}

bool systemFileAppends(SystemFile file) {
  const int flags = ::fcntl(descriptor(file), F_GETFL);
  return flags < 0 || (flags & O_APPEND) != 0;
}

std::uint32_t systemFilePosition(SystemFile file, std::uint64_t& position) {
  const off_t here = ::lseek(descriptor(file), 0, SEEK_CUR);
  if (here < 0) return lastCode();
  position = static_cast<std::uint64_t>(here);
  return 0;
}

// WriteFile on a blocking handle writes everything or fails; write(2) may stop short on a
// pipe or a terminal, so the rest is written after it.
std::uint32_t writeSystemFile(SystemFile file, const void* data, std::uint32_t size) {
  const char* next = static_cast<const char*>(data);
  std::size_t left = size;
  while (left > 0) {
    ssize_t put = ::write(descriptor(file), next, left);
    if (put < 0) {
      if (errno == EINTR) continue;
      return lastCode();
    }
    if (put == 0) return kErrorDiskFull;
    next += put;
    left -= static_cast<std::size_t>(put);
  }
  return 0;
}

bool systemFileSharesBlocks(SystemFile file) {
#ifdef __linux__
  struct statfs where {};
  if (::fstatfs(descriptor(file), &where) != 0) return false;
  // The magic numbers of linux/magic.h, not all of which older headers have.
  switch (static_cast<unsigned long>(where.f_type)) {
    case 0x9123683EUL:  // btrfs
    case 0x58465342UL:  // XFS
    case 0xCA451A4EUL:  // bcachefs
    case 0x2FC12FC1UL:  // ZFS
    case 0x6969UL:      // NFS
    case 0xFE534D42UL:  // SMB2
    case 0xFF534D42UL:  // CIFS
      return true;
    default: return false;
  }
#else
  (void)file;
  return false;
#endif
}

std::uint32_t copySystemFileRange(SystemFile from, std::uint64_t offset, SystemFile to, std::uint32_t size,
                                  std::uint32_t& copied) {
  copied = 0;
#ifdef __linux__
  auto at = static_cast<off_t>(offset);
  for (;;) {
    const ssize_t moved = ::copy_file_range(descriptor(from), &at, descriptor(to), nullptr, size, 0);
    if (moved >= 0) {
      copied = static_cast<std::uint32_t>(moved);
      return 0;
    }
    if (errno == EINTR) continue;
    // Refusals of the pair of files, not failures of the disk: another file system (older
    // kernels), a pipe or a device, appending (EBADF), a kernel without the call.
    if (errno == EXDEV || errno == EINVAL || errno == EBADF || errno == ENOSYS || errno == EOPNOTSUPP ||
        errno == ETXTBSY || errno == EPERM) {
      return kErrorNotSupported;
    }
    return lastCode();
  }
#else
  (void)from;
  (void)offset;
  (void)to;
  (void)size;
  return kErrorNotSupported;
#endif
}

std::uint32_t systemFileSize(SystemFile file, std::uint64_t& size) {
  size = 0;
  struct stat info;
  if (::fstat(descriptor(file), &info) != 0) return lastCode();
  size = static_cast<std::uint64_t>(info.st_size);
  return 0;
}

std::uint32_t seekSystemFile(SystemFile file, std::int64_t offset, SeekOrigin origin) {
  if (::lseek(descriptor(file), static_cast<off_t>(offset), origin == SeekOrigin::Begin ? SEEK_SET : SEEK_END) < 0) {
    return lastCode();
  }
  return 0;
}

std::uint32_t truncateSystemFileHere(SystemFile file) {
  off_t here = ::lseek(descriptor(file), 0, SEEK_CUR);
  if (here < 0 || ::ftruncate(descriptor(file), here) != 0) return lastCode();
  return 0;
}

std::uint32_t systemFileKind(SystemFile file, FileKind& kind) {
  kind = FileKind::Unknown;
  struct stat info;
  if (::fstat(descriptor(file), &info) != 0) return lastCode();
  if (S_ISREG(info.st_mode) || S_ISBLK(info.st_mode)) {
    kind = FileKind::Disk;
  } else if (S_ISCHR(info.st_mode)) {
    kind = FileKind::Character;
  } else if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) {
    kind = FileKind::Pipe;
  }
  return 0;
}

std::uint32_t closeSystemFile(SystemFile file) {
  // Linux releases the descriptor even when close reports EINTR, so it is not retried.
  if (::close(descriptor(file)) != 0) return lastCode();
  return 0;
}

namespace {

void fillStamp(const struct stat& info, FileStamp& stamp) {
  stamp.regular = S_ISREG(info.st_mode);
  stamp.device = static_cast<std::uint64_t>(info.st_dev);
  stamp.index = static_cast<std::uint64_t>(info.st_ino);
  stamp.size = static_cast<std::uint64_t>(info.st_size);
  stamp.modified = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  stamp.mode = static_cast<std::uint32_t>(info.st_mode);
  stamp.owner = static_cast<std::uint32_t>(info.st_uid);
  stamp.group = static_cast<std::uint32_t>(info.st_gid);
}

}  // namespace

std::uint32_t systemFileStamp(SystemFile file, FileStamp& stamp) {
  struct stat info;
  if (::fstat(descriptor(file), &info) != 0) return lastCode();
  fillStamp(info, stamp);
  return 0;
}

std::uint32_t stampByName(const std::string& name, FileStamp& stamp) {
  struct stat info;
  if (::lstat(name.c_str(), &info) != 0) return errno == ENOENT ? missingNameCode(name) : lastCode();
  fillStamp(info, stamp);
  return 0;
}

std::uint32_t openToCompare(const std::string& name, SystemFile& file) {
  file = kNoSystemFile;
  int fd;
  do {
    fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno == ENOENT ? missingNameCode(name) : lastCode();
  file = fd;
  return 0;
}

std::uint32_t createNewSystemFile(const std::string& name, SystemFile& file) {
  file = kNoSystemFile;
  int fd;
  do {
    fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno == ENOENT ? kErrorPathNotFound : lastCode();
  file = fd;
  return 0;
}

std::uint32_t flushSystemFile(SystemFile file) {
  int done;
  do {
    done = ::fsync(descriptor(file));
  } while (done != 0 && errno == EINTR);
  return done == 0 ? 0 : lastCode();
}

std::uint32_t syncFileSystemOf(SystemFile file) {
#if defined(__linux__)
  // syncfs tells of a failed write since the descriptor was opened from Linux 5.8 on.
  int done;
  do {
    done = ::syncfs(descriptor(file));
  } while (done != 0 && errno == EINTR);
  return done == 0 ? 0 : lastCode();
#else
  static_cast<void>(file);
  return kErrorNotSupported;
#endif
}

// The owner first: changing it clears the set-user-ID and set-group-ID bits the mode may give.
std::uint32_t giveOwnerAndMode(SystemFile file, const FileStamp& like) {
  const int fd = descriptor(file);
  static const bool root = ::geteuid() == 0;  // asked once: a run over a tree asks for each file
  if (root) {
    if (::fchown(fd, static_cast<uid_t>(like.owner), static_cast<gid_t>(like.group)) != 0) return lastCode();
  } else {
    // Only root may give a file away. Anyone else keeps the group where they belong to it; where
    // they do not, the new file has their own group, as any file they make would.
    static_cast<void>(::fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(like.group)));
  }
  if (::fchmod(fd, static_cast<mode_t>(like.mode & 07777)) != 0) return lastCode();
  return 0;
}

std::uint32_t linkSystemFile(const std::string& existing, const std::string& newName) {
  if (::link(existing.c_str(), newName.c_str()) != 0) return lastCode();
  return 0;
}

std::uint32_t renameReplacing(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return lastCode();
  return 0;
}

std::uint32_t syncFolder(const std::string& folder) {
  const std::string name = folder.empty() ? std::string(".") : folder;
  int fd;
  do {
    fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return lastCode();
  std::uint32_t code = 0;
  // Some file systems cannot sync a folder (EINVAL) and keep their renames another way.
  if (::fsync(fd) != 0 && errno != EINVAL) code = lastCode();
  if (::close(fd) != 0 && code == 0) code = lastCode();
  return code;
}

std::uint32_t removeSystemFile(const std::string& name) {
  if (::unlink(name.c_str()) != 0) return lastCode();
  return 0;
}

namespace {

int folderDescriptor(SystemFolder folder) { return folder == kCurrentFolder ? AT_FDCWD : static_cast<int>(folder); }

}  // namespace

std::uint32_t openFolder(SystemFolder parent, const std::string& name, NameLinks links, SystemFolder& folder) {
  folder = kNoSystemFolder;
  const int noFollow = links == NameLinks::Refuse ? O_NOFOLLOW : 0;
  int fd = ::openat(folderDescriptor(parent), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | noFollow);
  // A folder that may be passed through but not listed (mode 0711) still holds names to open.
  if (fd < 0 && errno == EACCES) {
    fd = ::openat(folderDescriptor(parent), name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC | noFollow);
  }
  if (fd < 0) return lastCode();
  folder = fd;
  return 0;
}

std::string heldFolderName(SystemFolder) { return {}; }

std::uint32_t closeFolder(SystemFolder folder) {
  if (::close(static_cast<int>(folder)) != 0) return lastCode();
  return 0;
}

std::uint32_t makeFolderIn(SystemFolder parent, const std::string& name) {
  if (::mkdirat(folderDescriptor(parent), name.c_str(), 0777) != 0) return lastCode();
  return 0;
}

std::uint32_t stampIn(SystemFolder folder, const std::string& name, FileStamp& stamp) {
  struct stat info;
  if (::fstatat(folderDescriptor(folder), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return lastCode();
  fillStamp(info, stamp);
  return 0;
}

std::uint32_t openToCompareIn(SystemFolder folder, const std::string& name, NameLinks links, SystemFile& file) {
  file = kNoSystemFile;
  const int noFollow = links == NameLinks::Refuse ? O_NOFOLLOW : 0;
  int fd;
  do {
    fd = ::openat(folderDescriptor(folder), name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | noFollow);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return lastCode();
  // The reads that follow wait as reads of the file's kind do; only the open must not.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  file = fd;
  return 0;
}

std::uint32_t createNewIn(SystemFolder folder, const std::string& name, SystemFile& file) {
  file = kNoSystemFile;
  int fd;
  do {
    fd = ::openat(folderDescriptor(folder), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                  0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno == ENOENT ? kErrorPathNotFound : lastCode();
  file = fd;
  return 0;
}

std::uint32_t linkIn(SystemFolder folder, const std::string& existing, const std::string& newName) {
  const int at = folderDescriptor(folder);
  if (::linkat(at, existing.c_str(), at, newName.c_str(), 0) != 0) return lastCode();
  return 0;
}

std::uint32_t renameIn(SystemFolder folder, const std::string& from, const std::string& to) {
  const int at = folderDescriptor(folder);
  if (::renameat(at, from.c_str(), at, to.c_str()) != 0) return lastCode();
  return 0;
}

std::uint32_t removeIn(SystemFolder folder, const std::string& name) {
  if (::unlinkat(folderDescriptor(folder), name.c_str(), 0) != 0) return lastCode();
  return 0;
}

std::uint32_t syncHeldFolder(SystemFolder folder) {
  if (folder == kCurrentFolder) return syncFolder(".");
  // Some file systems cannot sync a folder (EINVAL), and a folder held only to pass through
  // (O_PATH) cannot be synced at all (EBADF): they keep their renames another way.
  if (::fsync(static_cast<int>(folder)) != 0 && errno != EINVAL && errno != EBADF) return lastCode();
  return 0;
}

std::uint32_t lockForWriting(SystemFile file, bool take) {
  int locked;
  do {
    locked = ::flock(descriptor(file), take ? LOCK_EX | LOCK_NB : LOCK_UN);
  } while (locked != 0 && errno == EINTR);
  if (locked == 0) return 0;
  // A file system without locks (ENOLCK, EINVAL) has no other writer to keep out this way.
  return errno == EWOULDBLOCK ? kErrorSharingViolation : 0;
}

std::uint32_t openElsewhere(SystemFile file, bool& elsewhere) {
  elsewhere = false;
#ifdef F_SETLEASE
  if (::fcntl(descriptor(file), F_SETLEASE, F_WRLCK) == 0) {
    ::fcntl(descriptor(file), F_SETLEASE, F_UNLCK);
    return 0;
  }
  if (errno == EAGAIN) {
    elsewhere = true;
    return 0;
  }
#endif
  // Another user's file without the right to lease it (EACCES), or a file system without
  // leases: nothing can be told.
  return kErrorNotSupported;
}

bool isPlainFile(const std::string& name) {
  struct stat info;
  return ::stat(name.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

std::int64_t fileSizeByName(const std::string& name) {
  struct stat info;
  if (::stat(name.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return 0;
  return static_cast<std::int64_t>(info.st_size);
}

std::string systemErrorText(std::uint32_t code) {
  // The lock that stands for the share mode fails with EWOULDBLOCK, whose own words ("Resource
  // temporarily unavailable") would not tell the user that the file is held; worded as the
  // system's own texts are here, not in the words of Windows.
  if (code == kErrorSharingViolation) return "File is locked by another program or by this run";
  int number = errnoFromCode(code);
  if (number == 0) return "error " + std::to_string(code);
  return std::strerror(number);
}

}  // namespace tarnwick
