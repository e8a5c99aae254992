// Text line files: line splitting and block buffering over the narrow file layer.
#include "io/line_files.h"

#include <algorithm>
#include <cstring>

#include "match/byte_search.h"

namespace tarnwick {

namespace {

constexpr char kLineFeed = 10;
constexpr char kCarriageReturn = 13;
// An empty name never reaches the system, so both platforms refuse it the same way.
constexpr std::uint32_t kErrorInvalidName = 123;

// Fails like the system would for a name it cannot take, before the system sees it.
std::uint32_t checkName(const std::string& name, FileSystem& files) {
  if (name.empty()) return kErrorInvalidName;
  if (name.size() > kMaxNameLength && files.boundNames()) return kErrorFilenameTooLong;
  return 0;
}

// A failed open reports its code both ways: stored for the caller's take, and returned.
std::uint32_t failOpen(std::uint32_t code) {
  storeIoResult(code);
  return code;
}

// Opens a named file once its name passes the checks; a failed open leaves no descriptor.
std::uint32_t openNamedFile(FileSystem& files, const std::string& name, FileAccess access, FileCreation creation,
                            SystemFile& file) {
  std::uint32_t code = checkName(name, files);
  if (code == 0) code = files.open(name, access, creation, file);
  if (code == 0) return 0;
  file = kNoSystemFile;
  return failOpen(code);
}

std::size_t usableBlockSize(std::size_t blockSize) {
  // One system call moves at most a 32-bit count of bytes.
  return std::clamp<std::size_t>(blockSize, 1, std::size_t{1} << 30);
}

// The most whole blocks that fit kGatherLimit, and at least one.
std::size_t gatheringSize(std::size_t blockSize) { return std::max(blockSize, kGatherLimit / blockSize * blockSize); }

}  // namespace

// ---- Reader ----

// The block is made at the first open: a run over thousands of small files builds readers and
// writers it never opens (the layout not in use, a fixed replacement text).
TextLineReader::TextLineReader(std::size_t requestedBlockSize, FileSystem& fileSystem)
    : files(&fileSystem), blockSize(usableBlockSize(requestedBlockSize)) {}

TextLineReader::~TextLineReader() {
  if (state == State::Reading && ownsFile) files->close(file);
}

void TextLineReader::bind(std::string_view fileName) {
  if (state == State::Reading) close();
  name.assign(fileName.data(), fileName.size());
  state = State::Closed;
}

std::uint32_t TextLineReader::openForReading() {
  if (state == State::NotBound) return failOpen(kIoNotBound);
  if (state == State::Reading) close();
  position = 0;
  count = 0;
  endReached = false;
  if (std::uint32_t code = openNamedFile(*files, name, FileAccess::Read, FileCreation::OpenExisting, file)) {
    return code;
  }
  ownsFile = true;
  return finishOpen();
}

std::uint32_t TextLineReader::openOnStandardInput() {
  if (state == State::Reading) close();
  position = 0;
  count = 0;
  endReached = false;
  std::uint32_t code;
  if ((code = files->standardInput(file)) != 0) {
    file = kNoSystemFile;
    return failOpen(code);
  }
  ownsFile = false;
  return finishOpen();
}

std::uint32_t TextLineReader::finishOpen() {
  held = false;
  heldCode = 0;
  // Only a disk file is read ahead: a read of a pipe or a console waits for its writer, and
  // the lines already there must not wait with it. Asking is no part of the reading, so an
  // answer that cannot be had just means no reading ahead.
  if (block.empty()) block.resize(gatheringSize(blockSize));
  window = blockSize;
  kind = FileKind::Unknown;
  if (files->kind(file, kind) != 0) kind = FileKind::Unknown;
  if (block.size() > blockSize && kind == FileKind::Disk) window = block.size();
  state = State::Reading;
  return 0;
}

std::uint64_t TextLineReader::openSize() const {
  std::uint64_t size = 0;
  if (state != State::Reading || files->size(file, size) != 0) return 0;
  return size;
}

// One read of a block to `at` in the window; a pipe whose writer has gone is simply at its end.
std::uint32_t TextLineReader::readBlockInto(std::size_t at, std::uint32_t& bytesRead) {
  const std::uint32_t code = files->read(file, block.data() + at, static_cast<std::uint32_t>(blockSize), bytesRead);
  if (code == 0) return 0;
  bytesRead = 0;
  return code == kErrorBrokenPipe ? 0 : code;
}

// A fetch that found no bytes: the end of the file is final, a failure ends only the request
// that met it.
bool TextLineReader::noBytesRead(std::uint32_t code) {
  if (code != 0) {
    storeIoResult(code);
  } else {
    endReached = true;
  }
  return false;
}

// Refills the used-up block. False at the end of the file, which is then final, and after
// a failed read, which is not: the next request reads again.
//
// On a disk file the reads of small blocks come back to back until the window is full, so that
// the line work runs on warm caches between bursts of reads rather than between every two; the
// system sees the same reads, one of blockSize bytes per block. A read that comes short ends the
// window, so that the next fetch asks again as reading block by block would; so does a block
// holding a byte 26. A read that gives no bytes after the first is held and counts where reading
// block by block would have met it: once the bytes before it are used up. The share mode keeps
// writers out of the file meanwhile, so reading ahead finds what reading later would.
bool TextLineReader::fetchBlock() {
  if (endReached) return false;
  position = 0;
  count = 0;
  if (held) {
    held = false;
    return noBytesRead(heldCode);
  }
  for (;;) {
    std::uint32_t bytesRead = 0;
    const std::uint32_t code = readBlockInto(count, bytesRead);
    if (bytesRead == 0) {
      if (count == 0) return noBytesRead(code);
      held = true;
      heldCode = code;
      return true;
    }
    const unsigned char* const justRead = block.data() + count;
    count += bytesRead;
    if (bytesRead < blockSize || count + blockSize > window) return true;
    // A byte 26 may end the text, and reading block by block would then read no further.
    if (std::memchr(justRead, kEndOfText, bytesRead) != nullptr) return true;
  }
}

bool TextLineReader::atEndOfBlock() {
  if (state != State::Reading) {
    storeIoResult(kIoReaderNotOpen);
    return true;
  }
  if (position == count && !fetchBlock()) return true;
  // A byte 26 ends the text only where a line would begin; it stays unread.
  return block[position] == kEndOfText;
}

void TextLineReader::readLine(std::string& line) {
  line.clear();
  if (state != State::Reading) {
    storeIoResult(kIoReaderNotOpen);
    return;
  }
  if (position == count && !fetchBlock()) return;
  if (block[position] == kEndOfText) return;
  collectRest(line);
}

std::string_view TextLineReader::nextLine(std::string& spill) {
  if (state != State::Reading || position == count || block[position] == kEndOfText) {
    readLine(spill);
    return spill;
  }
  // The usual line begins and ends in the block, ended by LF or by a CR LF pair of which both
  // bytes are there; it is given where it lies.
  const char* const bytes = reinterpret_cast<const char*>(block.data());
  const char* const start = bytes + position;
  const char* const end = bytes + count;
  const char* const stop = findEitherByte(start, end, kLineFeed, kCarriageReturn);
  std::size_t terminator = 0;
  if (stop != end && *stop == kLineFeed) {
    terminator = 1;
  } else if (stop != end && stop + 1 != end && stop[1] == kLineFeed) {
    terminator = 2;
  }
  const std::size_t length = static_cast<std::size_t>(stop - start);
  position += length + terminator;
  if (terminator != 0) return std::string_view(start, length);
  // The line goes on in the next block, or after a CR that the collector drops.
  spill.assign(start, length);
  collectRest(spill);
  return spill;
}

// Appends the rest of the line that begins before `position`. The line is everything up to the
// next LF, whatever the blocks it spans; the LF is the terminator and is consumed. A CR is never
// kept: one before LF belongs to the line end, and a lone one is dropped. The end of the file,
// or a failed read, ends the line too.
void TextLineReader::collectRest(std::string& line) {
  const char* const bytes = reinterpret_cast<const char*>(block.data());
  for (;;) {
    const char* const start = bytes + position;
    const char* const end = bytes + count;
    const char* const stop = findEitherByte(start, end, kLineFeed, kCarriageReturn);
    line.append(start, static_cast<std::size_t>(stop - start));
    if (stop == end) {
      position = count;
      if (!fetchBlock()) return;
      continue;
    }
    position = static_cast<std::size_t>(stop - bytes) + 1;
    if (*stop == kLineFeed) return;
  }
}

void TextLineReader::close() {
  if (state != State::Reading) {
    storeIoResult(kIoNotOpen);
    return;
  }
  state = State::Closed;
  SystemFile closing = file;
  file = kNoSystemFile;
  if (!ownsFile) return;
  if (std::uint32_t code = files->close(closing)) storeIoResult(code);
}

// ---- Writer ----

TextLineWriter::TextLineWriter(std::size_t requestedBlockSize, std::string_view lineEnding, FileSystem& fileSystem)
    : files(&fileSystem), lineEnd(lineEnding), blockSize(usableBlockSize(requestedBlockSize)), window(blockSize) {}

TextLineWriter::~TextLineWriter() {
  if (state != State::Writing) return;
  // A block that could not be written out keeps the file open; the handle goes all the same.
  closeForGood();
}

void TextLineWriter::bind(std::string_view fileName) {
  closeForGood();
  name.assign(fileName.data(), fileName.size());
  state = State::Closed;
}

// Drops the handle without writing anything more.
void TextLineWriter::releaseFile() {
  if (ownsFile) files->close(file);
  file = kNoSystemFile;
  state = State::Closed;
}

// Closes as `close` does; a block that cannot be written out is given up, so that the
// object is not open afterwards either way.
void TextLineWriter::closeForGood() {
  if (state != State::Writing) return;
  close();
  if (state == State::Writing) releaseFile();
}

std::uint32_t TextLineWriter::finishOpen() {
  if (block.empty()) block.resize(gatheringSize(blockSize));
  FileKind kind = FileKind::Unknown;
  std::uint32_t code = files->kind(file, kind);
  if (code == 0 && kind == FileKind::Unknown) code = kIoWriterNotOpen;
  if (code != 0) {
    state = State::Writing;
    releaseFile();
    return failOpen(code);
  }
  // A console or the null device shows each line at once; anything else takes full blocks.
  flushEveryLine = kind == FileKind::Character;
  // A disk file takes its blocks a window at a time, so that the line work runs on warm caches
  // between bursts of writes rather than between every two. A pipe gets each block as it
  // fills: its reader may be waiting for those lines.
  window = kind == FileKind::Disk ? block.size() : blockSize;
  state = State::Writing;
  return 0;
}

std::uint32_t TextLineWriter::openNamed(FileAccess access, FileCreation creation) {
  if (state == State::NotBound) return failOpen(kIoNotBound);
  closeForGood();
  position = 0;
  if (std::uint32_t code = openNamedFile(*files, name, access, creation, file)) return code;
  ownsFile = true;
  return 0;
}

std::uint32_t TextLineWriter::openForRewriting() {
  if (std::uint32_t code = openNamed(FileAccess::Write, FileCreation::CreateAlways)) return code;
  return finishOpen();
}

// So that new lines follow the text: a byte 26 in the last 128 bytes marks the end of the
// text, and the file is cut at the first one; the position is then at the end.
std::uint32_t TextLineWriter::prepareForAppending() {
  // A pipe or a device holds no text to follow (nor one to seek in): the lines just go out.
  FileKind kind = FileKind::Unknown;
  if (files->kind(file, kind) == 0 && (kind == FileKind::Pipe || kind == FileKind::Character)) return 0;
  std::uint64_t size = 0;
  if (std::uint32_t code = files->size(file, size)) return code;
  std::size_t tailSize = static_cast<std::size_t>(std::min<std::uint64_t>(size, kAppendWindow));
  if (std::uint32_t code = files->seek(file, static_cast<std::int64_t>(size - tailSize), SeekOrigin::Begin))
    return code;
  unsigned char tail[kAppendWindow];
  std::uint32_t bytesRead = 0;
  if (std::uint32_t code = files->read(file, tail, static_cast<std::uint32_t>(tailSize), bytesRead)) return code;
  const void* endOfText = std::memchr(tail, kEndOfText, bytesRead);
  if (endOfText == nullptr) return 0;
  std::size_t offset = static_cast<std::size_t>(static_cast<const unsigned char*>(endOfText) - tail);
  if (std::uint32_t code = files->seek(file, -static_cast<std::int64_t>(tailSize - offset), SeekOrigin::End))
    return code;
  return files->truncateHere(file);
}

std::uint32_t TextLineWriter::openForAppending() {
  if (std::uint32_t code = openNamed(FileAccess::ReadWrite, FileCreation::OpenExisting)) return code;
  if (std::uint32_t code = prepareForAppending()) {
    state = State::Writing;
    releaseFile();
    return failOpen(code);
  }
  return finishOpen();
}

std::uint32_t TextLineWriter::openOnStandardOutput() {
  SystemFile output = kNoSystemFile;
  if (std::uint32_t code = files->standardOutput(output)) {
    closeForGood();
    file = kNoSystemFile;
    state = State::Closed;
    return failOpen(code);
  }
  return openOnFile(output);
}

std::uint32_t TextLineWriter::openOnFile(SystemFile given) {
  closeForGood();
  position = 0;
  ownsFile = false;
  file = given;
  return finishOpen();
}

// Writes out what the window holds, one write per block and the rest in a last, shorter one.
// A failed write stores its code, and its bytes are lost with those behind it in the window.
bool TextLineWriter::writeOutBlock() {
  std::uint32_t code = 0;
  for (std::size_t done = 0; done < position && code == 0; done += blockSize) {
    code = files->write(file, block.data() + done, static_cast<std::uint32_t>(std::min(blockSize, position - done)));
  }
  position = 0;
  if (code != 0) {
    storeIoResult(code);
    return false;
  }
  return true;
}

// Fills the window, writing it out each time it is full. A failed write gives up the rest
// of these bytes as well, and gives false.
bool TextLineWriter::put(std::string_view bytes) {
  const char* next = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    std::size_t room = window - position;
    std::size_t part = std::min(room, left);
    std::memcpy(block.data() + position, next, part);
    position += part;
    next += part;
    left -= part;
    if (position == window && !writeOutBlock()) return false;
  }
  return true;
}

