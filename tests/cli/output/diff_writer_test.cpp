// The diff writer: exact output for a table of edits, names quoted as git quotes them, colour,
// and random edits whose diff, applied by a small reference applier, gives the new bytes.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "output/diff_writer.h"
#include "output/terminal_colour.h"

namespace tarnwick {
namespace {

// Each row goes through unifiedDiff under the name f.txt. An empty expected text stands for no
// output at all, so a row for equal bytes also checks that the two header lines are left out.
struct DiffCase {
  const char* name;
  std::string before;
  std::string after;
  std::size_t context;
  std::string expected;  // without the two header lines
};

TEST(DiffWriter, WritesUnifiedHunks) {
  const DiffCase cases[] = {
      {"same_bytes_no_diff", "a\nb\n", "a\nb\n", 3, ""},
      {"one_line_changed", "a\nb\nc\n", "a\nB\nc\n", 3, "@@ -1,3 +1,3 @@\n a\n-b\n+B\n c\n"},
      {"single_line_file", "x\n", "y\n", 3, "@@ -1 +1 @@\n-x\n+y\n"},
      {"cr_lf_kept_as_is", "a\r\nb\r\n", "a\r\nB\r\n", 3, "@@ -1,2 +1,2 @@\n a\r\n-b\r\n+B\r\n"},
      {"lone_cr_is_data", "a\rb\nc\n", "a\rB\nc\n", 0, "@@ -1 +1 @@\n-a\rb\n+a\rB\n"},
      {"no_newline_both", "a\nb", "a\nc", 3,
       "@@ -1,2 +1,2 @@\n a\n-b\n\\ No newline at end of file\n+c\n\\ No newline at end of file\n"},
      {"newline_added_at_end", "a\nb", "a\nb\n", 3, "@@ -1,2 +1,2 @@\n a\n-b\n\\ No newline at end of file\n+b\n"},
      {"unchanged_last_line_without_newline", "a\nb\nc", "A\nb\nc", 3,
       "@@ -1,3 +1,3 @@\n-a\n+A\n b\n c\n\\ No newline at end of file\n"},
      {"line_removed", "a\nb\nc\nd\n", "a\nc\nd\n", 1, "@@ -1,3 +1,2 @@\n a\n-b\n c\n"},
      {"line_inserted", "a\nc\n", "a\nb\nc\n", 3, "@@ -1,2 +1,3 @@\n a\n+b\n c\n"},
      {"from_empty", "", "a\nb\n", 3, "@@ -0,0 +1,2 @@\n+a\n+b\n"},
      {"to_empty", "a\nb\n", "", 3, "@@ -1,2 +0,0 @@\n-a\n-b\n"},
      {"insert_with_no_context", "a\nc\n", "a\nb\nc\n", 0, "@@ -1,0 +2 @@\n+b\n"},
      {"two_hunks", "1\n2\n3\n4\n5\n6\n7\n8\n9\n", "X\n2\n3\n4\n5\n6\n7\n8\nY\n", 2,
       "@@ -1,3 +1,3 @@\n-1\n+X\n 2\n 3\n@@ -7,3 +7,3 @@\n 7\n 8\n-9\n+Y\n"},
      {"close_changes_share_a_hunk", "1\n2\n3\n4\n5\n6\n", "X\n2\n3\n4\n5\nY\n", 2,
       "@@ -1,6 +1,6 @@\n-1\n+X\n 2\n 3\n 4\n 5\n-6\n+Y\n"},
      {"run_of_changes_old_then_new", "a\nb\nc\n", "A\nB\nc\n", 0, "@@ -1,2 +1,2 @@\n-a\n-b\n+A\n+B\n"},
      {"dropped_empty_lines", "a\n\nb\n\nc\n", "a\nb\nc\n", 0, "@@ -2 +1,0 @@\n-\n@@ -4 +2,0 @@\n-\n"},
  };
  for (const DiffCase& row : cases) {
    const std::string diff = unifiedDiff("f.txt", row.before, row.after, row.context);
    const std::string headers = "--- a/f.txt\n+++ b/f.txt\n";
    const std::string expected = row.expected.empty() ? "" : headers + row.expected;
    EXPECT_EQ(expected, diff) << row.name;
  }
}

TEST(DiffWriter, QuotesNamesAsGitDoes) {
  struct NameCase {
    const char* name;
    std::string path;
    std::string minusLine;
  };
  // A byte above 0x7f becomes three octal digits and puts the whole name, prefix included, in
  // quotes: c3 a9 gives \303\251. A space alone needs no quotes but adds a tab at the end of the
  // header, after the closing quote if there is one.
  const NameCase cases[] = {
      {"plain", "src/a.txt", "--- a/src/a.txt\n"},
      {"space_ends_with_tab", "my notes.txt", "--- a/my notes.txt\t\n"},
      {"utf8_octal", "caf\xc3\xa9.txt", "--- \"a/caf\\303\\251.txt\"\n"},
      {"latin1_byte", "x\xe9y", "--- \"a/x\\351y\"\n"},
      {"quote_and_backslash", "a\"b\\c", "--- \"a/a\\\"b\\\\c\"\n"},
      {"control_bytes", "t\tn\n", "--- \"a/t\\tn\\n\"\n"},
      {"quoted_with_space_has_tab", "\xc3\xa9 x", "--- \"a/\\303\\251 x\"\t\n"},
      {"leading_dot_slash_dropped", "./a.txt", "--- a/a.txt\n"},
  };
  for (const NameCase& row : cases) {
    const std::string diff = unifiedDiff(row.path, "a\n", "b\n");
    // Only the first header line is compared, with its LF. For an empty diff, find gives npos,
    // npos + 1 wraps to 0 and the comparison fails with the row's name instead of throwing.
    EXPECT_EQ(row.minusLine, diff.substr(0, diff.find('\n') + 1)) << row.name;
  }
}

TEST(DiffWriter, PaintsChangedBytesInsideALine) {
  const DiffPalette palette = diffPalette(true);
  const std::string diff = unifiedDiff("f", "say colour now\r\n", "say color now\r\n", 3, palette);
  // The two lines share "say colo" in front and "r now" behind, so only the "u" is in reverse
  // video. Nothing is left between those parts in the new line, so it has no inner mark. The CR
  // comes after the colour reset.
  const std::string expected =
      "\033[1m--- a/f\033[m\n\033[1m+++ b/f\033[m\n\033[36m@@ -1 +1 @@\033[m\n"
      "\033[31m-say colo\033[7mu\033[27mr now\033[m\r\n"
      "\033[32m+say color now\033[m\r\n";
  EXPECT_EQ(expected, diff);
  // Leaving out the context and the palette must give the same bytes here as 3 and a palette
  // without colour.
  EXPECT_EQ(unifiedDiff("f", "a\n", "b\n"), unifiedDiff("f", "a\n", "b\n", 3, diffPalette(false)));
}

TEST(TerminalColour, ChoiceTerminalAndEnvironment) {
  struct ColourCase {
    const char* name;
    ColourChoice choice;
    bool terminal;
    const char* noColour;
    const char* term;
    bool expected;
  };
  // Always and Never decide alone. Auto needs a terminal, a noColour that is null or empty, and a
  // term other than "dumb"; each false Auto row breaks just one of these.
  const ColourCase cases[] = {
      {"auto_terminal", ColourChoice::Auto, true, nullptr, "xterm", true},
      {"auto_pipe", ColourChoice::Auto, false, nullptr, "xterm", false},
      {"auto_no_color_set", ColourChoice::Auto, true, "1", "xterm", false},
      {"auto_no_color_empty_ignored", ColourChoice::Auto, true, "", "xterm", true},
      {"auto_dumb_terminal", ColourChoice::Auto, true, nullptr, "dumb", false},
      {"always_beats_no_color", ColourChoice::Always, false, "1", "dumb", true},
      {"never_on_terminal", ColourChoice::Never, true, nullptr, "xterm", false},
  };
  for (const ColourCase& row : cases) {
    EXPECT_EQ(row.expected, wantColour(row.choice, row.terminal, row.noColour, row.term)) << row.name;
  }
}

// Applies a diff of one file the way patch does, strictly: every context and removed line must
// be found where the hunk says.
bool applyDiff(const std::string& before, const std::string& diff, std::string& after, std::string& problem) {
  // Each line keeps its LF, and a last line without one is stored without it, so line ends take
  // part in the comparisons below.
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < before.size();) {
    const std::size_t end = before.find('\n', start);
    const std::size_t stop = end == std::string::npos ? before.size() : end + 1;
    lines.push_back(before.substr(start, stop - start));
    start = stop;
  }
  std::vector<std::string> diffLines;
  for (std::size_t start = 0; start < diff.size();) {
    const std::size_t end = diff.find('\n', start);
    // Only LF ends a line, so a lone CR stays inside the line it belongs to.
    diffLines.push_back(diff.substr(start, end + 1 - start));
    start = end + 1;
  }
  std::vector<std::string> result;
  std::size_t next = 0;  // the next old line not yet copied
  const std::string marker = "\\ No newline at end of file\n";
  // Starts at 2 to pass over the --- and +++ lines. An empty diff skips the loop, and the old
  // lines are copied unchanged.
  for (std::size_t i = 2; i < diffLines.size(); ++i) {
    const std::string& line = diffLines[i];
    if (line.compare(0, 2, "@@") == 0) {
      // Skips "@@ -", and stoul stops at the first character that is no digit: "@@ -7,3 +7,3 @@"
      // gives 7.
      const std::size_t start = std::stoul(line.substr(4));
      std::size_t count = 1;
      const std::size_t comma = line.find(',');
      // The comma must come before the space that ends the old range. In "@@ -1 +1,2 @@" it
      // belongs to the new range, so the old count stays 1.
      if (comma != std::string::npos && comma < line.find(' ', 4)) count = std::stoul(line.substr(comma + 1));
      // Turns the 1-based start into an index. With count 0 the start names the line before the
      // insertion, which is already the index after it: -1,0 gives 1, while -1,3 gives 0.
      const std::size_t first = count == 0 ? start : start - 1;
      // A hunk may not go back over lines already used. An index equal to the number of lines is
      // allowed, because that is where lines are appended.
      if (first < next || first > lines.size()) return (problem = "hunk out of place"), false;
      while (next < first) result.push_back(lines[next++]);
      continue;
    }
    // The marker has had its effect by now: the line before it looked ahead and dropped its LF.
    if (line == marker) continue;
    std::string body = line.substr(1);
    // The marker says the line before it has no LF.
    if (i + 1 < diffLines.size() && diffLines[i + 1] == marker) body.pop_back();
    if (line[0] == ' ' || line[0] == '-') {
      if (next >= lines.size() || lines[next] != body) return (problem = "mismatch at " + line), false;
      // Removed and context lines both use up an old line, but only context is copied to the
      // result.
      ++next;
      if (line[0] == ' ') result.push_back(body);
    } else if (line[0] == '+') {
      result.push_back(body);
    } else {
      return (problem = "unknown line " + line), false;
    }
  }
  while (next < lines.size()) result.push_back(lines[next++]);
  after.clear();
  for (const std::string& line : result) after += line;
  return true;
}

TEST(DiffWriter, RandomEditsApplyToTheNewBytes) {
  // The fixed seed gives the same texts on every run, so a failing round can be repeated.
  std::mt19937 random(7);
  // So few pieces make repeated lines common, and the empty and CR pieces give blank lines and CR
  // LF ends.
  const std::vector<std::string> pieces = {"a", "b", "c\r", "", "\r", "dd", "a b"};
  auto randomText = [&](std::size_t lines) {
    std::string text;
    for (std::size_t i = 0; i < lines; ++i) text += pieces[random() % pieces.size()] + "\n";
    // About a third of the texts lose their final LF. A text of one blank line becomes empty this
    // way.
    if (!text.empty() && random() % 3 == 0) text.pop_back();
    return text;
  };
  for (int round = 0; round < 3000; ++round) {
    const std::string before = randomText(random() % 12);
    std::string after;
    if (round % 2 == 0) {
      after = randomText(random() % 12);
    } else {
      // The shape a replacement gives: the same lines, some of them changed.
      after = before;
      for (char& c : after) {
        if (c == 'a' && random() % 2 == 0) c = 'Z';
      }
    }
    const std::size_t context = random() % 4;
    const std::string diff = unifiedDiff("f", before, after, context);
    // Random edits can leave the text as it was, and then the diff has to be empty.
    if (before == after) {
      EXPECT_TRUE(diff.empty());
      continue;
    }
    std::string applied;
    std::string problem;
    ASSERT_TRUE(applyDiff(before, diff, applied, problem)) << problem << "\n" << diff;
    ASSERT_EQ(after, applied) << "context " << context << "\n" << diff;
  }
}

TEST(DiffWriter, EveryLineOfALargeFileChangedStaysLinear) {
  std::string before;
  std::string after;
  // No old line equals a new one, so there is nothing to match up. The time is not measured:
  // comparing each line with each would take 40 billion steps and show only as a very slow run.
  for (int i = 0; i < 200000; ++i) {
    before += "line a " + std::to_string(i) + "\n";
    after += "line b " + std::to_string(i) + "\n";
  }
  const std::string diff = unifiedDiff("big", before, after, 3);
  std::string applied;
  std::string problem;
  ASSERT_TRUE(applyDiff(before, diff, applied, problem)) << problem;
  EXPECT_EQ(after, applied);
}

// An edit inside lines, diffed as its lines come, gives exactly the diff of the whole texts:
// random lines (CR LF, no line end at the end, empty lines), changed here and there, every context.
TEST(DiffStream, GivesWhatTheWholeDiffGives) {
  std::mt19937 random(21);
  const char* const pieces[] = {"a", "b", "ab ", "\r", "", "xyz", "a\r"};
  for (int round = 0; round < 400; ++round) {
    const std::size_t lines = random() % 40;
    std::vector<std::string> before(lines);
    std::vector<std::string> after(lines);
    // From 1 to 12: at 1 every line is changed, at 12 about one in twelve.
    const unsigned changeOdds = 1 + random() % 12;
    for (std::size_t i = 0; i < lines; ++i) {
      for (unsigned p = random() % 4; p > 0; --p) before[i] += pieces[random() % 7];
      after[i] = before[i];
      // No piece starts with "N", so a line picked here really differs from its old form.
      if (random() % changeOdds == 0) after[i] = after[i].empty() ? "new" : "N" + after[i].substr(1);
      // A last line without its line end has a byte at least: nothing is no line.
      const bool last = i + 1 == lines && !before[i].empty() && !after[i].empty();
      // Both sides keep or lose the last line end together, so the stream never gets a pair that
      // differs only in its LF.
      if (!last || random() % 2 == 0) {
        before[i] += "\n";
        after[i] += "\n";
      }
    }
    for (std::size_t context : {0, 1, 3}) {
      for (bool colour : {false, true}) {
        const DiffPalette palette = diffPalette(colour);
        // A new stream for each context and palette: it takes the line pairs in order, and finish
        // is called once after the last. With no lines at all it must still match the diff of two
        // empty texts.
        DiffStream stream("d/f.txt", context, palette);
        std::string old;
        std::string fresh;
        for (std::size_t i = 0; i < lines; ++i) {
          stream.line(before[i], after[i]);
          old += before[i];
          fresh += after[i];
        }
        ASSERT_EQ(unifiedDiff("d/f.txt", old, fresh, context, palette), stream.finish())
            << "round " << round << " context " << context << " colour " << colour;
      }
    }
  }
}

}  // namespace
}  // namespace tarnwick
