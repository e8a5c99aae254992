// Text line files: 8-bit lines read from and written to files through a fixed-size block.
// A reader or writer is used by one thread and has no lock; IoResult belongs to each thread.
// Nothing here throws or shows anything: every failure stores a code that the caller takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "io/file_system.h"

namespace tarnwick {

// The dialog's job always uses 128-byte blocks; it shows from outside (a disk file receives
// its data in writes of 128 bytes), so it is the default everywhere.
constexpr std::size_t kDefaultBlockSize = 128;
// Appending examines the last 128 bytes of the file whatever the block size.
constexpr std::size_t kAppendWindow = 128;
// Small blocks of a disk file are read back to back up to this many bytes at a time (see
// TextLineReader::fetchBlock).
constexpr std::size_t kGatherLimit = 65536;
// A name is 1 to kMaxNameLength bytes: the classic MAX_PATH less its terminating zero (where
// the file layer binds names, FileSystem::boundNames).
constexpr std::size_t kMaxNameLength = 259;

constexpr std::uint32_t kIoNotBound = 102;
constexpr std::uint32_t kIoNotOpen = 103;
constexpr std::uint32_t kIoReaderNotOpen = 104;
constexpr std::uint32_t kIoWriterNotOpen = 105;

// A byte 26 where a line would begin ends the text.
constexpr unsigned char kEndOfText = 26;

// The calling thread's pending result code, 0 when nothing has failed since the last take.
// Defined here, constant-initialised, so that the take after every line is inlined and reaches
// the variable directly rather than through a per-thread initialisation call.
inline thread_local std::uint32_t IoResult = 0;

// Gives the calling thread's pending result code and clears it.
inline std::uint32_t takeIoResult() {
  const std::uint32_t code = IoResult;
  IoResult = 0;
  return code;
}
// Stores a failure code for the calling thread, replacing any code already there.
inline void storeIoResult(std::uint32_t code) { IoResult = code; }

// Reads lines ended by LF or CR LF; a lone CR is dropped; a byte 26 that begins a line
// ends the text. A disk file is read a window of blocks at a time. Invariants while open:
// position <= count <= window <= block.size(); count is a whole number of blocks except after
// the window's last read, which may have been short; held is set only while count > 0.
struct TextLineReader {
  explicit TextLineReader(std::size_t blockSize = kDefaultBlockSize, FileSystem& fileSystem = systemFiles());
  ~TextLineReader();
  TextLineReader(const TextLineReader&) = delete;
  TextLineReader& operator=(const TextLineReader&) = delete;

  void bind(std::string_view fileName);
  std::uint32_t openForReading();
  // Reads the process's standard input instead of a named file (command line "-").
  std::uint32_t openOnStandardInput();
  bool atEnd() {
    // Only a used-up block or a closed reader needs more than a look at the next byte.
    if (state == State::Reading && position < count) return block[position] == kEndOfText;
    return atEndOfBlock();
  }
  // Replaces `line` with the next line, without its terminator; reuses its capacity.
  void readLine(std::string& line);
  // The next line, as readLine gives it, without copying one that lies whole in the block;
  // any other line is collected in `spill`. Valid until the next call on this reader or the
  // next change to `spill`.
  std::string_view nextLine(std::string& spill);
  void close();
  bool isOpen() const { return state == State::Reading; }
  // A pipe, a console or a device rather than a disk file.
  bool isStream() const { return kind != FileKind::Disk; }
  // The size of the open file by its handle; 0 when it has none.
  std::uint64_t openSize() const;

 private:
  enum class State { NotBound, Closed, Reading };
  std::uint32_t finishOpen();
  bool atEndOfBlock();
  void collectRest(std::string& line);
  bool fetchBlock();
  std::uint32_t readBlockInto(std::size_t at, std::uint32_t& bytesRead);
  bool noBytesRead(std::uint32_t code);

  State state = State::NotBound;
  FileSystem* files;
  std::string name;
  SystemFile file = kNoSystemFile;
  bool ownsFile = true;
  FileKind kind = FileKind::Unknown;
  // Holds the gathered blocks: one block, or up to kGatherLimit bytes of whole blocks.
  std::vector<unsigned char> block;
  std::size_t blockSize;
  // The bytes one fetch may gather: block.size() on a disk file, one block on anything else.
  std::size_t window = 0;
  std::size_t position = 0;
  std::size_t count = 0;
  bool endReached = false;
  // A read after the window's first block gave no bytes: the end of the file when heldCode is
  // 0, else a failure with that code. It counts only once the bytes before it are used up.
  bool held = false;
  std::uint32_t heldCode = 0;
};

// Writes each line followed by its line end (CR LF unless told otherwise) through the block.
// A disk file takes its blocks a window at a time, in back-to-back writes of one block each.
struct TextLineWriter {
  explicit TextLineWriter(std::size_t blockSize = kDefaultBlockSize, std::string_view lineEnd = "\r\n",
                          FileSystem& fileSystem = systemFiles());
  ~TextLineWriter();
  TextLineWriter(const TextLineWriter&) = delete;
  TextLineWriter& operator=(const TextLineWriter&) = delete;

