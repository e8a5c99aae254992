// The system's FileSystem: each method is the free function of the same name, so that the
// line files reach the system through one interface that tests can wrap.
#include "io/file_system.h"

namespace tarnwick {

namespace {

struct SystemFileSystem final : FileSystem {
  std::uint32_t open(const std::string& name, FileAccess access, FileCreation creation, SystemFile& file) override {
    return openSystemFile(name, access, creation, file);
  }
  std::uint32_t standardOutput(SystemFile& file) override { return standardOutputFile(file); }
  std::uint32_t standardInput(SystemFile& file) override { return standardInputFile(file); }
  std::uint32_t read(SystemFile file, void* buffer, std::uint32_t size, std::uint32_t& bytesRead) override {
    return readSystemFile(file, buffer, size, bytesRead);
  }
  std::uint32_t write(SystemFile file, const void* data, std::uint32_t size) override {
    return writeSystemFile(file, data, size);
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
    return tarnwick::openToCompare(name, file);
  }
  std::uint32_t createNew(const std::string& name, SystemFile& file) override {
    return createNewSystemFile(name, file);
  }
  std::uint32_t flush(SystemFile file) override { return flushSystemFile(file); }
  std::uint32_t giveOwnerAndMode(SystemFile file, const FileStamp& like) override {
    return tarnwick::giveOwnerAndMode(file, like);
  }
  std::uint32_t link(const std::string& existing, const std::string& newName) override {
    return linkSystemFile(existing, newName);
  }
  std::uint32_t rename(const std::string& from, const std::string& to) override { return renameReplacing(from, to); }
  std::uint32_t syncFolder(const std::string& folder) override { return tarnwick::syncFolder(folder); }
  std::uint32_t remove(const std::string& name) override { return removeSystemFile(name); }
  bool isPlain(const std::string& name) override { return isPlainFile(name); }
  std::int64_t sizeOfName(const std::string& name) override { return fileSizeByName(name); }
};

}  // namespace

bool sameFileState(const FileStamp& a, const FileStamp& b) {
  return a.device == b.device && a.index == b.index && a.size == b.size && a.modified == b.modified;
}

FileSystem& systemFiles() {
  static SystemFileSystem files;
  return files;
}

}  // namespace tarnwick
