// The diff writer. Lines are matched by Myers' algorithm between the common head and tail; an
// edit that keeps the number of lines (what a replacement inside lines gives) pairs them one by
// one instead, which is exact for it and keeps a diff of every line of a large file linear.
#include "output/diff_writer.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>
#include <vector>

namespace tarnwick {

namespace {

// Beyond this many differences the middle is shown as removed and added whole: still a diff
// that applies, and the work stays bounded by the square of this.
constexpr std::size_t kMaxEditDistance = 1024;

std::vector<std::string_view> splitLines(std::string_view bytes) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    const std::size_t end = bytes.find('\n', start);
    const std::size_t stop = end == std::string_view::npos ? bytes.size() : end + 1;
    lines.push_back(bytes.substr(start, stop - start));
    start = stop;
  }
  return lines;
}

enum class Step : char { Same, Remove, Add };

struct Edit {
  Step step;
  std::size_t before;  // line index in the old text (Same, Remove)
  std::size_t after;   // line index in the new text (Same, Add)
};

// Myers' greedy forward search over line numbers, kept as a trace of each round's furthest
// reaches for the walk back. Gives false when the distance exceeds the limit.
bool myers(const std::vector<int>& a, std::size_t aFrom, std::size_t aTo, const std::vector<int>& b, std::size_t bFrom,
           std::size_t bTo, std::vector<Edit>& edits) {
  const long n = static_cast<long>(aTo - aFrom);
  const long m = static_cast<long>(bTo - bFrom);
  const long limit = std::min<long>(n + m, static_cast<long>(kMaxEditDistance));
  std::vector<std::vector<int>> trace;
  std::vector<int> reach(static_cast<std::size_t>(2 * limit + 3), 0);
  const long offset = limit + 1;
  long found = -1;
  for (long d = 0; d <= limit && found < 0; ++d) {
    for (long k = -d; k <= d; k += 2) {
      long x = (k == -d || (k != d && reach[offset + k - 1] < reach[offset + k + 1])) ? reach[offset + k + 1]
                                                                                      : reach[offset + k - 1] + 1L;
      long y = x - k;
      while (x < n && y < m && a[aFrom + x] == b[bFrom + y]) ++x, ++y;
      reach[offset + k] = static_cast<int>(x);
      if (x >= n && y >= m) {
        found = d;
        break;
      }
    }
    trace.emplace_back(reach.begin() + (offset - d), reach.begin() + (offset + d + 1));
  }
  if (found < 0) return false;

  std::vector<Edit> backwards;
  long x = n;
  long y = m;
  for (long d = found; d > 0; --d) {
    const std::vector<int>& previous = trace[static_cast<std::size_t>(d - 1)];
    auto at = [&](long k) { return previous[static_cast<std::size_t>(k + d - 1)]; };
    const long k = x - y;
    const bool down = k == -d || (k != d && at(k - 1) < at(k + 1));
    const long previousK = down ? k + 1 : k - 1;
    const long previousX = at(previousK);
    const long previousY = previousX - previousK;
    while (x > previousX + (down ? 0 : 1) && y > previousY + (down ? 1 : 0)) {
      --x, --y;
      backwards.push_back({Step::Same, aFrom + x, bFrom + y});
    }
    if (down) {
      --y;
      backwards.push_back({Step::Add, aFrom + x, bFrom + y});
    } else {
      --x;
      backwards.push_back({Step::Remove, aFrom + x, bFrom + y});
    }
  }
  while (x > 0 && y > 0) {
    --x, --y;
    backwards.push_back({Step::Same, aFrom + x, bFrom + y});
  }
  edits.insert(edits.end(), backwards.rbegin(), backwards.rend());
  return true;
}

