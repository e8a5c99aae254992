// A file layer for tests: the system's, with one chosen call made to fail, a log of the calls
// that change what is on the disk, and a hook that runs before a chosen call. Single thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "io/file_system.h"

namespace tarnwick {

// Lets a test make one file call fail, or run code just before it, while the rest go on to the
// system. Most overrides hand pass() a FileCall, a log text and a lambda holding the real call;
// pass() runs the hook, then checks the fault, then logs and calls the lambda. A test arms a fault
// with inject(), or sets before and beforeCall, runs the code under test and reads the log.
// Related methods share one FileCall, so a fault counts them together.
enum class FileCall {
  None,
  Open,
  Read,
  ReadAt,
  Write,
  WriteAt,
  CopyRange,
  Size,
  Seek,
  Truncate,
  Kind,
  Close,
  Stamp,
  StampName,
  OpenToCompare,
  CreateNew,
  Flush,
  SyncFileSystem,
  OwnerAndMode,
  Link,
  Rename,
  SyncFolder,
  Remove,
  OpenFolder,
  MakeFolder,
  Lock,
};

struct FaultyFiles : FileSystemWrapper {
  FaultyFiles() : FileSystemWrapper(systemFiles()) {}

  // The call of this kind after `afterSuccessfulCalls` that pass fails with `code` instead of
  // reaching the system (a Close still releases the handle). One fault at a time; it fires once.
  void inject(FileCall call, std::uint32_t code, std::uint32_t afterSuccessfulCalls = 0) {
    // Arming replaces an earlier fault along with its count. With inject(FileCall::Write, 5, 2)
    // the first two writes go through while callsToPass falls from 2 to 0, the third returns 5 and
    // disarms, and the fourth reaches the system again.
    fault = call;
    faultCode = code;
    callsToPass = afterSuccessfulCalls;
  }
  // faultCode and callsToPass may stay as they are, since they are read only while a fault is
  // armed and inject() sets both. bytesCopied and claimSharing also keep their values.
  void clear() {
    fault = FileCall::None;
    before = nullptr;
    log.clear();
  }