  void bind(std::string_view fileName);
  std::uint32_t openForRewriting();
  std::uint32_t openForAppending();
  // Writes to the process's standard output instead of a named file (command line "-").
  std::uint32_t openOnStandardOutput();
  // Writes to a file the caller opened and closes (the command line's temporary file).
  std::uint32_t openOnFile(SystemFile file);
  void writeLine(std::string_view text) { writeLine(text, {}, {}); }
  // Writes the three texts one after the other as one line, exactly as writeLine would write
  // them joined, so that a rewritten line need not be assembled first.
  void writeLine(std::string_view head, std::string_view middle, std::string_view tail) {
    // A line that leaves the block with room to spare is only copied in; filling the block,
    // per-line flushing and a writer that is not open take the long way.
    if (state == State::Writing && !flushEveryLine &&
        position + head.size() + middle.size() + tail.size() + lineEnd.size() < window) {
      unsigned char* next = block.data() + position;
      next = copyTo(next, head);
      next = copyTo(next, middle);
      next = copyTo(next, tail);
      next = copyTo(next, lineEnd);
      position = static_cast<std::size_t>(next - block.data());
      return;
    }
    writeLineThroughBlock(head, middle, tail);
  }
  void close();
  bool isOpen() const { return state == State::Writing; }

 private:
  enum class State { NotBound, Closed, Writing };
  std::uint32_t openNamed(FileAccess access, FileCreation creation);
  std::uint32_t prepareForAppending();
  std::uint32_t finishOpen();
  void closeForGood();
  void releaseFile();
  void writeLineThroughBlock(std::string_view head, std::string_view middle, std::string_view tail);
  // Copies the bytes to `to`, which has room for them, and gives the end of the copy. An empty
  // text may have no storage at all.
  static unsigned char* copyTo(unsigned char* to, std::string_view bytes) {
    if (!bytes.empty()) std::memcpy(to, bytes.data(), bytes.size());
    return to + bytes.size();
  }
  bool put(std::string_view bytes);
  bool writeOutBlock();

  State state = State::NotBound;
  FileSystem* files;
  std::string name;
  std::string lineEnd;
  SystemFile file = kNoSystemFile;
  bool ownsFile = true;
  // Holds the lines not yet written: one block, or up to kGatherLimit bytes of whole blocks.
  std::vector<unsigned char> block;
  std::size_t blockSize;
  // The bytes gathered before they are written out: block.size() on a disk file, one block on
  // anything else. Invariant while open: position < window.
  std::size_t window;
  std::size_t position = 0;
  bool flushEveryLine = false;
};

// The bytes of a file as they are, for the layout that keeps them: no line rules, any block size.
// Used by one thread; failures are stored as IoResult like the line files' own.
struct ByteFileReader {
  explicit ByteFileReader(FileSystem& fileSystem = systemFiles()) : files(&fileSystem) {}
  void bind(std::string_view fileName) { name.assign(fileName.data(), fileName.size()); }
  std::uint32_t openForReading();
  std::uint32_t openOnStandardInput();
  // Up to `size` bytes into `into`; 0 at the end of the file, or after a failure (stored).
  std::size_t read(char* into, std::size_t size);
  // A pipe, a console or a device: read to its end whatever its size says.
  bool isStream() const { return kind != FileKind::Disk; }
  std::uint64_t openSize() const;
  // Up to `size` bytes at `offset` of a disk file, for readers on several threads at once; gives
  // the failure's code and stores nothing.
  std::uint32_t readAt(std::uint64_t offset, char* into, std::size_t size, std::size_t& got) const;
  bool isOpen() const { return file != kNoSystemFile; }
  // The open file, for a copy inside the system that starts where it is read.
  SystemFile handle() const { return file; }
  // Where the next read begins (standard input may be opened part-way through a file); false
  // when the file cannot tell.
  bool position(std::uint64_t& offset) const { return files->position(file, offset) == 0; }
  void close();
  ~ByteFileReader() { close(); }

 private:
  std::uint32_t finishOpen();
  FileSystem* files;
  std::string name;
  SystemFile file = kNoSystemFile;
  bool ownsFile = true;
  FileKind kind = FileKind::Unknown;
};

struct ByteFileWriter {
  explicit ByteFileWriter(FileSystem& fileSystem = systemFiles()) : files(&fileSystem) {}
  void bind(std::string_view fileName) { name.assign(fileName.data(), fileName.size()); }
  std::uint32_t openForRewriting();
  // Creates a missing file; an existing one keeps every byte and is written after its end.
  std::uint32_t openForAppending();
  std::uint32_t openOnStandardOutput();
  // Writes to a file the caller opened and closes (the command line's temporary file).
  std::uint32_t openOnFile(SystemFile file);
  // Writes all of it; false after a failure (stored).
  bool write(const char* data, std::size_t size);
  // As write, for bytes that are `from`'s at `offset`: the whole blocks of them copied inside the
  // system where it shares them (the bytes then never pass through this process again), the rest
  // written from `data`.
  bool copyFrom(SystemFile from, std::uint64_t offset, const char* data, std::size_t size);
  // True when copyFrom may share blocks with the input rather than write: the file lies where
  // the system shares them and has not refused.
  bool sharesBlocks();
  // A disk file takes writes at positions, from several threads at once, unless it was opened
  // for appending (standard output after `>>`), where positions do not hold.
  bool takesPositions() const { return file != kNoSystemFile && positional; }
  // Where the next plain write goes; 0 when it cannot be had.
  std::uint64_t position() const;
  // As write, at `offset`, leaving the file's position alone; gives the failure's code and
  // stores nothing.
  std::uint32_t writeAt(std::uint64_t offset, const char* data, std::size_t size) const;
  // Moves the position of the next plain write.
  bool seekTo(std::uint64_t offset);
  bool isOpen() const { return file != kNoSystemFile; }
  void close();
  ~ByteFileWriter() { close(); }

 private:
  std::uint32_t open(FileAccess access, FileCreation creation);
  bool isDisk(SystemFile given) const;
  FileSystem* files;
  std::string name;
  SystemFile file = kNoSystemFile;
  bool ownsFile = true;
  bool positional = false;
  enum class Sharing { Unknown, Yes, No };
  Sharing sharing = Sharing::Unknown;  // No: the system would not copy into this file cheaply
};

}  // namespace tarnwick