std::vector<Edit> editScript(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  std::unordered_map<std::string_view, int> numbers;
  auto number = [&numbers](std::string_view line) {
    return numbers.emplace(line, static_cast<int>(numbers.size())).first->second;
  };
  std::vector<int> aNumbers;
  std::vector<int> bNumbers;
  aNumbers.reserve(a.size());
  bNumbers.reserve(b.size());
  for (std::string_view line : a) aNumbers.push_back(number(line));
  for (std::string_view line : b) bNumbers.push_back(number(line));

  std::size_t head = 0;
  while (head < a.size() && head < b.size() && aNumbers[head] == bNumbers[head]) ++head;
  std::size_t tail = 0;
  while (tail < a.size() - head && tail < b.size() - head &&
         aNumbers[a.size() - 1 - tail] == bNumbers[b.size() - 1 - tail]) {
    ++tail;
  }
  std::vector<Edit> edits;
  for (std::size_t i = 0; i < head; ++i) edits.push_back({Step::Same, i, i});
  const std::size_t aEnd = a.size() - tail;
  const std::size_t bEnd = b.size() - tail;
  if (aEnd - head == bEnd - head) {
    // Runs of changed lines: each run's old lines, then its new ones.
    for (std::size_t i = head; i < aEnd;) {
      if (aNumbers[i] == bNumbers[i]) {
        edits.push_back({Step::Same, i, i});
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < aEnd && aNumbers[j] != bNumbers[j]) ++j;
      for (std::size_t k = i; k < j; ++k) edits.push_back({Step::Remove, k, k});
      for (std::size_t k = i; k < j; ++k) edits.push_back({Step::Add, k, k});
      i = j;
    }
  } else if (!myers(aNumbers, head, aEnd, bNumbers, head, bEnd, edits)) {
    for (std::size_t i = head; i < aEnd; ++i) edits.push_back({Step::Remove, i, head});
    for (std::size_t j = head; j < bEnd; ++j) edits.push_back({Step::Add, aEnd, j});
  }
  for (std::size_t i = 0; i < tail; ++i) edits.push_back({Step::Same, aEnd + i, bEnd + i});
  return edits;
}

// "@@ -START,COUNT +START,COUNT @@", with diff's conventions: ",1" left out, and an empty side
// numbered by the line before it.
std::string rangeText(std::size_t first, std::size_t count) {
  const std::size_t start = count == 0 ? first : first + 1;
  return count == 1 ? std::to_string(start) : std::to_string(start) + "," + std::to_string(count);
}

bool endsWithLineFeed(std::string_view line) { return !line.empty() && line.back() == '\n'; }

