// The narrow file layer under the line files: each call is one Win32 file call, or its
// nearest POSIX equivalent with the same effects. Every call returns 0 or a Win32-style
// system error code (errno is translated in one place). Any thread; no shared state.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace tarnwick {

using SystemFile = std::intptr_t;
constexpr SystemFile kNoSystemFile = -1;

// A folder held open, so that names in it are found in that very folder whatever happens to the
// names above it meanwhile (a folder renamed, swapped for a link). kCurrentFolder stands for the
// process's current folder, in which a name is resolved as the system resolves any name.
using SystemFolder = std::intptr_t;
constexpr SystemFolder kNoSystemFolder = -1;
constexpr SystemFolder kCurrentFolder = -100;
// Whether the last part of a name may be a symbolic link to follow (a name the user gave), or
// must not be one (a name met in a walk, or in a folder another user may write).
enum class NameLinks { Follow, Refuse };

enum class FileAccess { Read, Write, ReadWrite };
enum class FileCreation { OpenExisting, CreateAlways };
enum class FileKind { Unknown, Disk, Character, Pipe };
enum class SeekOrigin { Begin, End };

constexpr std::uint32_t kErrorFileNotFound = 2;
constexpr std::uint32_t kErrorPathNotFound = 3;
constexpr std::uint32_t kErrorAccessDenied = 5;
constexpr std::uint32_t kErrorSharingViolation = 32;
constexpr std::uint32_t kErrorNotSupported = 50;  // a kernel copy the files refuse; the caller copies
constexpr std::uint32_t kErrorBrokenPipe = 109;
constexpr std::uint32_t kErrorDiskFull = 112;
constexpr std::uint32_t kErrorFileExists = 80;
constexpr std::uint32_t kErrorFilenameTooLong = 206;
constexpr std::uint32_t kErrorOperationAborted = 995;  // a wait ended by the interrupt
constexpr std::uint32_t kErrorNameIsLink = 1921;       // a link where none may be followed

// Opens with share mode "others may read, nobody else may write"; a name that cannot
// be shared that way fails with kErrorSharingViolation. Never truncates before the share
// is secured, so opening the input again as output leaves it whole.
std::uint32_t openSystemFile(const std::string& name, FileAccess access, FileCreation creation, SystemFile& file);
std::uint32_t standardOutputFile(SystemFile& file);
std::uint32_t standardInputFile(SystemFile& file);
std::uint32_t readSystemFile(SystemFile file, void* buffer, std::uint32_t size, std::uint32_t& bytesRead);
// Reads at a position of a disk file, leaving no position behind that another reader relies on;
// threads may read one file this way at once.
std::uint32_t readSystemFileAt(SystemFile file, std::uint64_t offset, void* buffer, std::uint32_t size,
                               std::uint32_t& bytesRead);
// Writes at a position, for writers on several threads at once; the file's position is not used.
std::uint32_t writeSystemFileAt(SystemFile file, std::uint64_t offset, const void* data, std::uint32_t size);
// True when every write goes to the file's end whatever the position (O_APPEND); on Windows
// always true, as an append-only handle cannot be told apart.
bool systemFileAppends(SystemFile file);
// The position the next plain write of the file goes to.
std::uint32_t systemFilePosition(SystemFile file, std::uint64_t& position);
std::uint32_t writeSystemFile(SystemFile file, const void* data, std::uint32_t size);
// Copies up to `size` bytes at `offset` of a disk file to where the next plain write of `to` goes,
// inside the system (copy_file_range, which shares the blocks where the file system can), leaving
// `from`'s position alone; `copied` may fall short, and is 0 at `from`'s end. kErrorNotSupported
// when the system will not copy between these two (another file system, a pipe, appending,
// Windows): nothing was copied then.
std::uint32_t copySystemFileRange(SystemFile from, std::uint64_t offset, SystemFile to, std::uint32_t size,
                                  std::uint32_t& copied);
