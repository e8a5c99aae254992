// The keep layout's block loop, shared by the keep stream's runs over bytes and over UTF-16
// units. Private to engine/job; on the run's thread.
#pragma once

#include <cstring>
#include <new>
#include <vector>

#include "job/replace_run.h"

namespace tarnwick {

// The one block loop of the keep layout: read a block after what is held, let step decide what it
// can of the held bytes, keep the rest at the front for the next block, report progress. step(data,
// held, got, atEnd, consumed) sees the held bytes with the got new ones at their end; it returns
// false having settled the outcome itself. The sink is not flushed at the end, so that the caller
// may settle its counts first. heldIsLine: what is held is one line, named when memory runs out.
// mostHeld: when not 0, step never holds more than this and a block.
template <class Step>
ReplaceRun::BlocksEnd ReplaceRun::keepBlocks(ByteSink& sink, std::size_t blockSize, bool heldIsLine, Step&& step,
                                             std::size_t mostHeld) {
  // Room for what a block may leave behind, so that the usual few bytes move no buffer.
  std::vector<char> buffer;
  // A bound on what is held is reserved whole: pages untouched cost nothing, and no copy is made
  // while the bytes held grow up to it.
  buffer.reserve(mostHeld != 0 ? mostHeld + 2 * blockSize : blockSize + 4096);
  buffer.resize(blockSize);
  std::size_t held = 0;
  std::uint64_t bytesDone = 0;
  for (;;) {
    if (host.stopRequested && host.stopRequested()) {
      sink.flush();
      return BlocksEnd::Stopped;
    }
    if (buffer.size() - held < blockSize) {
      try {
        buffer.resize(held + blockSize);
      } catch (const std::bad_alloc&) {
        if (heldIsLine) {
          collecting = JobFile::Input;
          collected = held;
        }
        throw;
      }
    }
    const std::size_t got = readInput(buffer.data() + held, blockSize);
    if (!ioSucceeded(JobFile::Input)) return BlocksEnd::Failed;
    const bool atEnd = got == 0;
    held += got;
    bytesDone += got;
    std::size_t consumed = 0;
    if (sink.copyOut != nullptr) sink.showSource(buffer.data(), held, inputStart + bytesDone - held);
    const bool stepped = step(buffer.data(), held, got, atEnd, consumed);
    sink.endSource();
    if (!stepped) return BlocksEnd::Failed;
    if (sink.failed) {
      ioSucceeded(JobFile::Output);
      return BlocksEnd::Failed;
    }
    held -= consumed;
    if (held != 0 && consumed != 0) std::memmove(buffer.data(), buffer.data() + consumed, held);
    // A stream that gave less than a block has caught up with its writer (`tail -f`, typing):
    // what is decided goes out now rather than when the block is full.
    if (streaming && got != 0 && got < blockSize && !sink.flush()) {
      ioSucceeded(JobFile::Output);
      return BlocksEnd::Failed;
    }
    reportProgress(wideStream ? wideBytesRead : bytesDone);
    if (atEnd) return BlocksEnd::Done;
  }
}

// How a run of whole lines ends once its blocks are done: the sink's rest written.
inline bool ReplaceRun::endLines(BlocksEnd how, ByteSink& sink) {
  switch (how) {
    case BlocksEnd::Failed: return false;
    case BlocksEnd::Stopped: return end(JobEnd::Stopped);
    case BlocksEnd::Done: break;
  }
  return sink.flush() || ioSucceeded(JobFile::Output);
}

}  // namespace tarnwick
