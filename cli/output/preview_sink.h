// A preview's output held in memory: the engine's job writes its new bytes to this sink as it
// would to a file, and the sink compares them with the file's old bytes as they come, so that a
// preview (--diff, --list, --dry-run) writes no file anywhere and a killed one leaves nothing.
// One sink serves one file's job on one thread; it is the job's file layer for that run.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "io/file_system.h"
#include "output/diff_writer.h"

namespace tarnwick {

// Opens the old bytes for reading, each time it is called: by name, or in a held folder.
using OldBytesOpener = std::function<std::uint32_t(SystemFile& opened)>;

// Every call the job makes on any other file goes on to `wrapped`. The new bytes are compared
// block by block with the old; while they are the same nothing of them is kept, and after the
// first difference only the rest is kept, and only when the diff asks for it (keepChanges).
// Memory: one block of the old file, plus, for a diff, the new bytes from the first difference.
// Given a DiffStream (an edit that keeps each line a line), the new bytes are paired with the
// old line by line instead and go to it as they come: nothing is kept but the lines under way.
struct PreviewSink : FileSystemWrapper {
  PreviewSink(FileSystem& wrapped, bool keepChanges, DiffStream* lines = nullptr);
  ~PreviewSink() override;
  PreviewSink(const PreviewSink&) = delete;
  PreviewSink& operator=(const PreviewSink&) = delete;

  // Opens the old bytes to compare with, and again for a diff made from both texts; gives the
  // file layer's code when they cannot be read.
  std::uint32_t compareWith(const OldBytesOpener& opener);
  std::uint32_t compareWith(const std::string& path);
  // The handle the job writes to (JobOptions::outputFile); the job's close of it is ignored.
  SystemFile output() const { return kOutput; }
  // After the job: true when the new bytes differ from the old, which are read to their end.
  // Gives false and a code in readFailure when the old bytes could not be read.
  bool finish();
  // For a diff after finish(): the old bytes read again whole, and the new made from them and
  // what was kept. False when the old file can no longer be read or is now shorter.
  bool bothTexts(std::string& before, std::string& after);

  std::uint32_t write(SystemFile file, const void* data, std::uint32_t size) override;
  std::uint32_t kind(SystemFile file, FileKind& kind) override;
  std::uint32_t close(SystemFile file) override;
  std::uint32_t flush(SystemFile file) override;

  bool differs = false;
  std::uint32_t readFailure = 0;
  // With a DiffStream: the new lines and the old did not pair up (one text had more lines).
  bool unpaired = false;

 private:
  // A value no file layer gives for an open file: never passed to the system.
  static constexpr SystemFile kOutput = -2;
  void compare(const char* data, std::size_t size);
  void pairLines(const char* data, std::size_t size);
  void pairLine();
  bool readOldLine();
  std::size_t readOld(char* into, std::size_t size);

  const bool keepChanges;
  OldBytesOpener openOld;
  SystemFile old = kNoSystemFile;
  std::vector<char> block;
  // The bytes found the same before the first difference (all of them while there is none).
  std::uint64_t samePrefix = 0;
  std::string changedTail;  // the new bytes from the first difference on, for a diff
  DiffStream* lines;
  std::string newLine;  // the new line under way, and the old line it pairs with
  std::string oldLine;
  std::size_t oldUsed = 0;  // the bytes of block taken into lines; oldHeld the bytes it holds
  std::size_t oldHeld = 0;
};

}  // namespace tarnwick
