// The hunk --interactive shows for one change: its header, the context, the line before and after.
#include <gtest/gtest.h>

#include <string>

#include "output/questions.h"

namespace tarnwick {
namespace {

TEST(Questions, ChangeHunkShowsTheLineBeforeAndAfterInItsContext) {
  SpanOffer span;
  span.lineNumber = 7;
  span.line = "say a word";
  span.lineEnd = "\n";
  // Bytes 4 to 5 are the lone "a"; the "a" inside "say" must stay as it is.
  span.start = 4;
  span.stop = 5;
  span.replacement = "one";
  const struct {
    const char* name;
    std::string before;
    std::string after;
    std::string lineEnd;
    std::string hunk;
  } cases[] = {
      {"context_both_sides", "six\n", "eight\n", "\n", "@@ f.txt:7 @@\n six\n-say a word\n+say one word\n eight\n"},
      {"alone", "", "", "\n", "@@ f.txt:7 @@\n-say a word\n+say one word\n"},
      {"last_line_without_its_end", "six\n", "", "",
       "@@ f.txt:7 @@\n six\n-say a word\n\\ No newline at end of file\n+say one word\n\\ No newline at end of file\n"},
  };
  for (const auto& row : cases) {
    // An empty line end stands for a last line without LF, so the marker follows both the old and
    // the new line.
    span.lineEnd = row.lineEnd;
    EXPECT_EQ(row.hunk, changeHunk("f.txt", span, row.before, row.after, DiffPalette{})) << row.name;
  }
  // The replacement equals the text it replaces, so a note takes the place of two identical lines.
  span.replacement = "a";
  EXPECT_EQ("@@ f.txt:7 @@\n(the line stays as it is)\n", changeHunk("f.txt", span, "", "", DiffPalette{}));
}

}  // namespace
}  // namespace tarnwick