// True when the file lies where a copy inside the system shares the blocks or is made by the
// server (btrfs, XFS, bcachefs, ZFS, NFS, SMB). Elsewhere (ext4, tmpfs) the system copies page
// by page, which costs more than writing bytes just read and still in the cache.
bool systemFileSharesBlocks(SystemFile file);
// The block a shared copy moves whole: offsets in both files must agree modulo this.
constexpr std::uint64_t kSharedBlock = 4096;
std::uint32_t systemFileSize(SystemFile file, std::uint64_t& size);
std::uint32_t seekSystemFile(SystemFile file, std::int64_t offset, SeekOrigin origin);
std::uint32_t truncateSystemFileHere(SystemFile file);
std::uint32_t systemFileKind(SystemFile file, FileKind& kind);
std::uint32_t closeSystemFile(SystemFile file);

// True when the name's attributes can be read and do not mark a directory.
bool isPlainFile(const std::string& name);
// Size in bytes of the file the name names; 0 when there is none.
std::int64_t fileSizeByName(const std::string& name);

// The system's own words for a code, for the command line's messages.
std::string systemErrorText(std::uint32_t code);

// ---- Replacing a file in one step (the command line's in-place edit and OUTPUT) ----

// What is compared to tell that a file changed: its identity, size and modification time, and
// what a new file replacing it takes over (mode, owner, group; POSIX only).
struct FileStamp {
  bool regular = false;
  std::uint64_t device = 0;
  std::uint64_t index = 0;
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // nanoseconds, or the system's own unit
  std::uint32_t mode = 0;
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
};
bool sameFileState(const FileStamp& a, const FileStamp& b);

std::uint32_t systemFileStamp(SystemFile file, FileStamp& stamp);
// The name itself: a symbolic link is described, not followed.
std::uint32_t stampByName(const std::string& name, FileStamp& stamp);
// Read-only, without the share lock, never through a symbolic link, and without waiting for a
// pipe's writer.
std::uint32_t openToCompare(const std::string& name, SystemFile& file);
// A file that did not exist, not even as a link, readable and writable by its owner only.
std::uint32_t createNewSystemFile(const std::string& name, SystemFile& file);
// Until the data is on the disk (fsync, FlushFileBuffers).
std::uint32_t flushSystemFile(SystemFile file);
// Until everything written on the file system that holds `file` is on the disk, with one wait
// for all of it (syncfs); it fails when any write there failed since `file` was opened (Linux
// tells so from 5.8 on).
// kErrorNotSupported where the system has no such call (Windows): the caller flushes each file.
std::uint32_t syncFileSystemOf(SystemFile file);
// The owner and group (when running as root) and then the mode of `like`; nothing on Windows.
std::uint32_t giveOwnerAndMode(SystemFile file, const FileStamp& like);
// A second name for an existing file (a hard link).
std::uint32_t linkSystemFile(const std::string& existing, const std::string& newName);
// Moves `from` over `to` in one step, replacing it; on Windows written through to the disk.
std::uint32_t renameReplacing(const std::string& from, const std::string& to);
// Makes a rename in the folder durable (fsync of the folder; nothing to do on Windows).
std::uint32_t syncFolder(const std::string& folder);
std::uint32_t removeSystemFile(const std::string& name);

// ---- Names relative to a held folder: nothing is looked up by a path string again ----

// Opens the folder `name` in `parent`; with NameLinks::Refuse neither a link nor a reparse
// point is entered (ELOOP, kErrorNameIsLink). Whoever opens a folder closes it.
std::uint32_t openFolder(SystemFolder parent, const std::string& name, NameLinks links, SystemFolder& folder);
std::uint32_t closeFolder(SystemFolder folder);
// A new folder in `parent`, with the mode the umask leaves; an existing name fails (80).
std::uint32_t makeFolderIn(SystemFolder parent, const std::string& name);
// The name itself, never followed when it is a link.
std::uint32_t stampIn(SystemFolder folder, const std::string& name, FileStamp& stamp);
// Read-only, without the share lock and without waiting for a pipe's writer or a device.
std::uint32_t openToCompareIn(SystemFolder folder, const std::string& name, NameLinks links, SystemFile& file);
std::uint32_t createNewIn(SystemFolder folder, const std::string& name, SystemFile& file);
std::uint32_t linkIn(SystemFolder folder, const std::string& existing, const std::string& newName);
std::uint32_t renameIn(SystemFolder folder, const std::string& from, const std::string& to);
std::uint32_t removeIn(SystemFolder folder, const std::string& name);
std::uint32_t syncHeldFolder(SystemFolder folder);
// The one writer of a file: an exclusive lock, taken at once or refused with
// kErrorSharingViolation (the caller decides how long to wait, so that an interrupt ends it).
// Released when the file is closed, or by `take` false.
std::uint32_t lockForWriting(SystemFile file, bool take);