void TextLineWriter::writeLineThroughBlock(std::string_view head, std::string_view middle, std::string_view tail) {
  if (state != State::Writing) {
    // The text, then the line end, each report the writer not open; the close-style code
    // is what remains.
    storeIoResult(kIoWriterNotOpen);
    storeIoResult(kIoWriterNotOpen);
    storeIoResult(kIoNotOpen);
    return;
  }
  // A failed write loses the rest of the text, whichever of its parts it fell in.
  if (put(head) && put(middle)) put(tail);
  put(lineEnd);
  if (flushEveryLine && position > 0) writeOutBlock();
}

void TextLineWriter::close() {
  if (state != State::Writing) {
    storeIoResult(kIoNotOpen);
    return;
  }
  // The file stays open when its last block cannot be written, so that a caller could try
  // again; that block is lost either way.
  if (position > 0 && !writeOutBlock()) return;
  state = State::Closed;
  SystemFile closing = file;
  file = kNoSystemFile;
  if (ownsFile) {
    if (std::uint32_t code = files->close(closing)) storeIoResult(code);
  }
}

// ---- Bytes as they are ----

std::uint32_t ByteFileReader::openForReading() {
  close();
  if (std::uint32_t code = openNamedFile(*files, name, FileAccess::Read, FileCreation::OpenExisting, file)) {
    return code;
  }
  ownsFile = true;
  return finishOpen();
}

