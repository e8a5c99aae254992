// The keep layout on several threads: segments cut at line ends, written in their order.
#include "rewrite/keep_threaded.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "match/byte_search.h"

namespace tarnwick {

namespace {

constexpr char kLineFeed = '\n';
// Measured on Linux and ext4: two writers keep the file busy, more only spin on its lock; and
// past four threads in all, the page cache's own locks make a run slower, not faster.
constexpr unsigned kWritersAtOnce = 2;
constexpr unsigned kMostUsefulThreads = 4;
constexpr std::size_t kFirstLineLook = 4096;

struct Shared {
  Shared(const KeepRule& keepRule, std::string_view fixedText, const ByteFileReader& reader, std::uint64_t inputSize,
         ByteFileWriter* writer, const ChunkSettings& chunkSettings, std::uint64_t segmentCount)
      : rule(keepRule),
        replacement(fixedText),
        input(reader),
        size(inputSize),
        output(writer),
        settings(chunkSettings),
        segments(segmentCount),
        positional(chunkSettings.positionalWrites && writer != nullptr && writer->takesPositions()),
        nextOffset(positional ? writer->position() : 0) {}

  const KeepRule& rule;
  std::string_view replacement;
  const ByteFileReader& input;
  const std::uint64_t size;
  ByteFileWriter* const output;
  const ChunkSettings& settings;
  const std::uint64_t segments;
  // A disk file takes each segment's output at its place as soon as the segments before it know
  // their sizes, so the writes of many threads overlap; anything else takes them in order.
  const bool positional;

  std::mutex lock;
  unsigned writers = 0;
  std::uint64_t nextOffset;  // where the output of segment `turn` begins, when positional
  std::condition_variable changed;
  // Apart from `changed`, so that a write's end wakes one writer rather than every thread.
  std::condition_variable writerFreed;
  std::uint64_t turn = 0;  // the segment whose output is written next
  unsigned running = 0;
  ChunkResult result;
  std::atomic<std::uint64_t> nextSegment{0};
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> bytesDone{0};

  void fail(ChunkFailure failure, std::uint32_t code) {
    std::lock_guard<std::mutex> guard(lock);
    if (result.failure == ChunkFailure::None) {
      result.failure = failure;
      result.code = code;
    }
    stop = true;
    changed.notify_all();
  }

  // False when the run is stopping instead.
  bool waitForTurn(std::uint64_t segment) {
    std::unique_lock<std::mutex> guard(lock);
    changed.wait(guard, [&] { return turn == segment || stop; });
    return turn == segment && !stop;
  }

  // Gives the turn on; the output up to `end` is then placed.
  void passTurn(std::uint64_t segment, std::uint64_t end) {
    std::lock_guard<std::mutex> guard(lock);
    turn = segment + 1;
    nextOffset = end;
    changed.notify_all();
  }

  std::uint64_t offsetNow() {
    std::lock_guard<std::mutex> guard(lock);
    return nextOffset;
  }

  bool put(std::uint64_t offset, const char* data, std::size_t length) {
    if (output == nullptr) return true;
    if (positional) {
      // A few writes at a time: the kernel writes a file from one thread at a time, and threads
      // queued here sleep where threads queued in the kernel spin.
      {
        std::unique_lock<std::mutex> guard(lock);
        writerFreed.wait(guard, [&] { return writers < kWritersAtOnce; });
        ++writers;
      }
      const std::uint32_t code = output->writeAt(offset, data, length);
      {
        std::lock_guard<std::mutex> guard(lock);
        --writers;
        writerFreed.notify_one();
      }
      if (code != 0) {
        fail(ChunkFailure::Write, code);
        return false;
      }
      return true;
    }
    if (output->write(data, length)) return true;
    fail(ChunkFailure::Write, takeIoResult());
    return false;
  }
};

// Made on the calling thread with all its buffers: memory a worker thread allocates comes from a
// mapping of the thread's own, which a read fills at half the speed of heap memory (measured).
struct Worker {
  explicit Worker(Shared& state) : shared(state), buffer(state.settings.blockSize) {
    sink.reserve(state.settings.outputLimit);
    sink.writeOut = writeOut;
    sink.context = this;
  }

  Shared& shared;
  std::vector<char> buffer;
  ByteSink sink;
  std::uint64_t segment = 0;
  // A segment whose output outgrows its buffer waits for its turn and keeps it to the end,
  // writing as it goes; offset is then where its next bytes go.
  bool holdsTurn = false;
  std::uint64_t offset = 0;
  std::uint64_t lineFeeds = 0;

  static bool writeOut(void* context, const char* data, std::size_t size) {
    Worker& worker = *static_cast<Worker*>(context);
    Shared& shared = worker.shared;
    if (!worker.holdsTurn) {
      if (!shared.waitForTurn(worker.segment)) return false;
      worker.holdsTurn = true;
      worker.offset = shared.offsetNow();
    }
    if (!shared.put(worker.offset, data, size)) return false;
    worker.offset += size;
    return true;
  }