  std::uint32_t open(const std::string& name, FileAccess access, FileCreation creation, SystemFile& file) override {
    // Set here and not in the lambda, because an injected failure skips the lambda and the caller
    // would otherwise be left with its old handle value.
    file = kNoSystemFile;
    return pass(FileCall::Open, "open " + name, [&] { return target.open(name, access, creation, file); });
  }
  // Counts as an Open, so a fault meant for a later open() must allow for it in
  // afterSuccessfulCalls. The empty text keeps it out of the log.
  std::uint32_t standardOutput(SystemFile& file) override {
    file = kNoSystemFile;
    return pass(FileCall::Open, "", [&] { return target.standardOutput(file); });
  }
  std::uint32_t standardInput(SystemFile& file) override {
    file = kNoSystemFile;
    return pass(FileCall::Open, "", [&] { return target.standardInput(file); });
  }
  std::uint32_t read(SystemFile file, void* buffer, std::uint32_t size, std::uint32_t& bytesRead) override {
    // An injected failure must report no bytes, whatever the caller had in the variable.
    bytesRead = 0;
    return pass(FileCall::Read, "", [&] { return target.read(file, buffer, size, bytesRead); });
  }
  std::uint32_t readAt(SystemFile file, std::uint64_t offset, void* buffer, std::uint32_t size,
                       std::uint32_t& bytesRead) override {
    bytesRead = 0;
    return pass(FileCall::ReadAt, "", [&] { return target.readAt(file, offset, buffer, size, bytesRead); });
  }
  std::uint32_t write(SystemFile file, const void* data, std::uint32_t size) override {
    return pass(FileCall::Write, "", [&] { return target.write(file, data, size); });
  }
  std::uint32_t writeAt(SystemFile file, std::uint64_t offset, const void* data, std::uint32_t size) override {
    return pass(FileCall::WriteAt, "", [&] { return target.writeAt(file, offset, data, size); });
  }
  std::uint32_t copyRange(SystemFile from, std::uint64_t offset, SystemFile to, std::uint32_t size,
                          std::uint32_t& copied) override {
    copied = 0;
    // The total grows by what the call reported, even if it also returned an error; an injected
    // failure adds 0 because the lambda never ran.
    const std::uint32_t code =
        pass(FileCall::CopyRange, "", [&] { return target.copyRange(from, offset, to, size, copied); });
    bytesCopied += copied;
    return code;
  }
  // Bypasses pass(), so neither a fault nor the hook applies. With claimSharing set the system
  // isn't asked at all.
  bool sharesBlocks(SystemFile file) override { return claimSharing || target.sharesBlocks(file); }
  // On an injected failure the caller's size is left untouched, as nothing here resets it.
  std::uint32_t size(SystemFile file, std::uint64_t& size) override {
    return pass(FileCall::Size, "", [&] { return target.size(file, size); });
  }
  std::uint32_t seek(SystemFile file, std::int64_t offset, SeekOrigin origin) override {
    return pass(FileCall::Seek, "", [&] { return target.seek(file, offset, origin); });
  }
  std::uint32_t truncateHere(SystemFile file) override {
    return pass(FileCall::Truncate, "", [&] { return target.truncateHere(file); });
  }
  std::uint32_t kind(SystemFile file, FileKind& kind) override {
    return pass(FileCall::Kind, "", [&] { return target.kind(file, kind); });
  }
  std::uint32_t close(SystemFile file) override {
    // The real close comes first so that an injected failure doesn't leak the handle. The lambda
    // only returns the saved code, and a hook set for Close therefore runs once the handle is
    // already released.
    const std::uint32_t code = target.close(file);
    return pass(FileCall::Close, "", [&] { return code; });
  }
  std::uint32_t stamp(SystemFile file, FileStamp& stamp) override {
    return pass(FileCall::Stamp, "", [&] { return target.stamp(file, stamp); });
  }
  std::uint32_t stampName(const std::string& name, FileStamp& stamp) override {
    return pass(FileCall::StampName, "", [&] { return target.stampName(name, stamp); });
  }
  std::uint32_t openToCompare(const std::string& name, SystemFile& file) override {
    file = kNoSystemFile;
    return pass(FileCall::OpenToCompare, "", [&] { return target.openToCompare(name, file); });
  }
  std::uint32_t createNew(const std::string& name, SystemFile& file) override {
    file = kNoSystemFile;
    return pass(FileCall::CreateNew, "createNew " + name, [&] { return target.createNew(name, file); });
  }
  std::uint32_t flush(SystemFile file) override {
    return pass(FileCall::Flush, "flush", [&] { return target.flush(file); });
  }
  std::uint32_t giveOwnerAndMode(SystemFile file, const FileStamp& like) override {
    return pass(FileCall::OwnerAndMode, "ownerAndMode", [&] { return target.giveOwnerAndMode(file, like); });
  }
  std::uint32_t link(const std::string& existing, const std::string& newName) override {
    return pass(FileCall::Link, "link " + existing + " " + newName, [&] { return target.link(existing, newName); });
  }
  std::uint32_t rename(const std::string& from, const std::string& to) override {
    return pass(FileCall::Rename, "rename " + from + " " + to, [&] { return target.rename(from, to); });
  }
  std::uint32_t syncFolder(const std::string& folder) override {
    return pass(FileCall::SyncFolder, "syncFolder " + folder, [&] { return target.syncFolder(folder); });
  }
  std::uint32_t remove(const std::string& name) override {
    return pass(FileCall::Remove, "remove " + name, [&] { return target.remove(name); });
  }

