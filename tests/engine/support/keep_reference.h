// A small line-by-line reference of the keep layout's rules for the tests, written plainly with
// std::string::find: lines end at LF, a CR before it belongs to the line end, every other byte
// is data. Used by the test's own thread only.
#pragma once

#include <string>

#include "rewrite/line_rewriter.h"

namespace tarnwick {

struct Rule {
  MatchMode mode = MatchMode::Text;
  std::string find, begin, end;
  bool include = true;
  bool all = false;
  bool unchanged = true;
};

// The span of the rule in a line's content at or after `from`: [start, stop) replaced, the
// search going on at `resume`. Written plainly with std::string::find.
inline bool referenceSpan(const Rule& r, const std::string& line, std::size_t from, std::size_t& start,
                          std::size_t& stop, std::size_t& resume) {
  const auto npos = std::string::npos;
  switch (r.mode) {
    case MatchMode::Text: {
      if (r.find.find('\n') != npos) return false;
      const std::size_t p = line.find(r.find, from);
      if (p == npos) return false;
      start = p;
      stop = resume = p + r.find.size();
      return true;
    }
    case MatchMode::BeginEnd: {
      if (r.begin.find('\n') != npos || r.end.find('\n') != npos) return false;
      const std::size_t p = line.find(r.begin, from);
      if (p == npos) return false;
      const std::size_t e = line.find(r.end, p + r.begin.size());
      if (e == npos) return false;
      start = r.include ? p : p + r.begin.size();
      stop = r.include ? e + r.end.size() : e;
      resume = e + r.end.size();
      return true;
    }
    case MatchMode::EndOnly:
    case MatchMode::BeginOnly: {
      // One marker: the span reaches the line's start or its end, so there is one per line.
      const bool endOnly = r.mode == MatchMode::EndOnly;
      const std::string& marker = endOnly ? r.end : r.begin;
      const std::size_t at = from == 0 && marker.find('\n') == npos ? line.find(marker) : npos;
      if (at == npos) return false;
      start = endOnly ? 0 : r.include ? at : at + marker.size();
      stop = !endOnly ? line.size() : r.include ? at + marker.size() : at;
      resume = endOnly ? at + marker.size() : line.size();
      return true;
    }
  }
  return false;
}

// Lines end at LF; a CR before it belongs to the line end; replacements are numbered "<1>",
// "<2>"... when `numbered`, else "R".
inline std::string reference(const Rule& r, const std::string& input, bool numbered, int& taken) {
  std::string out;
  std::size_t pos = 0;
  while (pos < input.size()) {
    std::size_t lf = input.find('\n', pos);
    std::size_t next = lf == std::string::npos ? input.size() : lf + 1;
    std::size_t contentEnd = lf == std::string::npos ? input.size() : lf;
    if (lf != std::string::npos && lf > pos && input[lf - 1] == '\r') --contentEnd;
    const std::string content = input.substr(pos, contentEnd - pos);
    std::string line;
    std::size_t from = 0, start = 0, stop = 0, resume = 0;
    bool matched = false;
    while (from <= content.size() && referenceSpan(r, content, from, start, stop, resume)) {
      matched = true;
      line += content.substr(from, start - from);
      line += numbered ? "<" + std::to_string(++taken) + ">" : std::string("R");
      line += content.substr(stop, resume - stop);
      from = resume;
      if (!r.all) break;
    }
    line += content.substr(std::min(from, content.size()));
    if (matched || r.unchanged) out += line + input.substr(contentEnd, next - contentEnd);
    pos = next;
  }
  return out;
}

inline Rule text(std::string find, bool all = false) {
  Rule r;
  r.find = std::move(find);
  r.all = all;
  return r;
}

inline Rule markers(std::string begin, std::string end, bool include, bool all = false) {
  Rule r;
  r.begin = std::move(begin);
  r.end = std::move(end);
  r.include = include;
  r.all = all;
  r.mode = r.begin.empty() ? MatchMode::EndOnly : r.end.empty() ? MatchMode::BeginOnly : MatchMode::BeginEnd;
  return r;
}

inline Rule onlyMatched(Rule r) {
  r.unchanged = false;
  return r;
}

}  // namespace tarnwick
