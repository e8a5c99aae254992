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

// Collects the output in one buffer and hands it on when it is full; a run at least as long as
// the buffer goes on at once from where it lies, without a copy. Invariant: used <= capacity.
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
  void put(const char* data, std::size_t size) {
    if (size <= capacity - used) {
      if (size != 0) std::memcpy(buffer.get() + used, data, size);
      used += size;
      return;
    }
    putLong(data, size);
  }
  void put(std::string_view bytes) { put(bytes.data(), bytes.size()); }
  void putLong(const char* data, std::size_t size);
  // Hands on what the buffer holds; false once anything failed.
  bool flush();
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
