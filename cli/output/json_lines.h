// The changes as JSON Lines in the shape ripgrep's --json gives its matches, so that editors
// that read those read these: "begin" and "end" around each file with a change, a "match" for
// each line with its submatches, each carrying the replacement it gets, and a "summary" last.
// A file's report is made on the thread of that file's job; the summary on the main thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "rewrite/span_offer.h"

namespace tarnwick {

struct JsonCounts {
  std::uint64_t searches = 0;
  std::uint64_t searchesWithMatch = 0;
  std::uint64_t bytesSearched = 0;
  std::uint64_t bytesPrinted = 0;
  std::uint64_t matchedLines = 0;
  std::uint64_t matches = 0;
  std::uint64_t nanos = 0;  // time spent in the searches
};

// One file's report: every span offered is taken and noted. The spans of a line come one after
// the other, so a line is written out when the next line's first span comes or at the end.
struct JsonFileReport : SpanObserver {
  explicit JsonFileReport(std::string path);
  bool offer(const SpanOffer& span) override;
  // The file's lines ("begin", the matches, "end"), or nothing when no span was offered; counts
  // gets the file's figures.
  std::string finish(std::uint64_t bytesSearched, std::uint64_t nanos, JsonCounts& counts);

 private:
  void closeLine();

  std::string path;
  std::string text;
  JsonCounts own;
  bool lineOpen = false;
  std::uint64_t lineNumber = 0;
  std::uint64_t lineOffset = 0;
  std::string line;  // the open line with its line end
  struct Submatch {
    std::size_t start;
    std::size_t stop;
    std::string replacement;
  };
  std::vector<Submatch> submatches;
};

// The last line of a run: the counts of every file searched, and the run's whole time.
std::string jsonSummary(const JsonCounts& total, std::uint64_t elapsedNanos);

// {"text":"..."} for valid UTF-8, else {"bytes":"BASE64"}, as ripgrep gives arbitrary data.
std::string jsonData(std::string_view bytes);

}  // namespace tarnwick