std::uint32_t ByteFileReader::openOnStandardInput() {
  close();
  std::uint32_t code;
  if ((code = files->standardInput(file)) != 0) {
    file = kNoSystemFile;
    return failOpen(code);
  }
  ownsFile = false;
  return finishOpen();
}

// Asking the kind is no part of the reading: an answer that cannot be had means a stream.
std::uint32_t ByteFileReader::finishOpen() {
  kind = FileKind::Unknown;
  if (files->kind(file, kind) != 0) kind = FileKind::Unknown;
  return 0;
}

std::uint64_t ByteFileReader::openSize() const {
  std::uint64_t size = 0;
  if (file == kNoSystemFile || files->size(file, size) != 0) return 0;
  return size;
}

std::uint32_t ByteFileReader::readAt(std::uint64_t offset, char* into, std::size_t size, std::size_t& got) const {
  std::uint32_t bytesRead = 0;
  const std::uint32_t code =
      files->readAt(file, offset, into, static_cast<std::uint32_t>(usableBlockSize(size)), bytesRead);
  got = bytesRead;
  return code;
}

std::size_t ByteFileReader::read(char* into, std::size_t size) {
  if (file == kNoSystemFile) {
    storeIoResult(kIoReaderNotOpen);
    return 0;
  }
  std::uint32_t bytesRead = 0;
  const std::uint32_t code = files->read(file, into, static_cast<std::uint32_t>(usableBlockSize(size)), bytesRead);
  // A pipe whose writer has gone is at its end.
  if (code != 0 && code != kErrorBrokenPipe) storeIoResult(code);
  return code != 0 ? 0 : bytesRead;
}