  // Names in a held folder are the same calls, logged by the name in the folder.
  std::uint32_t openFolder(SystemFolder parent, const std::string& name, NameLinks links,
                           SystemFolder& folder) override {
    folder = kNoSystemFolder;
    return pass(FileCall::OpenFolder, "", [&] { return target.openFolder(parent, name, links, folder); });
  }
  std::uint32_t makeFolderIn(SystemFolder parent, const std::string& name) override {
    return pass(FileCall::MakeFolder, "makeFolder " + name, [&] { return target.makeFolderIn(parent, name); });
  }
  // Shares its FileCall with stampName(), so one fault count covers lookups by full name and by
  // held folder.
  std::uint32_t stampIn(SystemFolder folder, const std::string& name, FileStamp& stamp) override {
    return pass(FileCall::StampName, "", [&] { return target.stampIn(folder, name, stamp); });
  }
  std::uint32_t openToCompareIn(SystemFolder folder, const std::string& name, NameLinks links,
                                SystemFile& file) override {
    file = kNoSystemFile;
    return pass(FileCall::OpenToCompare, "", [&] { return target.openToCompareIn(folder, name, links, file); });
  }
  std::uint32_t createNewIn(SystemFolder folder, const std::string& name, SystemFile& file) override {
    file = kNoSystemFile;
    return pass(FileCall::CreateNew, "createNew " + name, [&] { return target.createNewIn(folder, name, file); });
  }
  std::uint32_t linkIn(SystemFolder folder, const std::string& existing, const std::string& newName) override {
    return pass(FileCall::Link, "link " + existing + " " + newName,
                [&] { return target.linkIn(folder, existing, newName); });
  }
  std::uint32_t renameIn(SystemFolder folder, const std::string& from, const std::string& to) override {
    return pass(FileCall::Rename, "rename " + from + " " + to, [&] { return target.renameIn(folder, from, to); });
  }
  std::uint32_t removeIn(SystemFolder folder, const std::string& name) override {
    return pass(FileCall::Remove, "remove " + name, [&] { return target.removeIn(folder, name); });
  }
  std::uint32_t syncFileSystem(SystemFile file) override {
    return pass(FileCall::SyncFileSystem, "syncFileSystem", [&] { return target.syncFileSystem(file); });
  }
  // Only a handle is known here, so the log line carries no folder name, unlike that of
  // syncFolder().
  std::uint32_t syncHeldFolder(SystemFolder folder) override {
    return pass(FileCall::SyncFolder, "syncFolder", [&] { return target.syncHeldFolder(folder); });
  }
  // Forwarded directly: it has no FileCall, so it can't be made to fail, hooked or logged.
  std::uint32_t openElsewhere(SystemFile file, bool& elsewhere) override {
    return target.openElsewhere(file, elsewhere);
  }
  // Calls with `take` true and false both count as Lock.
  std::uint32_t lockForWriting(SystemFile file, bool take) override {
    return pass(FileCall::Lock, "", [&] { return target.lockForWriting(file, take); });
  }

  // An injected failure reads like "remove a.txt failed". A line without that ending means only
  // that the call was passed on, as it is written before the system answers.
  std::vector<std::string> log;   // the calls with a text, in order, failed ones marked
  std::uint64_t bytesCopied = 0;  // by copyRange, inside the system
  bool claimSharing = false;      // every file is said to share blocks, so that copies are made
  // Runs just before the next call of the kind `beforeCall` reaches the system.
  std::function<void()> before;
  // Set it together with `before`. It keeps its value after the hook has run, which is harmless
  // while `before` is empty.
  FileCall beforeCall = FileCall::None;

 private:
  // The order matters: the hook comes before the fault check, so a hook may itself call inject()
  // and hit the very call it was run for.
  template <class Call>
  std::uint32_t pass(FileCall call, const std::string& entry, Call&& reach) {
    if (before && beforeCall == call) {
      // The hook is moved out and cleared before it runs, so it fires once. File calls it makes
      // through this object can't start it again, and it may set a new `before` for later.
      auto hook = std::move(before);
      before = nullptr;
      hook();
    }
    // No override passes FileCall::None, so a disarmed fault matches nothing.
    if (fault == call) {
      if (callsToPass == 0) {
        // Disarmed before returning, so that a retry or cleanup call of the same kind gets
        // through.
        fault = FileCall::None;
        if (!entry.empty()) log.push_back(entry + " failed");
        return faultCode;
      }
      --callsToPass;
    }
    if (!entry.empty()) log.push_back(entry);
    return reach();
  }

  FileCall fault = FileCall::None;
  std::uint32_t faultCode = 0;
  // Matching calls still to let through before the fault fires; a call counts once it gets here,
  // whether or not the system then accepts it.
  std::uint32_t callsToPass = 0;
};

// One per thread, for the tests that used to arm a fault in the file layer itself.
inline FaultyFiles& testFiles() {
  // A fault armed on one thread doesn't touch calls made through another thread's object. Tests
  // run on the same thread share it, so what one leaves armed reaches the next unless cleared.
  thread_local FaultyFiles files;
  return files;
}
inline void injectFileFault(FileCall call, std::uint32_t code, std::uint32_t afterSuccessfulCalls = 0) {
  testFiles().inject(call, code, afterSuccessfulCalls);
}
// Also drops the hook and empties the log, so read the log first.
inline void clearFileFault() { testFiles().clear(); }

}  // namespace tarnwick
