// The system's FileSystem: each method is the free function of the same name, so that the
// line files reach the system through one interface that tests can wrap.
#include "io/file_system.h"

namespace tarnwick {

namespace {

// Binds the file interface to the system's calls and builds two larger operations on top of it:
// opening a folder by stepping through its path, and reading a file whole. The adapter has no
// fields and passes arguments, out parameters and result codes through untouched, so one instance
// serves the whole process. openFolderPath and readWholeFile take the FileSystem as a parameter
// and make every file call through it, so a wrapper sees each step. Both close the handles they
// open for themselves; openFolderPath leaves its caller one folder to close. boundNames isn't
// overridden here and keeps the inherited answer, true.
struct SystemFileSystem final : FileSystem {
  std::uint32_t open(const std::string& name, FileAccess access, FileCreation creation, SystemFile& file) override {
    return openSystemFile(name, access, creation, file);
  }
  std::uint32_t standardOutput(SystemFile& file) override { return standardOutputFile(file); }
  std::uint32_t standardInput(SystemFile& file) override { return standardInputFile(file); }
  std::uint32_t read(SystemFile file, void* buffer, std::uint32_t size, std::uint32_t& bytesRead) override {
    return readSystemFile(file, buffer, size, bytesRead);
  }
  std::uint32_t readAt(SystemFile file, std::uint64_t offset, void* buffer, std::uint32_t size,
                       std::uint32_t& bytesRead) override {
    return readSystemFileAt(file, offset, buffer, size, bytesRead);
  }
  std::uint32_t write(SystemFile file, const void* data, std::uint32_t size) override {
    return writeSystemFile(file, data, size);
  }
  std::uint32_t writeAt(SystemFile file, std::uint64_t offset, const void* data, std::uint32_t size) override {
    return writeSystemFileAt(file, offset, data, size);
  }
  std::uint32_t copyRange(SystemFile from, std::uint64_t offset, SystemFile to, std::uint32_t size,
                          std::uint32_t& copied) override {
    return copySystemFileRange(from, offset, to, size, copied);
  }
  bool sharesBlocks(SystemFile file) override { return systemFileSharesBlocks(file); }
  bool appends(SystemFile file) override { return systemFileAppends(file); }
  std::uint32_t position(SystemFile file, std::uint64_t& position) override {
    return systemFilePosition(file, position);
  }
  std::uint32_t size(SystemFile file, std::uint64_t& size) override { return systemFileSize(file, size); }
  std::uint32_t seek(SystemFile file, std::int64_t offset, SeekOrigin origin) override {
    return seekSystemFile(file, offset, origin);
  }
  std::uint32_t truncateHere(SystemFile file) override { return truncateSystemFileHere(file); }
  std::uint32_t kind(SystemFile file, FileKind& kind) override { return systemFileKind(file, kind); }
  std::uint32_t close(SystemFile file) override { return closeSystemFile(file); }
  std::uint32_t stamp(SystemFile file, FileStamp& stamp) override { return systemFileStamp(file, stamp); }
  std::uint32_t stampName(const std::string& name, FileStamp& stamp) override { return stampByName(name, stamp); }
  std::uint32_t openToCompare(const std::string& name, SystemFile& file) override {
    // The qualification is needed wherever method and free function share a name: inside the class
    // the plain name finds the method first, which would call itself without end.
    return tarnwick::openToCompare(name, file);
  }
  std::uint32_t createNew(const std::string& name, SystemFile& file) override {
    return createNewSystemFile(name, file);
  }
  std::uint32_t flush(SystemFile file) override { return flushSystemFile(file); }
  std::uint32_t syncFileSystem(SystemFile file) override { return syncFileSystemOf(file); }
  std::uint32_t giveOwnerAndMode(SystemFile file, const FileStamp& like) override {
    return tarnwick::giveOwnerAndMode(file, like);
  }
  std::uint32_t link(const std::string& existing, const std::string& newName) override {
    return linkSystemFile(existing, newName);
  }
  std::uint32_t rename(const std::string& from, const std::string& to) override { return renameReplacing(from, to); }
  std::uint32_t syncFolder(const std::string& folder) override { return tarnwick::syncFolder(folder); }
  std::uint32_t remove(const std::string& name) override { return removeSystemFile(name); }
  std::uint32_t openFolder(SystemFolder parent, const std::string& name, NameLinks links,
                           SystemFolder& folder) override {
    return tarnwick::openFolder(parent, name, links, folder);
  }
  std::uint32_t closeFolder(SystemFolder folder) override { return tarnwick::closeFolder(folder); }
  std::uint32_t makeFolderIn(SystemFolder parent, const std::string& name) override {
    return tarnwick::makeFolderIn(parent, name);
  }
  std::uint32_t stampIn(SystemFolder folder, const std::string& name, FileStamp& stamp) override {
    return tarnwick::stampIn(folder, name, stamp);
  }
  std::uint32_t openToCompareIn(SystemFolder folder, const std::string& name, NameLinks links,
                                SystemFile& file) override {
    return tarnwick::openToCompareIn(folder, name, links, file);
  }
  std::uint32_t createNewIn(SystemFolder folder, const std::string& name, SystemFile& file) override {
    return tarnwick::createNewIn(folder, name, file);
  }
  std::uint32_t linkIn(SystemFolder folder, const std::string& existing, const std::string& newName) override {
    return tarnwick::linkIn(folder, existing, newName);
  }
  std::uint32_t renameIn(SystemFolder folder, const std::string& from, const std::string& to) override {
    return tarnwick::renameIn(folder, from, to);
  }
  std::uint32_t removeIn(SystemFolder folder, const std::string& name) override {
    return tarnwick::removeIn(folder, name);
  }
  std::uint32_t syncHeldFolder(SystemFolder folder) override { return tarnwick::syncHeldFolder(folder); }
  std::uint32_t lockForWriting(SystemFile file, bool take) override { return tarnwick::lockForWriting(file, take); }
  std::uint32_t openElsewhere(SystemFile file, bool& elsewhere) override {
    return tarnwick::openElsewhere(file, elsewhere);
  }
  bool isPlain(const std::string& name) override { return isPlainFile(name); }
  std::int64_t sizeOfName(const std::string& name) override { return fileSizeByName(name); }
};

}  // namespace

// Mode, owner, group and the regular flag take no part, so a chmod alone leaves the state the
// same. A file renamed over the name differs by its index even when size and time agree.
bool sameFileState(const FileStamp& a, const FileStamp& b) {
  return a.device == b.device && a.index == b.index && a.size == b.size && a.modified == b.modified;
}

// Built on the first call, which the language makes safe when several threads arrive at once;
// every caller gets the same object.
FileSystem& systemFiles() {
  static SystemFileSystem files;
  return files;
}

namespace {

// On POSIX a backslash is an ordinary character of a name, so "a\b" is one part there and two on
// Windows.
bool isSeparator(char c) {
#ifdef _WIN32
  return c == '/' || c == '\\';
#else
  return c == '/';
#endif
}

}  // namespace

std::uint32_t openFolderPath(FileSystem& files, SystemFolder base, const std::string& path, NameLinks links, bool make,
                             SystemFolder& folder) {
  // Set first, so that a failure on the way leaves the caller no handle to close.
  folder = kNoSystemFolder;
  SystemFolder here = base;
  std::size_t start = 0;
#ifdef _WIN32
  // A drive or a share is no folder to step through: the part up to the first folder goes whole.
  if (path.size() >= 2 && path[1] == ':') start = path.size() >= 3 && isSeparator(path[2]) ? 3 : 2;
  // For "\\srv\pub\a" the first search stops at 5, after the server, and the second at 9, after
  // the share; "\\srv\pub" is opened whole and the loop goes on with "a". With no folder after the
  // share, the whole path is the root.
  if (path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1])) {
    start = path.find_first_of("/\\", 2);
    start = start == std::string::npos ? path.size() : path.find_first_of("/\\", start + 1);
    if (start == std::string::npos) start = path.size();
  }