void ByteFileReader::close() {
  if (file == kNoSystemFile) return;
  const SystemFile closing = file;
  file = kNoSystemFile;
  if (ownsFile) files->close(closing);
}

std::uint32_t ByteFileWriter::open(FileAccess access, FileCreation creation) {
  close();
  takeIoResult();
  if (std::uint32_t code = openNamedFile(*files, name, access, creation, file)) return code;
  ownsFile = true;
  positional = isDisk(file);
  sharing = Sharing::Unknown;
  return 0;
}

// Asking is no part of the writing: an answer that cannot be had means plain writes only.
bool ByteFileWriter::isDisk(SystemFile given) const {
  FileKind kind = FileKind::Unknown;
  return files->kind(given, kind) == 0 && kind == FileKind::Disk;
}

std::uint64_t ByteFileWriter::position() const {
  std::uint64_t here = 0;
  if (file == kNoSystemFile || files->position(file, here) != 0) return 0;
  return here;
}

std::uint32_t ByteFileWriter::writeAt(std::uint64_t offset, const char* data, std::size_t size) const {
  constexpr std::size_t kMostAtOnce = std::size_t{1} << 30;
  while (size > 0) {
    const std::size_t part = std::min(size, kMostAtOnce);
    if (std::uint32_t code = files->writeAt(file, offset, data, static_cast<std::uint32_t>(part))) return code;
    data += part;
    size -= part;
    offset += part;
  }
  return 0;
}

