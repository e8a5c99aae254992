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
  // Where the span's lines lie in the input's own bytes, from the first line's first byte to the
  // end of the line end after the span. For UTF-16 text (utf16, in the byte order bigEndian) the
  // texts, lineOffset and the span are of the lines' UTF-8 form, as the file's bytes are not.
  std::uint64_t fileOffset = 0;
  std::uint64_t fileEnd = 0;
  bool utf16 = false;
  bool bigEndian = false;
};

struct SpanObserver {
  virtual ~SpanObserver() = default;
  // True to replace the span; false leaves it as it is, and a line of the replacement file
  // meant for it goes to the next span instead.
  virtual bool offer(const SpanOffer& span) = 0;
};

}  // namespace tarnwick
