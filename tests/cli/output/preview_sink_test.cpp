// The preview's sink: new bytes written to it in pieces, compared with a real old file, and the
// texts a diff is made from.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "output/preview_sink.h"
#include "temp_folder.h"

namespace tarnwick {
namespace {

struct SinkCase {
  const char* name;
  std::string old;
  std::vector<std::string> pieces;  // the job's writes, in order
  bool differs;
};

std::string longText(std::size_t size, char last) {
  std::string text(size, 'x');
  text.back() = last;
  return text;
}

TEST(PreviewSink, ComparesWritesWithTheOldBytes) {
  const std::string big = longText(200000, 'x');
  const SinkCase cases[] = {
      {"both_empty", "", {}, false},
      {"same_in_pieces", "abc\ndef\n", {"ab", "c\nd", "ef\n"}, false},
      {"same_in_empty_pieces", "abc", {"", "abc", ""}, false},
      {"first_byte", "abc\n", {"xbc\n"}, true},
      {"in_a_later_piece", "abc\ndef\n", {"abc\n", "deF\n"}, true},
      {"new_shorter", "abc\ndef\n", {"abc\n"}, true},
      {"new_longer", "abc\n", {"abc\n", "more\n"}, true},
      {"new_into_empty", "", {"a"}, true},
      {"same_across_old_blocks", big, {big.substr(0, 70000), big.substr(70000)}, false},
      {"last_byte_of_a_long_file", big, {longText(200000, 'y')}, true},
      {"shorter_by_one_after_a_block", big, {big.substr(0, 65536), big.substr(65536, 200000 - 65537)}, true},
  };
  for (const SinkCase& row : cases) {
    TempFolder folder;
    folder.write("f", row.old);
    for (const bool keep : {false, true}) {
      PreviewSink sink(systemFiles(), keep);
      ASSERT_EQ(0u, sink.compareWith(folder.path("f"))) << row.name;
      std::string written;
      for (const std::string& piece : row.pieces) {
        EXPECT_EQ(0u, sink.write(sink.output(), piece.data(), static_cast<std::uint32_t>(piece.size()))) << row.name;
        written += piece;
      }
      EXPECT_EQ(row.differs, sink.finish()) << row.name;
      EXPECT_EQ(0u, sink.readFailure) << row.name;
      if (!keep || !row.differs) continue;
      std::string before;
      std::string after;
      ASSERT_TRUE(sink.bothTexts(before, after)) << row.name;
      EXPECT_EQ(row.old, before) << row.name;
      EXPECT_EQ(written, after) << row.name;
    }
  }
}

// The job learns what it writes to: a pipe (in order, no positions); other handles go on.
TEST(PreviewSink, IsAPipeToTheJobAndWritesNoFile) {
  TempFolder folder;
  folder.write("f", "same\nold\n");
  PreviewSink sink(systemFiles(), true);
  EXPECT_NE(0u, sink.compareWith(folder.path("missing")));
  ASSERT_EQ(0u, sink.compareWith(folder.path("f")));
  FileKind kind = FileKind::Unknown;
  EXPECT_EQ(0u, sink.kind(sink.output(), kind));
  EXPECT_EQ(FileKind::Pipe, kind);
  EXPECT_EQ(0u, sink.write(sink.output(), "same\nnew\n", 9));
  EXPECT_EQ(0u, sink.flush(sink.output()));
  EXPECT_EQ(0u, sink.close(sink.output()));
  EXPECT_TRUE(sink.finish());
  // The old file shrank before the diff's second read: the new text cannot be made from it.
  folder.write("f", "sa");
  std::string before;
  std::string after;
  EXPECT_FALSE(sink.bothTexts(before, after));
}

}  // namespace
}  // namespace tarnwick
