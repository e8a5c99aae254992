// Text line files: 8-bit lines read from and written to files through a fixed-size block.
// A reader or writer is used by one thread and has no lock; IoResult belongs to each thread.
// Nothing here throws or shows anything: every failure stores a code that the caller takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "file_system.h"

namespace tarnwick {

// The dialog's job always uses 128-byte blocks; it shows from outside (a disk file receives
// its data in writes of 128 bytes), so it is the default everywhere.
constexpr std::size_t kDefaultBlockSize = 128;
// Appending examines the last 128 bytes of the file whatever the block size.
constexpr std::size_t kAppendWindow = 128;
// A name is 1 to 259 bytes, the classic MAX_PATH less its terminating zero.
constexpr std::size_t kMaxNameLength = 259;

constexpr std::uint32_t kIoNotBound = 102;
constexpr std::uint32_t kIoNotOpen = 103;
constexpr std::uint32_t kIoReaderNotOpen = 104;
constexpr std::uint32_t kIoWriterNotOpen = 105;

// Gives the calling thread's pending result code and clears it.
std::uint32_t takeIoResult();
// Stores a failure code for the calling thread, replacing any code already there.
void storeIoResult(std::uint32_t code);

// Reads lines ended by LF or CR LF; a lone CR is dropped; a byte 26 that begins a line
// ends the text. Invariant while open: position <= count <= block.size().
struct TextLineReader {
  explicit TextLineReader(std::size_t blockSize = kDefaultBlockSize);
  ~TextLineReader();
  TextLineReader(const TextLineReader&) = delete;
  TextLineReader& operator=(const TextLineReader&) = delete;

  void bind(std::string_view fileName);
  std::uint32_t openForReading();
  bool atEnd();
  // Replaces `line` with the next line, without its terminator; reuses its capacity.
  void readLine(std::string& line);
  void close();
  bool isOpen() const { return state == State::Reading; }

 private:
  enum class State { NotBound, Closed, Reading };
  bool fetchBlock();

  State state = State::NotBound;
  std::string name;
  SystemFile file = kNoSystemFile;
  std::vector<unsigned char> block;
  std::size_t position = 0;
  std::size_t count = 0;
  bool endReached = false;
};

// Writes each line followed by its line end (CR LF unless told otherwise) through the block.
struct TextLineWriter {
  explicit TextLineWriter(std::size_t blockSize = kDefaultBlockSize, std::string_view lineEnd = "\r\n");
  ~TextLineWriter();
  TextLineWriter(const TextLineWriter&) = delete;
  TextLineWriter& operator=(const TextLineWriter&) = delete;

  void bind(std::string_view fileName);
  std::uint32_t openForRewriting();
  std::uint32_t openForAppending();
  // Writes to the process's standard output instead of a named file (command line "-").
  std::uint32_t openOnStandardOutput();
  void writeLine(std::string_view text);
  void close();
  bool isOpen() const { return state == State::Writing; }

 private:
  enum class State { NotBound, Closed, Writing };
  std::uint32_t openNamed(FileAccess access, FileCreation creation);
  std::uint32_t prepareForAppending();
  std::uint32_t finishOpen();
  void closeForGood();
  void releaseFile();
  void put(std::string_view bytes);
  bool writeOutBlock();

  State state = State::NotBound;
  std::string name;
  std::string lineEnd;
  SystemFile file = kNoSystemFile;
  bool ownsFile = true;
  std::vector<unsigned char> block;
  std::size_t position = 0;
  bool flushEveryLine = false;
};

}  // namespace tarnwick