// Whether another open of the file exists, this process's or another's (Linux: a write lease is
// granted only on a file no one else has open; it is taken and let go at once). Only one
// descriptor of the file may be open here. kErrorNotSupported where the system cannot tell.
std::uint32_t openElsewhere(SystemFile file, bool& elsewhere);

// The name a held folder was opened by, ending in a separator, where names in it are found by it
// (Windows); empty on POSIX, which finds them by the descriptor, and for the current folder.
std::string heldFolderName(SystemFolder folder);

// Closes its folder on every way out.
struct HeldFolder {
  SystemFolder folder = kNoSystemFolder;
  HeldFolder() = default;
  explicit HeldFolder(SystemFolder held) : folder(held) {}
  ~HeldFolder() {
    if (folder != kNoSystemFolder && folder != kCurrentFolder) closeFolder(folder);
  }
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;
};

// A name in a folder held open: found by the folder's descriptor, never by a path, so that a
// folder above swapped for a link meanwhile leads nowhere else. No folder: a name as given.
struct HeldName {
  std::shared_ptr<HeldFolder> folder;
  std::string leaf;
};

// The file calls as one interface, so that tests can wrap it and fail or record a chosen call
// while production code calls the system directly (systemFiles()). In the system's own every
// method but boundNames is one of the free functions above (isPlain is isPlainFile, sizeOfName
// fileSizeByName, copyRange copySystemFileRange, sharesBlocks systemFileSharesBlocks); the command line on Windows has
// a second one with the wide calls (io/wide_file_system.h); the wrapper forwards each to another FileSystem. Any
// thread; neither has state.
struct FileSystem {
  virtual ~FileSystem() = default;
  virtual std::uint32_t open(const std::string& name, FileAccess access, FileCreation creation, SystemFile& file) = 0;
  virtual std::uint32_t standardOutput(SystemFile& file) = 0;
  virtual std::uint32_t standardInput(SystemFile& file) = 0;
  virtual std::uint32_t read(SystemFile file, void* buffer, std::uint32_t size, std::uint32_t& bytesRead) = 0;
  virtual std::uint32_t readAt(SystemFile file, std::uint64_t offset, void* buffer, std::uint32_t size,
                               std::uint32_t& bytesRead) = 0;
  virtual std::uint32_t write(SystemFile file, const void* data, std::uint32_t size) = 0;
  virtual std::uint32_t writeAt(SystemFile file, std::uint64_t offset, const void* data, std::uint32_t size) = 0;
  virtual std::uint32_t copyRange(SystemFile from, std::uint64_t offset, SystemFile to, std::uint32_t size,
                                  std::uint32_t& copied) = 0;
  virtual bool sharesBlocks(SystemFile file) = 0;
  virtual bool appends(SystemFile file) = 0;
  virtual std::uint32_t position(SystemFile file, std::uint64_t& position) = 0;
  virtual std::uint32_t size(SystemFile file, std::uint64_t& size) = 0;
  virtual std::uint32_t seek(SystemFile file, std::int64_t offset, SeekOrigin origin) = 0;
  virtual std::uint32_t truncateHere(SystemFile file) = 0;
  virtual std::uint32_t kind(SystemFile file, FileKind& kind) = 0;
  virtual std::uint32_t close(SystemFile file) = 0;
  virtual std::uint32_t stamp(SystemFile file, FileStamp& stamp) = 0;
  virtual std::uint32_t stampName(const std::string& name, FileStamp& stamp) = 0;
  virtual std::uint32_t openToCompare(const std::string& name, SystemFile& file) = 0;
  virtual std::uint32_t createNew(const std::string& name, SystemFile& file) = 0;
  virtual std::uint32_t flush(SystemFile file) = 0;
  virtual std::uint32_t syncFileSystem(SystemFile file) = 0;
  virtual std::uint32_t giveOwnerAndMode(SystemFile file, const FileStamp& like) = 0;
  virtual std::uint32_t link(const std::string& existing, const std::string& newName) = 0;
  virtual std::uint32_t rename(const std::string& from, const std::string& to) = 0;
  virtual std::uint32_t syncFolder(const std::string& folder) = 0;
  virtual std::uint32_t remove(const std::string& name) = 0;
  virtual std::uint32_t openFolder(SystemFolder parent, const std::string& name, NameLinks links,
                                   SystemFolder& folder) = 0;
  virtual std::uint32_t closeFolder(SystemFolder folder) = 0;
  virtual std::uint32_t makeFolderIn(SystemFolder parent, const std::string& name) = 0;
  virtual std::uint32_t stampIn(SystemFolder folder, const std::string& name, FileStamp& stamp) = 0;
  virtual std::uint32_t openToCompareIn(SystemFolder folder, const std::string& name, NameLinks links,
                                        SystemFile& file) = 0;
  virtual std::uint32_t createNewIn(SystemFolder folder, const std::string& name, SystemFile& file) = 0;
  virtual std::uint32_t linkIn(SystemFolder folder, const std::string& existing, const std::string& newName) = 0;
  virtual std::uint32_t renameIn(SystemFolder folder, const std::string& from, const std::string& to) = 0;
  virtual std::uint32_t removeIn(SystemFolder folder, const std::string& name) = 0;
  virtual std::uint32_t syncHeldFolder(SystemFolder folder) = 0;
  virtual std::uint32_t lockForWriting(SystemFile file, bool take) = 0;
  virtual std::uint32_t openElsewhere(SystemFile file, bool& elsewhere) = 0;
  virtual bool isPlain(const std::string& name) = 0;
  virtual std::int64_t sizeOfName(const std::string& name) = 0;
  // True when the line files hold a name to the dialog's field of 259 bytes; a front end that
  // takes every name the system takes says false.
  virtual bool boundNames() { return true; }
};