bool ByteFileWriter::seekTo(std::uint64_t offset) {
  if (std::uint32_t code = files->seek(file, static_cast<std::int64_t>(offset), SeekOrigin::Begin)) {
    storeIoResult(code);
    return false;
  }
  return true;
}

std::uint32_t ByteFileWriter::openForRewriting() { return open(FileAccess::Write, FileCreation::CreateAlways); }

std::uint32_t ByteFileWriter::openForAppending() {
  // Opening an existing file must not truncate it, and CreateAlways would; a missing one is made.
  FileCreation creation = files->isPlain(name) ? FileCreation::OpenExisting : FileCreation::CreateAlways;
  if (std::uint32_t code = open(FileAccess::Write, creation)) return code;
  // A pipe or a device has no end to seek to: what is written simply follows, as `>>` does.
  FileKind kind = FileKind::Unknown;
  std::uint32_t code = files->kind(file, kind);
  if (code == 0 && kind == FileKind::Disk) code = files->seek(file, 0, SeekOrigin::End);
  if (code != 0) {
    close();
    return failOpen(code);
  }
  return 0;
}

std::uint32_t ByteFileWriter::openOnStandardOutput() {
  close();
  std::uint32_t code;
  if ((code = files->standardOutput(file)) != 0) {
    file = kNoSystemFile;
    return failOpen(code);
  }
  ownsFile = false;
  // Standard output redirected to a file takes positions unless it was opened for appending.
  positional = isDisk(file) && !files->appends(file);
  sharing = Sharing::Unknown;
  return 0;
}

