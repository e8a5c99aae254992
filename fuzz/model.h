// The documented rules written again as plainly as possible, for the fuzz targets to check the
// engine and the command line against: how a file splits into lines, which span of a line is
// replaced, and what a whole job writes. Pure; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick::model {

constexpr char kEndOfText = 26;

// LF ends a line; every CR is left out (before LF it belongs to the line end, elsewhere it is
// dropped); a byte 26 where a line would begin ends the text.
inline std::vector<std::string> linesOf(std::string_view data) {
  std::vector<std::string> lines;
  std::size_t position = 0;
  while (position < data.size() && data[position] != kEndOfText) {
    const std::size_t lineFeed = data.find('\n', position);
    const std::string_view raw =
        data.substr(position, lineFeed == std::string_view::npos ? std::string_view::npos : lineFeed - position);
    std::string line;
    for (const char c : raw) {
      if (c != '\r') line += c;
    }
    lines.push_back(line);
    if (lineFeed == std::string_view::npos) break;
    position = lineFeed + 1;
  }
  return lines;
}

struct Rule {
  bool text = true;  // --find; otherwise --begin/--end
  std::string find;
  std::string begin;
  std::string end;
  bool include = true;
};

// The replaced part of a line, or nothing when it does not match.
inline std::optional<std::pair<std::size_t, std::size_t>> span(const Rule& rule, const std::string& line) {
  const auto npos = std::string::npos;
  if (rule.text) {
    const std::size_t at = line.find(rule.find);
    if (at == npos) return std::nullopt;
    return std::make_pair(at, at + rule.find.size());
  }
  if (!rule.begin.empty() && !rule.end.empty()) {
    const std::size_t at = line.find(rule.begin);
    if (at == npos) return std::nullopt;
    const std::size_t stop = line.find(rule.end, at + rule.begin.size());
    if (stop == npos) return std::nullopt;
    if (rule.include) return std::make_pair(at, stop + rule.end.size());
    return std::make_pair(at + rule.begin.size(), stop);
  }
  if (!rule.end.empty()) {
    const std::size_t stop = line.find(rule.end);
    if (stop == npos) return std::nullopt;
    return std::make_pair(std::size_t{0}, rule.include ? stop + rule.end.size() : stop);
  }
  const std::size_t at = line.find(rule.begin);
  if (at == npos) return std::nullopt;
  return std::make_pair(rule.include ? at : at + rule.begin.size(), line.size());
}

struct Job {
  Rule rule;
  bool useString = true;
  std::string replace;  // the text, with useString
  bool ring = false;
  bool append = false;
  bool unchanged = true;
  std::string lineEnd = "\r\n";
};

enum class End { Written, Quiet, Refused, ReplaceUsedUp };

struct Result {
  End end = End::Written;
  std::optional<std::string> output;  // the output file after the run; none when there is none
};

// An existing output made ready for appending: cut at the first byte 26 of its last 128 bytes.
inline std::string appendedTo(const std::string& old) {
  const std::size_t from = old.size() > 128 ? old.size() - 128 : 0;
  const std::size_t cut = old.find(kEndOfText, from);
  return cut == std::string::npos ? old : old.substr(0, cut);
}

inline Result run(const Job& job, const std::string& input, const std::string& replacementFile,
                  const std::optional<std::string>& old) {
  const Rule& rule = job.rule;
  if ((rule.text && rule.find.empty()) || (!rule.text && rule.begin.empty() && rule.end.empty()) ||
      (job.useString && job.replace.empty())) {
    return {End::Refused, old};
  }
  std::string out = job.append && old ? appendedTo(*old) : std::string();
  if ((!job.useString && replacementFile.empty()) || input.empty()) return {End::Quiet, out};
  const std::vector<std::string> replacements = linesOf(replacementFile);
  std::size_t taken = 0;
  for (const std::string& line : linesOf(input)) {
    if (line.empty()) continue;
    if (!job.useString && taken >= replacements.size()) {
      if (!job.ring) return {End::ReplaceUsedUp, out};
      taken = 0;
    }
    const auto found = span(rule, line);
    if (found) {
      // A replacement file that holds no line at all yields empty lines.
      std::string value = job.replace;
      if (!job.useString) value = taken < replacements.size() ? replacements[taken] : std::string();
      if (!job.useString) ++taken;
      out += line.substr(0, found->first) + value + line.substr(found->second) + job.lineEnd;
    } else if (job.unchanged) {
      out += line + job.lineEnd;
    }
  }
  return {End::Written, out};
}

// The keep layout with a fixed replacement: a line ends at LF, a CR right before it belongs to the
// line end, every other byte is data and goes out as it came; with `all` the search goes on after
// each replaced span (after the end marker even when the markers stay), except for a span tied
// to the line's start or end (one marker only), which is found once.
inline std::string keepLayout(const Rule& rule, bool all, bool unchanged, const std::string& replacement,
                              const std::string& input) {
  std::string out;
  std::size_t position = 0;
  while (position < input.size()) {
    const std::size_t lineFeed = input.find('\n', position);
    std::size_t stop = lineFeed == std::string::npos ? input.size() : lineFeed;
    std::string ending = lineFeed == std::string::npos ? "" : "\n";
    if (lineFeed != std::string::npos && stop > position && input[stop - 1] == '\r') {
      --stop;
      ending = "\r\n";
    }
    const std::string line = input.substr(position, stop - position);
    position = lineFeed == std::string::npos ? input.size() : lineFeed + 1;

    std::string rewritten;
    std::size_t from = 0;
    bool matched = false;
    const bool repeats = rule.text || (!rule.begin.empty() && !rule.end.empty());
    while (from <= line.size()) {
      const auto found = span(rule, line.substr(from));
      if (!found) break;
      matched = true;
      rewritten += line.substr(from, found->first) + replacement;
      std::size_t resume = from + found->second;
      const std::size_t copied = resume;
      if (!rule.text && !rule.include) resume += rule.end.size();
      rewritten += line.substr(copied, resume - copied);
      from = resume;
      if (!all || !repeats) break;
    }
    if (!matched) {
      if (unchanged) out += line + ending;
      continue;
    }
    out += rewritten + line.substr(std::min(from, line.size())) + ending;
  }
  return out;
}

}  // namespace tarnwick::model