#endif
  if (start == 0 && !path.empty() && isSeparator(path[0])) start = 1;
  if (start > 0) {
    // The root is opened with Follow whatever `links` says; `links` governs only the parts after
    // it.
    if (std::uint32_t code = files.openFolder(base, path.substr(0, start), NameLinks::Follow, here)) return code;
  }
  while (start < path.size()) {
    std::size_t end = start;
    while (end < path.size() && !isSeparator(path[end])) ++end;
    const std::string part = path.substr(start, end - start);
    // Moved on before the skip below, or an empty part would be met forever. "/a//b" gives "a", an
    // empty part and "b", and start ends at 6, past the size of 5.
    start = end + 1;
    if (part.empty() || part == ".") continue;
    SystemFolder next = kNoSystemFolder;
    std::uint32_t code = files.openFolder(here, part, links, next);
    // Only a missing name is made; any other failure, such as a refused link, goes back to the
    // caller.
    if (make && (code == kErrorFileNotFound || code == kErrorPathNotFound)) {
      code = files.makeFolderIn(here, part);
      // 80 is kErrorFileExists: someone made the name between the two calls, and their folder will
      // do. Refuse holds here even when the caller asked for Follow.
      if (code == 0 || code == 80) code = files.openFolder(here, part, NameLinks::Refuse, next);
    }
    // The parent is let go before the code is looked at, so a failed step leaks nothing. `base`
    // belongs to the caller and is never closed here.
    if (here != base) files.closeFolder(here);
    if (code != 0) return code;
    here = next;
  }
  // Reached for "", "." or "./". Handing back `base` itself would have the caller close a folder
  // it still holds.
  if (here == base) {
    // Nothing to step through: a folder of its own all the same, for the caller to close.
    return files.openFolder(base, ".", NameLinks::Follow, folder);
  }
  folder = here;
  return 0;
}

// Appends to `text` without clearing it, and what was read before a failure stays there, so the
// contents count only when 0 is returned.
std::uint32_t readWholeFile(FileSystem& files, const std::string& name, std::string& text) {
  constexpr std::uint32_t kReadChunk = 65536;
  SystemFile file = kNoSystemFile;
  std::uint32_t code = files.open(name, FileAccess::Read, FileCreation::OpenExisting, file);
  if (code != 0) return code;
  std::string chunk(kReadChunk, '\0');
  for (;;) {
    std::uint32_t got = 0;
    code = files.read(file, chunk.data(), kReadChunk, got);
    // Zero bytes without an error is the end; a short read just goes round again. Leaving by break
    // rather than return lets the close below run on errors too.
    if (code != 0 || got == 0) break;
    text.append(chunk.data(), got);
  }
  const std::uint32_t closed = files.close(file);
  // The read's code comes first, since it tells what went wrong earlier.
  return code != 0 ? code : closed;
}

}  // namespace tarnwick