std::uint32_t ByteFileWriter::openOnFile(SystemFile given) {
  close();
  file = given;
  ownsFile = false;
  positional = isDisk(given);
  sharing = Sharing::Unknown;
  return 0;
}

bool ByteFileWriter::write(const char* data, std::size_t size) {
  if (file == kNoSystemFile) {
    storeIoResult(kIoWriterNotOpen);
    return false;
  }
  // One system call moves at most a 32-bit count of bytes.
  constexpr std::size_t kMostAtOnce = std::size_t{1} << 30;
  while (size > 0) {
    const std::size_t part = std::min(size, kMostAtOnce);
    if (std::uint32_t code = files->write(file, data, static_cast<std::uint32_t>(part))) {
      storeIoResult(code);
      return false;
    }
    data += part;
    size -= part;
  }
  return true;
}

bool ByteFileWriter::sharesBlocks() {
  if (sharing == Sharing::Unknown) {
    sharing = file != kNoSystemFile && files->sharesBlocks(file) ? Sharing::Yes : Sharing::No;
  }
  return sharing == Sharing::Yes;
}

bool ByteFileWriter::copyFrom(SystemFile from, std::uint64_t offset, const char* data, std::size_t size) {
  sharesBlocks();
  std::uint64_t at = 0;
  // Blocks are shared only where both files' offsets agree within a block: up to the input's
  // next block edge the bytes are written, then whole blocks copied, the tail written.
  if (sharing == Sharing::No || file == kNoSystemFile || files->position(file, at) != 0 ||
      (offset - at) % kSharedBlock != 0) {
    return write(data, size);
  }
  const std::size_t head = static_cast<std::size_t>((kSharedBlock - offset % kSharedBlock) % kSharedBlock);
  if (head >= size) return write(data, size);
  if (!write(data, head)) return false;
  data += head;
  offset += head;
  size -= head;
  std::size_t blocks = size - size % kSharedBlock;
  constexpr std::size_t kMostAtOnce = std::size_t{1} << 30;
  while (blocks > 0) {
    std::uint32_t copied = 0;
    const std::uint32_t code =
        files->copyRange(from, offset, file, static_cast<std::uint32_t>(std::min(blocks, kMostAtOnce)), copied);
    if (code == kErrorNotSupported) {
      sharing = Sharing::No;
      break;
    }
    if (code != 0) {
      storeIoResult(code);
      return false;
    }
    // The file is shorter now than when it was read: the rest goes out as it was read.
    if (copied == 0) break;
    data += copied;
    offset += copied;
    size -= copied;
    blocks -= std::min<std::size_t>(blocks, copied);
  }
  return write(data, size);
}

void ByteFileWriter::close() {
  if (file == kNoSystemFile) return;
  const SystemFile closing = file;
  file = kNoSystemFile;
  if (!ownsFile) return;
  if (std::uint32_t code = files->close(closing)) storeIoResult(code);
}

}  // namespace tarnwick