  // The segment's output, all in the sink's buffer unless the segment holds the turn already.
  bool finishSegment() {
    if (!holdsTurn && !shared.positional) {
      if (!shared.waitForTurn(segment)) return false;
      holdsTurn = true;
    }
    if (holdsTurn) {
      if (!sink.flush()) return false;
      shared.passTurn(segment, offset);
      return true;
    }
    if (!shared.waitForTurn(segment)) return false;
    const std::uint64_t at = shared.offsetNow();
    shared.passTurn(segment, at + sink.used);
    const bool written = shared.put(at, sink.buffer.get(), sink.used);
    sink.used = 0;
    return written;
  }

  // Where segment k begins: just after the first LF at or after k * segmentSize - 1; the end of
  // the input when there is none. A start past `limit` makes the segment empty, so the search
  // stops there: a long line is looked through once, by the segment it begins in.
  bool segmentStart(std::uint64_t k, std::uint64_t limit, std::uint64_t& start) {
    if (k == 0) {
      start = 0;
      return true;
    }
    std::uint64_t at = k * shared.settings.segmentSize - 1;
    // A line is short more often than not: a page finds its end without reading a whole block
    // that the segment then reads again.
    std::size_t want = std::min<std::size_t>(shared.settings.blockSize, kFirstLineLook);
    for (;;) {
      if (at >= shared.size || at > limit) {
        start = shared.size;
        return true;
      }
      std::size_t got = 0;
      if (std::uint32_t code = shared.input.readAt(at, buffer.data(), want, got)) {
        shared.fail(ChunkFailure::Read, code);
        return false;
      }
      if (got == 0) {
        start = shared.size;
        return true;
      }
      const char* const lf = findByte(buffer.data(), buffer.data() + got, kLineFeed);
      if (lf != buffer.data() + got) {
        start = at + static_cast<std::uint64_t>(lf - buffer.data()) + 1;
        return true;
      }
      at += got;
      want = shared.settings.blockSize;
    }
  }

  bool rewriteSegment(std::uint64_t start, std::uint64_t limit, ReplacementSupply& supply, KeepCounts& counts) {
    const std::size_t blockSize = shared.settings.blockSize;
    KeepState state;
    std::size_t held = 0;
    std::uint64_t at = start;
    for (;;) {
      if (shared.stop) return false;
      if (buffer.size() - held < blockSize) buffer.resize(held + blockSize);
      std::size_t got = 0;
      if (at < shared.size) {
        const std::uint64_t left = shared.size - at;
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(blockSize, left));
        if (std::uint32_t code = shared.input.readAt(at, buffer.data() + held, want, got)) {
          shared.fail(ChunkFailure::Read, code);
          return false;
        }
      }
      bool atEnd = got == 0;
      if (at + got > limit) {
        // The segment ends with the first LF at or after its limit.
        const std::size_t from = static_cast<std::size_t>(std::max(limit, at) - at);
        const char* const bytes = buffer.data() + held;
        const char* const lf = findByte(bytes + from, bytes + got, kLineFeed);
        if (lf != bytes + got) {
          got = static_cast<std::size_t>(lf - bytes) + 1;
          atEnd = true;
        }
      }
      if (shared.settings.countLines) {
        lineFeeds +=
            static_cast<std::uint64_t>(std::count(buffer.data() + held, buffer.data() + held + got, kLineFeed));
      }
      held += got;
      at += got;
      shared.bytesDone += got;
      const KeepResult result = rewriteKeep(shared.rule, state, buffer.data(), held, atEnd, sink, supply, counts);
      if (result.end != KeepEnd::More) return false;
      held -= result.consumed;
      if (held != 0 && result.consumed != 0) std::memmove(buffer.data(), buffer.data() + result.consumed, held);
      if (atEnd) return true;
    }
  }

  void run() {
    ReplacementSupply supply;
    supply.fixed = shared.replacement;
    KeepCounts counts;
    const std::uint64_t segmentSize = shared.settings.segmentSize;
    for (;;) {
      segment = shared.nextSegment++;
      if (segment >= shared.segments || shared.stop) break;
      holdsTurn = false;
      // A line that runs past the next boundary leaves this segment empty; the one it began in
      // takes it whole.
      const std::uint64_t limit = (segment + 1) * segmentSize - 1;
      std::uint64_t start = 0;
      if (!segmentStart(segment, limit, start)) break;
      const bool empty = start >= shared.size || (segment != 0 && start - 1 >= limit);
      if (!empty && !rewriteSegment(start, limit, supply, counts)) break;
      if (!finishSegment()) break;
    }
    std::lock_guard<std::mutex> guard(shared.lock);
    shared.result.counts.matches += counts.matches;
    shared.result.counts.linesMatched += counts.linesMatched;
    shared.result.lines += lineFeeds;
    --shared.running;
    shared.changed.notify_all();
  }
};

// Fills `into` from `offset` as far as the input goes; false when a read fails.
bool readFully(const ByteFileReader& input, std::uint64_t offset, std::vector<char>& into, std::size_t& got) {
  got = 0;
  while (got < into.size()) {
    std::size_t more = 0;
    if (input.readAt(offset + got, into.data() + got, into.size() - got, more) != 0) return false;
    if (more == 0) break;
    got += more;
  }
  return true;
}

}  // namespace

