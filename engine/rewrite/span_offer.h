// Each span a job is about to replace, offered first to whoever asked to see it: a front end
// that reports the changes (JSON lines) or has a person confirm them. It knows nothing of
// consoles. Called on the job's thread, in the order of the input; the views live for the call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tarnwick {

struct SpanOffer {
  std::uint64_t lineNumber = 0;  // from 1
  std::uint64_t lineOffset = 0;  // the line's first byte, counted from the input's start
  std::string_view line;         // the line's text, without its line end
  std::string_view lineEnd;      // LF, CR LF, or empty for a last line without one
  std::size_t start = 0;         // the span is [start, stop) of the line
  std::size_t stop = 0;
  std::string_view replacement;  // what the span becomes
};

struct SpanObserver {
  virtual ~SpanObserver() = default;
  // True to replace the span; false leaves it as it is, and a line of the replacement file
  // meant for it goes to the next span instead.
  virtual bool offer(const SpanOffer& span) = 0;
};

}  // namespace tarnwick
