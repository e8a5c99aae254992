// The layout-keeping rewrite: the rule applied to a stream of bytes a block at a time, so that
// only the matched spans change and every other byte (line ends, a lone CR, byte 26, NUL) goes
// out as it came. Pure: bytes in, bytes to a sink; a rewriter and its sink belong to one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "rewrite/line_rewriter.h"

namespace tarnwick {

// A stretch of output at least this long that is the input's own bytes goes from file to file
// inside the system; a shorter one costs less copied here than a system call.
constexpr std::size_t kKernelCopyFrom = 64 * 1024;

// Collects the output in one buffer and hands it on when it is full; a run at least as long as
// the buffer goes on at once from where it lies, without a copy. Invariant: used <= capacity.
// While a source is shown (the input's bytes in memory, and where they lie in the input file),
// consecutive puts of its bytes are held as one range: a long one goes out through copyOut, in
// order with the rest, so that the untouched bytes need not be written from here.
struct ByteSink {
  // Takes bytes for good; false when they could not be written (the caller keeps the reason).
  bool (*writeOut)(void* context, const char* data, std::size_t size) = nullptr;
  void* context = nullptr;
  // Not cleared first: only the bytes put are ever touched, so a large buffer costs no more
  // memory than the output needs of it.
  std::unique_ptr<char[]> buffer;
  std::size_t capacity = 0;
  std::size_t used = 0;
  bool failed = false;

  void reserve(std::size_t bytes) {
    buffer.reset(new char[bytes]);
    capacity = bytes;
    used = 0;
  }
  // Takes the bytes `data` that lie at `offset` of the input: false when they could not be
  // written. Null: every byte goes through writeOut.
  bool (*copyOut)(void* context, std::uint64_t offset, const char* data, std::size_t size) = nullptr;

  void put(const char* data, std::size_t size) {
    if (sourceBegin != nullptr && holdRange(data, size)) return;
    putHere(data, size);
  }
  void put(std::string_view bytes) { put(bytes.data(), bytes.size()); }
  // Bytes that must lie in the buffer after what was put before (so that `used` counts them).
  void putHere(const char* data, std::size_t size) {
    settleRange();
    if (size <= capacity - used) {
      if (size != 0) std::memcpy(buffer.get() + used, data, size);
      used += size;
      return;
    }
    putLong(data, size);
  }
  void putLong(const char* data, std::size_t size);
  // Hands on what the buffer holds; false once anything failed.
  bool flush();

  // The input's bytes [data, data + size) are those at `offset` of its file, until endSource,
  // which must come before they move.
  void showSource(const char* data, std::size_t size, std::uint64_t offset) {
    sourceBegin = data;
    sourceEnd = data + size;
    sourceOffset = offset;
  }
  void endSource() {
    settleRange();
    sourceBegin = sourceEnd = nullptr;
  }
  // The range held goes out: into the buffer, or (a long one) after it through copyOut.
  void settleRange() {
    if (rangeSize != 0) settleHeldRange();
  }

 private:
  void settleHeldRange();
  bool holdRange(const char* data, std::size_t size);
  const char* sourceBegin = nullptr;
  const char* sourceEnd = nullptr;
  std::uint64_t sourceOffset = 0;
  const char* rangeData = nullptr;
  std::size_t rangeSize = 0;
};

// Where the replacement of each match comes from: `fixed`, or, when `next` is set, the next
// text it gives (false when there is none: the caller knows why).
struct ReplacementSupply {
  std::string_view fixed;
  bool (*next)(void* context, std::string_view& text) = nullptr;
  void* context = nullptr;
};

// The rule as the stream applies it. `all`: every span of a line, left to right; `unchanged`:
// lines without a match are written too; `never`: a text holds a line feed, so nothing matches.
struct KeepRule {
  LineRewriter line;
  bool all = false;
  bool unchanged = true;
  bool never = false;
};

KeepRule makeKeepRule(LineRewriter line, bool all, bool unchanged);

// What the stream has seen of the line it is in. lineDone: the line had its last span and goes
// out as it is up to its LF; dropping: bytes up to the line's end are left out (a span that runs
// to the line end); holding: the unconsumed bytes begin with something undecided (a begin marker
// waiting for its end marker, or the start of a line), and the bytes before heldScan from there
// need no second look.
struct KeepState {
  bool lineDone = false;
  bool lineMatched = false;
  bool dropping = false;
  bool holding = false;
  std::size_t heldScan = 0;
};

struct KeepCounts {
  std::uint64_t matches = 0;
  std::uint64_t linesMatched = 0;
};

enum class KeepEnd { More, SinkFailed, ReplacementFailed };

struct KeepResult {
  std::size_t consumed = 0;
  KeepEnd end = KeepEnd::More;
};

// Rewrites what can be decided of data[0, size); atEnd says that no bytes follow. The bytes from
// `consumed` on must come again at the start of the next call, with more after them; at the end
// everything is consumed. What stays unconsumed is a few bytes, or a span or line being held.
KeepResult rewriteKeep(const KeepRule& rule, KeepState& state, const char* data, std::size_t size, bool atEnd,
                       ByteSink& sink, const ReplacementSupply& supply, KeepCounts& counts);

}  // namespace tarnwick
