// The preview's sink: new bytes compared with the old as the job writes them.
#include "output/preview_sink.h"

#include <algorithm>
#include <cstring>

namespace tarnwick {

namespace {

// Takes the job's writes to kOutput and holds them against the old bytes, passing calls for other
// handles to target. compareWith must open the old bytes before the job writes; write then feeds
// either compare, by blocks, or pairLines when there is a DiffStream, and both read the old
// through readOld and share block. finish settles what is left over and closes the old file, after
// which bothTexts can open it again through the stored opener.
constexpr std::size_t kOldBlock = 65536;

}  // namespace

PreviewSink::PreviewSink(FileSystem& wrapped, bool keep, DiffStream* stream)
    : FileSystemWrapper(wrapped), keepChanges(keep), lines(stream) {}

PreviewSink::~PreviewSink() {
  if (old != kNoSystemFile) target.close(old);
}

std::uint32_t PreviewSink::compareWith(const OldBytesOpener& opener) {
  openOld = opener;
  return openOld(old);
}

std::uint32_t PreviewSink::compareWith(const std::string& name) {
  // name is captured by value because the opener is kept and called again in bothTexts, after the
  // caller's string may be gone.
  return compareWith([this, name](SystemFile& opened) {
    return target.open(name, FileAccess::Read, FileCreation::OpenExisting, opened);
  });
}

// As many bytes as asked, fewer only at the end of the old file or after a failed read.
std::size_t PreviewSink::readOld(char* into, std::size_t size) {
  std::size_t filled = 0;
  while (filled < size && old != kNoSystemFile && readFailure == 0) {
    std::uint32_t got = 0;
    const auto want = static_cast<std::uint32_t>(std::min<std::size_t>(size - filled, kOldBlock));
    if (std::uint32_t code = target.read(old, into + filled, want, got)) {
      readFailure = code;
      break;
    }
    if (got == 0) break;
    filled += got;
  }
  return filled;
}

void PreviewSink::compare(const char* data, std::size_t size) {
  if (block.size() < kOldBlock) block.resize(kOldBlock);
  while (size > 0 && !differs) {
    const std::size_t part = std::min(size, kOldBlock);
    const std::size_t got = readOld(block.data(), part);
    const char* const newAt = std::mismatch(data, data + std::min(part, got), block.data()).first;
    const auto same = static_cast<std::size_t>(newAt - data);
    samePrefix += same;
    data += same;
    size -= same;
    // An old file that ends early counts as a difference: with part 10 and only 4 equal bytes
    // left, same is 4. A failed read lands here too, and finish sorts it out by readFailure.
    if (same < part) {
      differs = true;
      break;
    }
  }
  // Once differs is set the loop above is skipped, so each later write is appended whole.
  if (differs && keepChanges) changedTail.append(data, size);
}

// The old file's next line, with its LF; false at its end.
bool PreviewSink::readOldLine() {
  oldLine.clear();
  if (block.size() < kOldBlock) block.resize(kOldBlock);
  for (;;) {
    if (oldUsed == oldHeld) {
      oldUsed = 0;
      oldHeld = readOld(block.data(), kOldBlock);
      // A line may span several blocks, so oldLine can already hold its beginning; at the end of
      // the file that is a last line without LF.
      if (oldHeld == 0) return !oldLine.empty();
    }
    const char* const from = block.data() + oldUsed;
    const char* const lf = static_cast<const char*>(std::memchr(from, '\n', oldHeld - oldUsed));
    const std::size_t taken = lf == nullptr ? oldHeld - oldUsed : static_cast<std::size_t>(lf - from) + 1;
    oldLine.append(from, taken);
    oldUsed += taken;
    if (lf != nullptr) return true;
  }
}

void PreviewSink::pairLine() {
  if (!readOldLine()) {
    unpaired = true;
    return;
  }
  // Both strings keep their LF, so a final LF present in only one text is a difference.
  if (oldLine != newLine) differs = true;
  lines->line(oldLine, newLine);
  newLine.clear();
}

void PreviewSink::pairLines(const char* data, std::size_t size) {
  while (size > 0 && !unpaired) {
    const char* const lf = static_cast<const char*>(std::memchr(data, '\n', size));
    const std::size_t taken = lf == nullptr ? size : static_cast<std::size_t>(lf - data) + 1;
    newLine.append(data, taken);
    data += taken;
    size -= taken;
    if (lf != nullptr) pairLine();
  }
}

std::uint32_t PreviewSink::write(SystemFile file, const void* data, std::uint32_t size) {
  if (file != kOutput) return target.write(file, data, size);
  if (lines != nullptr) {
    pairLines(static_cast<const char*>(data), size);
  } else {
    compare(static_cast<const char*>(data), size);
  }
  // A failed read of the old bytes does not stop the job; it shows only in finish and readFailure.
  return 0;
}

// A pipe to the job: written in order, no positions, no size, nothing to seek.
std::uint32_t PreviewSink::kind(SystemFile file, FileKind& kind) {
  if (file != kOutput) return target.kind(file, kind);
  kind = FileKind::Pipe;
  return 0;
}

std::uint32_t PreviewSink::close(SystemFile file) { return file == kOutput ? 0 : target.close(file); }

std::uint32_t PreviewSink::flush(SystemFile file) { return file == kOutput ? 0 : target.flush(file); }

bool PreviewSink::finish() {
  if (lines != nullptr) {
    // A last line without its LF, then nothing may be left of the old.
    if (!newLine.empty() && !unpaired) pairLine();
    if (!unpaired && readOldLine()) unpaired = true;
    if (unpaired) differs = true;
  } else if (!differs) {
    // New bytes that stop short of the old differ too.
    char one = 0;
    if (readOld(&one, 1) != 0) differs = true;
  }
  if (old != kNoSystemFile) target.close(old);
  old = kNoSystemFile;
  return differs && readFailure == 0;
}

bool PreviewSink::bothTexts(std::string& before, std::string& after) {
  before.clear();
  after.clear();
  SystemFile again = kNoSystemFile;
  if (openOld(again) != 0) return false;
  // readOld reads from old, so the new handle goes there. finish must have run, or the handle
  // still open in old would be lost when again goes out of scope.
  std::swap(old, again);
  std::string bytes(kOldBlock, '\0');
  for (std::size_t got = 0; (got = readOld(&bytes[0], kOldBlock)) > 0;) before.append(bytes, 0, got);
  target.close(old);
  old = kNoSystemFile;
  if (readFailure != 0 || before.size() < samePrefix) return false;
  after.reserve(samePrefix + changedTail.size());
  // Old "abcd" and new "abXd" left samePrefix 2 and changedTail "Xd", which make "abXd" again.
  // This needs keepChanges and no DiffStream, since otherwise the tail was not kept.
  after.assign(before, 0, static_cast<std::size_t>(samePrefix));
  after += changedTail;
  return true;
}

}  // namespace tarnwick