// The system's file calls; lives as long as the program.
FileSystem& systemFiles();

// Opens the folder a path names from `base`, one folder at a time, so that a path longer than
// the system takes in one call is still reached. With `make`, a missing folder is made and then
// entered, never through a link: a name another user put there first is refused. Empty and "."
// parts are passed over; a ".." part is opened as any other.
std::uint32_t openFolderPath(FileSystem& files, SystemFolder base, const std::string& path, NameLinks links, bool make,
                             SystemFolder& folder);

// The whole of a named file, read through `files` in blocks; 0 or the code of the call that failed
// (a close that fails after good reads counts too). Any thread.
std::uint32_t readWholeFile(FileSystem& files, const std::string& name, std::string& text);

// Forwards every call to `target`; a test overrides the calls it wants to change.
struct FileSystemWrapper : FileSystem {
  explicit FileSystemWrapper(FileSystem& wrapped) : target(wrapped) {}
  std::uint32_t open(const std::string& name, FileAccess access, FileCreation creation, SystemFile& file) override {
    return target.open(name, access, creation, file);
  }
  std::uint32_t standardOutput(SystemFile& file) override { return target.standardOutput(file); }
  std::uint32_t standardInput(SystemFile& file) override { return target.standardInput(file); }
  std::uint32_t read(SystemFile file, void* buffer, std::uint32_t size, std::uint32_t& bytesRead) override {
    return target.read(file, buffer, size, bytesRead);
  }
  std::uint32_t readAt(SystemFile file, std::uint64_t offset, void* buffer, std::uint32_t size,
                       std::uint32_t& bytesRead) override {
    return target.readAt(file, offset, buffer, size, bytesRead);
  }
  std::uint32_t write(SystemFile file, const void* data, std::uint32_t size) override {
    return target.write(file, data, size);
  }
  std::uint32_t writeAt(SystemFile file, std::uint64_t offset, const void* data, std::uint32_t size) override {
    return target.writeAt(file, offset, data, size);
  }
  std::uint32_t copyRange(SystemFile from, std::uint64_t offset, SystemFile to, std::uint32_t size,
                          std::uint32_t& copied) override {
    return target.copyRange(from, offset, to, size, copied);
  }
  bool sharesBlocks(SystemFile file) override { return target.sharesBlocks(file); }
  bool appends(SystemFile file) override { return target.appends(file); }
  std::uint32_t position(SystemFile file, std::uint64_t& position) override { return target.position(file, position); }
  std::uint32_t size(SystemFile file, std::uint64_t& size) override { return target.size(file, size); }
  std::uint32_t seek(SystemFile file, std::int64_t offset, SeekOrigin origin) override {
    return target.seek(file, offset, origin);
  }
  std::uint32_t truncateHere(SystemFile file) override { return target.truncateHere(file); }
  std::uint32_t kind(SystemFile file, FileKind& kind) override { return target.kind(file, kind); }
  std::uint32_t close(SystemFile file) override { return target.close(file); }
  std::uint32_t stamp(SystemFile file, FileStamp& stamp) override { return target.stamp(file, stamp); }
  std::uint32_t stampName(const std::string& name, FileStamp& stamp) override { return target.stampName(name, stamp); }
  std::uint32_t openToCompare(const std::string& name, SystemFile& file) override {
    return target.openToCompare(name, file);
  }
  std::uint32_t createNew(const std::string& name, SystemFile& file) override { return target.createNew(name, file); }
  std::uint32_t flush(SystemFile file) override { return target.flush(file); }
  std::uint32_t syncFileSystem(SystemFile file) override { return target.syncFileSystem(file); }
  std::uint32_t giveOwnerAndMode(SystemFile file, const FileStamp& like) override {
    return target.giveOwnerAndMode(file, like);
  }
  std::uint32_t link(const std::string& existing, const std::string& newName) override {
    return target.link(existing, newName);
  }
  std::uint32_t rename(const std::string& from, const std::string& to) override { return target.rename(from, to); }
  std::uint32_t syncFolder(const std::string& folder) override { return target.syncFolder(folder); }
  std::uint32_t remove(const std::string& name) override { return target.remove(name); }
  std::uint32_t openFolder(SystemFolder parent, const std::string& name, NameLinks links,
                           SystemFolder& folder) override {
    return target.openFolder(parent, name, links, folder);
  }
  std::uint32_t closeFolder(SystemFolder folder) override { return target.closeFolder(folder); }
  std::uint32_t makeFolderIn(SystemFolder parent, const std::string& name) override {
    return target.makeFolderIn(parent, name);
  }
  std::uint32_t stampIn(SystemFolder folder, const std::string& name, FileStamp& stamp) override {
    return target.stampIn(folder, name, stamp);
  }
  std::uint32_t openToCompareIn(SystemFolder folder, const std::string& name, NameLinks links,
                                SystemFile& file) override {
    return target.openToCompareIn(folder, name, links, file);
  }
  std::uint32_t createNewIn(SystemFolder folder, const std::string& name, SystemFile& file) override {
    return target.createNewIn(folder, name, file);
  }
  std::uint32_t linkIn(SystemFolder folder, const std::string& existing, const std::string& newName) override {
    return target.linkIn(folder, existing, newName);
  }
  std::uint32_t renameIn(SystemFolder folder, const std::string& from, const std::string& to) override {
    return target.renameIn(folder, from, to);
  }
  std::uint32_t removeIn(SystemFolder folder, const std::string& name) override {
    return target.removeIn(folder, name);
  }
  std::uint32_t syncHeldFolder(SystemFolder folder) override { return target.syncHeldFolder(folder); }
  std::uint32_t lockForWriting(SystemFile file, bool take) override { return target.lockForWriting(file, take); }
  std::uint32_t openElsewhere(SystemFile file, bool& elsewhere) override {
    return target.openElsewhere(file, elsewhere);
  }
  bool isPlain(const std::string& name) override { return target.isPlain(name); }
  std::int64_t sizeOfName(const std::string& name) override { return target.sizeOfName(name); }
  bool boundNames() override { return target.boundNames(); }

  FileSystem& target;
};

}  // namespace tarnwick