unsigned threadsFor(const KeepRule& rule, std::string_view replacement, const ByteFileReader& input,
                    std::uint64_t inputSize, unsigned wanted, const ThreadsProbe& probe) {
  const unsigned sparse = std::min(wanted, kWritersAtOnce);
  if (wanted <= sparse) return wanted;
  std::vector<char> sample(std::max<std::size_t>(probe.sampleSize, 1));
  ByteSink nowhere;
  nowhere.reserve(4096);
  nowhere.writeOut = [](void*, const char*, std::size_t) { return true; };
  ReplacementSupply supply;
  supply.fixed = replacement;
  KeepCounts counts;
  std::uint64_t looked = 0;
  // Where the samples so far end, at a line start: a small input is looked at once, not again.
  std::uint64_t sampledTo = 0;
  const unsigned samples = std::max(probe.samples, 1u);
  for (unsigned i = 0; i < samples; ++i) {
    const std::uint64_t at = std::max(inputSize / samples * i, sampledTo);
    if (at >= inputSize) break;
    std::size_t got = 0;
    if (!readFully(input, at, sample, got)) return sparse;
    const char* begin = sample.data();
    const char* end = begin + got;
    // Each sample is rewritten as a segment of the threads would be: from a line start to the
    // end of a line.
    if (at != sampledTo) {
      const char* const lf = findByte(begin, end, kLineFeed);
      begin = lf == end ? end : lf + 1;
    }
    if (at + got < inputSize) {
      const char* const lastLf = findLastByte(begin, end, kLineFeed);
      end = lastLf == nullptr ? begin : lastLf + 1;
    }
    if (begin == end) continue;
    KeepState state;
    rewriteKeep(rule, state, begin, static_cast<std::size_t>(end - begin), true, nowhere, supply, counts);
    looked += static_cast<std::uint64_t>(end - begin);
    sampledTo = at + static_cast<std::uint64_t>(end - sample.data());
  }
  return looked != 0 && counts.matches * probe.bytesPerMatch >= looked ? wanted : sparse;
}

ChunkResult rewriteInChunks(const KeepRule& rule, std::string_view replacement, const ByteFileReader& input,
                            std::uint64_t inputSize, ByteFileWriter* output, const ChunkSettings& settings,
                            const std::function<bool()>& stopRequested,
                            const std::function<void(std::uint64_t bytesDone)>& progress) {
  const std::uint64_t segments = inputSize == 0 ? 0 : (inputSize + settings.segmentSize - 1) / settings.segmentSize;
  Shared shared(rule, replacement, input, inputSize, output, settings, segments);
  const std::uint64_t wanted = std::min<std::uint64_t>(settings.threads, kMostUsefulThreads);
  const unsigned threads = static_cast<unsigned>(std::max<std::uint64_t>(1, std::min(wanted, segments)));
  std::vector<std::unique_ptr<Worker>> work;
  for (unsigned i = 0; i < threads; ++i) work.push_back(std::make_unique<Worker>(shared));
  std::vector<std::thread> workers;
  if (stopRequested && stopRequested()) shared.fail(ChunkFailure::Stopped, 0);
  {
    std::lock_guard<std::mutex> guard(shared.lock);
    shared.running = threads;
  }
  for (unsigned i = 0; i < threads; ++i) workers.emplace_back([worker = work[i].get()] { worker->run(); });
  {
    std::unique_lock<std::mutex> guard(shared.lock);
    while (shared.running != 0) {
      shared.changed.wait_for(guard, std::chrono::milliseconds(100));
      guard.unlock();
      if (stopRequested && stopRequested()) shared.fail(ChunkFailure::Stopped, 0);
      if (progress) progress(shared.bytesDone);
      guard.lock();
    }
  }
  for (std::thread& worker : workers) worker.join();
  ChunkResult result = shared.result;
  // Later plain writes, and the file's end, follow the last segment.
  if (shared.positional && result.failure == ChunkFailure::None && !output->seekTo(shared.nextOffset)) {
    result.failure = ChunkFailure::Write;
    result.code = takeIoResult();
  }
  if (settings.countLines && inputSize != 0) {
    char last = kLineFeed;
    std::size_t got = 0;
    if (input.readAt(inputSize - 1, &last, 1, got) == 0 && got == 1 && last != kLineFeed) ++result.lines;
  }
  return result;
}

}  // namespace tarnwick