std::string_view withoutLineEnd(std::string_view line) {
  if (endsWithLineFeed(line)) line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

struct Painter {
  const DiffPalette& palette;
  std::string& out;

  void plain(char sign, std::string_view line) {
    out += sign;
    out.append(line.data(), line.size());
    finish(line);
  }

  // A changed line; [from, to) is the part that differs from its partner, empty when it has none.
  void changed(char sign, std::string_view line, std::size_t from, std::size_t to) {
    if (palette.reset.empty()) return plain(sign, line);
    const std::string_view body = withoutLineEnd(line);
    out += sign == '-' ? palette.removed : palette.added;
    out += sign;
    if (from < to) {
      out.append(body.data(), from);
      out += palette.emphasis;
      out.append(body.data() + from, to - from);
      out += palette.deemphasis;
      out.append(body.data() + to, body.size() - to);
    } else {
      out.append(body.data(), body.size());
    }
    out += palette.reset;
    out.append(line.data() + body.size(), line.size() - body.size());
    finish(line);
  }

  void finish(std::string_view line) {
    if (!endsWithLineFeed(line)) out += "\n\\ No newline at end of file\n";
  }
};

// The bytes that differ between two lines paired in a change: after their common start and
// before their common end.
void differingParts(std::string_view a, std::string_view b, std::size_t& aTo, std::size_t& bTo, std::size_t& from) {
  a = withoutLineEnd(a);
  b = withoutLineEnd(b);
  from = 0;
  while (from < a.size() && from < b.size() && a[from] == b[from]) ++from;
  std::size_t common = 0;
  while (common < a.size() - from && common < b.size() - from && a[a.size() - 1 - common] == b[b.size() - 1 - common]) {
    ++common;
  }
  aTo = a.size() - common;
  bTo = b.size() - common;
}

void writeHunk(const std::vector<Edit>& edits, std::size_t first, std::size_t last,
               const std::vector<std::string_view>& a, const std::vector<std::string_view>& b, Painter& painter) {
  std::size_t aCount = 0;
  std::size_t bCount = 0;
  for (std::size_t i = first; i < last; ++i) {
    if (edits[i].step != Step::Add) ++aCount;
    if (edits[i].step != Step::Remove) ++bCount;
  }
  painter.out += painter.palette.hunk + "@@ -" + rangeText(edits[first].before, aCount) + " +" +
                 rangeText(edits[first].after, bCount) + " @@" + painter.palette.reset + "\n";
  for (std::size_t i = first; i < last;) {
    if (edits[i].step == Step::Same) {
      painter.plain(' ', a[edits[i].before]);
      ++i;
      continue;
    }
    std::size_t removals = i;
    while (removals < last && edits[removals].step == Step::Remove) ++removals;
    std::size_t additions = removals;
    while (additions < last && edits[additions].step == Step::Add) ++additions;
    const bool paired = removals - i == additions - removals;
    for (std::size_t k = i; k < removals; ++k) {
      std::size_t aTo = 0, bTo = 0, from = 0;
      if (paired) differingParts(a[edits[k].before], b[edits[removals + (k - i)].after], aTo, bTo, from);
      painter.changed('-', a[edits[k].before], from, paired ? aTo : 0);
    }
    for (std::size_t k = removals; k < additions; ++k) {
      std::size_t aTo = 0, bTo = 0, from = 0;
      if (paired) differingParts(a[edits[i + (k - removals)].before], b[edits[k].after], aTo, bTo, from);
      painter.changed('+', b[edits[k].after], from, paired ? bTo : 0);
    }
    i = additions;
  }
}

std::string diffPath(std::string path) {
  while (path.compare(0, 2, "./") == 0) path.erase(0, 2);
  while (!path.empty() && path[0] == '/') path.erase(0, 1);
  return path;
}

}  // namespace

std::string quotedDiffName(const std::string& prefix, const std::string& path) {
  const std::string name = prefix + path;
  bool needsQuotes = false;
  for (unsigned char c : name) needsQuotes = needsQuotes || c < 0x20 || c >= 0x7F || c == '"' || c == '\\';
  if (!needsQuotes) return name;
  std::string quoted = "\"";
  for (unsigned char c : name) {
    switch (c) {
      case '\a': quoted += "\\a"; break;
      case '\b': quoted += "\\b"; break;
      case '\t': quoted += "\\t"; break;
      case '\n': quoted += "\\n"; break;
      case '\v': quoted += "\\v"; break;
      case '\f': quoted += "\\f"; break;
      case '\r': quoted += "\\r"; break;
      case '"': quoted += "\\\""; break;
      case '\\': quoted += "\\\\"; break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          char octal[8];
          std::snprintf(octal, sizeof octal, "\\%03o", c);
          quoted += octal;
        } else {
          quoted += static_cast<char>(c);
        }
    }
  }
  return quoted + "\"";
}

