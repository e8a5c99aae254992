// Several threads on one large disk file in the keep layout. The input is cut into segments at
// line ends; each thread rewrites whole segments on its own and writes its output only when the
// segments before it are written, so that the output is the one a single thread gives. Called on
// the job's thread, which starts the workers, reports progress and stop requests, and waits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "rewrite/keep_rewriter.h"
#include "io/line_files.h"

namespace tarnwick {

struct ChunkSettings {
  unsigned threads = 1;
  // Segments begin after the first LF at or after each multiple of this, less one byte.
  std::size_t segmentSize = 512 * 1024;
  std::size_t blockSize = 128 * 1024;
  // Output a segment gathers before it waits for its turn to be written.
  std::size_t outputLimit = 640 * 1024;
  bool countLines = false;
  // Off: the output takes its segments in order even where it could take them at their places.
  bool positionalWrites = true;
};

enum class ChunkFailure { None, Read, Write, Stopped };

struct ChunkResult {
  ChunkFailure failure = ChunkFailure::None;
  std::uint32_t code = 0;
  KeepCounts counts;
  std::uint64_t lines = 0;  // when countLines: every line, the last one without its end included
};

// How an input is sampled before threads are started on it: `samples` stretches of about
// `sampleSize` bytes spread over it, cut at line ends.
struct ThreadsProbe {
  unsigned samples = 4;
  std::size_t sampleSize = 1024 * 1024;
  // All the threads wanted are started from one match in this many bytes: well below the
  // density where the threads' rewriting begins to count beside the writes, so that only a text
  // with matches far apart is given fewer.
  std::uint64_t bytesPerMatch = 16 * 1024;
};

// The threads worth starting on the input, of `wanted`: where samples of it (rewritten to nowhere)
// show fewer matches than the probe asks for, writing the output is nearly all the work, and
// threads beyond the writes the file takes at once only contend for its lock; they then give no
// speed and cost processor time (measured on ext4). A sample that cannot be read counts as sparse.
unsigned threadsFor(const KeepRule& rule, std::string_view replacement, const ByteFileReader& input,
                    std::uint64_t inputSize, unsigned wanted, const ThreadsProbe& probe = {});

// Rewrites [0, inputSize) of `input` with a fixed replacement. `output` may be null (dry run).
// stopRequested and progress are called on the calling thread only, a few times a second.
ChunkResult rewriteInChunks(const KeepRule& rule, std::string_view replacement, const ByteFileReader& input,
                            std::uint64_t inputSize, ByteFileWriter* output, const ChunkSettings& settings,
                            const std::function<bool()>& stopRequested,
                            const std::function<void(std::uint64_t bytesDone)>& progress);

}  // namespace tarnwick
