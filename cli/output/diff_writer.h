// The preview: a unified diff of a file's bytes before and after its edit, as `diff -u` and
// `git diff` write one, so that `git apply` and `patch -p1` give exactly the edited bytes. Pure:
// bytes in, text out; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "output/terminal_colour.h"

namespace tarnwick {

constexpr std::size_t kDefaultDiffContext = 3;

// A line is every byte up to and including its LF; a CR is data like any other byte, so a CR LF
// file's diff carries its CRs. The last line without an LF is followed by
// "\ No newline at end of file". Empty when the bytes are the same.
std::string unifiedDiff(const std::string& path, std::string_view before, std::string_view after,
                        std::size_t context = kDefaultDiffContext, const DiffPalette& palette = DiffPalette{});

// The same diff made as the lines come, for an edit that keeps each line a line (every change
// inside lines): each old line is given with what it becomes, and the text is exactly what
// unifiedDiff gives for the same bytes. Memory: the context lines and the hunk under way.
struct DiffStream {
  DiffStream(const std::string& path, std::size_t context, const DiffPalette& palette);
  // One line of the old text with its LF (none for a last line without one), and its new form.
  void line(std::string_view before, std::string_view after);
  // The whole diff, the last hunk closed; empty when no line changed.
  std::string finish();

 private:
  void closeRun();
  void closeHunk(std::size_t trailing);

  std::string header;
  std::size_t context;
  const DiffPalette& palette;
  std::string out;   // the hunks written so far
  std::string hunk;  // the open hunk's lines, its header still to come
  bool hunkOpen = false;
  std::size_t hunkFirst = 0;           // the open hunk's first line (from 0)
  std::size_t hunkLines = 0;           // its lines on each side (an edit that keeps lines keeps counts)
  std::vector<std::string> same;       // unchanged lines since the last change (or the leading context)
  std::vector<std::string> runBefore;  // the run of changed lines under way: old and new
  std::vector<std::string> runAfter;
  std::size_t next = 0;  // the number of the next line
};

// A header's name as git writes it: prefix and path, in double quotes with C escapes (octal for
// bytes outside printable ASCII) when the path holds such a byte, '"' or '\'.
std::string quotedDiffName(const std::string& prefix, const std::string& path);

}  // namespace tarnwick