std::string unifiedDiff(const std::string& path, std::string_view before, std::string_view after, std::size_t context,
                        const DiffPalette& palette) {
  if (before == after) return {};
  const std::vector<std::string_view> a = splitLines(before);
  const std::vector<std::string_view> b = splitLines(after);
  const std::vector<Edit> edits = editScript(a, b);

  const std::string name = diffPath(path);
  // patch cuts a name at the first space unless a TAB ends it, as git writes it.
  const char* tab = name.find(' ') != std::string::npos ? "\t" : "";
  std::string out = palette.header + "--- " + quotedDiffName("a/", name) + tab + palette.reset + "\n" + palette.header +
                    "+++ " + quotedDiffName("b/", name) + tab + palette.reset + "\n";
  Painter painter{palette, out};

  std::size_t i = 0;
  while (i < edits.size()) {
    while (i < edits.size() && edits[i].step == Step::Same) ++i;
    if (i == edits.size()) break;
    const std::size_t first = i >= context ? i - context : 0;
    // A hunk goes on while the next change is no further than two contexts away.
    std::size_t end = i;
    for (;;) {
      while (end < edits.size() && edits[end].step != Step::Same) ++end;
      std::size_t same = end;
      while (same < edits.size() && edits[same].step == Step::Same) ++same;
      if (same == edits.size() || same - end > 2 * context) {
        end = std::min(edits.size(), end + context);
        break;
      }
      end = same;
    }
    writeHunk(edits, first, end, a, b, painter);
    i = end;
  }
  return out;
}

namespace {

std::string fileHeader(const std::string& path, const DiffPalette& palette) {
  const std::string name = diffPath(path);
  // patch cuts a name at the first space unless a TAB ends it, as git writes it.
  const char* tab = name.find(' ') != std::string::npos ? "\t" : "";
  return palette.header + "--- " + quotedDiffName("a/", name) + tab + palette.reset + "\n" + palette.header + "+++ " +
         quotedDiffName("b/", name) + tab + palette.reset + "\n";
}

}  // namespace

DiffStream::DiffStream(const std::string& path, std::size_t lines, const DiffPalette& colours)
    : header(fileHeader(path, colours)), context(lines), palette(colours) {}

void DiffStream::line(std::string_view before, std::string_view after) {
  const std::size_t number = next++;
  if (before == after) {
    closeRun();
    same.emplace_back(before);
    // Further than two contexts from the last change: the hunk ends with one context, and only
    // the last context's lines may lead the next one.
    if (hunkOpen && same.size() > 2 * context) closeHunk(context);
    if (!hunkOpen && same.size() > context) same.erase(same.begin());
    return;
  }
  if (!hunkOpen) {
    hunkOpen = true;
    hunkFirst = number - same.size();
    hunkLines = 0;
    hunk.clear();
  }
  Painter painter{palette, hunk};
  for (const std::string& kept : same) painter.plain(' ', kept);
  hunkLines += same.size() + 1;
  same.clear();
  runBefore.emplace_back(before);
  runAfter.emplace_back(after);
}

// A run of changed lines: its old lines, then its new ones, each paired with its partner.
void DiffStream::closeRun() {
  if (runBefore.empty()) return;
  Painter painter{palette, hunk};
  for (std::size_t k = 0; k < runBefore.size(); ++k) {
    std::size_t aTo = 0, bTo = 0, from = 0;
    differingParts(runBefore[k], runAfter[k], aTo, bTo, from);
    painter.changed('-', runBefore[k], from, aTo);
  }
  for (std::size_t k = 0; k < runAfter.size(); ++k) {
    std::size_t aTo = 0, bTo = 0, from = 0;
    differingParts(runBefore[k], runAfter[k], aTo, bTo, from);
    painter.changed('+', runAfter[k], from, bTo);
  }
  runBefore.clear();
  runAfter.clear();
}

void DiffStream::closeHunk(std::size_t trailing) {
  const std::size_t kept = std::min(trailing, same.size());
  Painter painter{palette, hunk};
  for (std::size_t k = 0; k < kept; ++k) painter.plain(' ', same[k]);
  const std::size_t lines = hunkLines + kept;
  out += palette.hunk + "@@ -" + rangeText(hunkFirst, lines) + " +" + rangeText(hunkFirst, lines) + " @@" +
         palette.reset + "\n";
  out += hunk;
  hunk.clear();
  hunkOpen = false;
  same.erase(same.begin(), same.begin() + static_cast<std::ptrdiff_t>(same.size() - std::min(same.size(), context)));
}

std::string DiffStream::finish() {
  closeRun();
  if (hunkOpen) closeHunk(context);
  if (out.empty()) return {};
  return header + out;
}

}  // namespace tarnwick
