// The keep layout on several threads against the line-by-line reference: short inputs cut into
// segments at every position, with tiny blocks and output buffers so that a match, a line end or
// a held span across a boundary is always covered, writing at positions and in order.
#include "rewrite/keep_threaded.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "keep_reference.h"
#include "temp_folder.h"

namespace tarnwick {
namespace {

struct Outcome {
  std::string output;
  ChunkResult result;
};

Outcome runChunks(const TempFolder& folder, const Rule& r, const std::string& input, const ChunkSettings& settings) {
  folder.write("in.txt", input);
  ByteFileReader reader;
  reader.bind(folder.path("in.txt"));
  EXPECT_EQ(reader.openForReading(), 0u);
  ByteFileWriter writer;
  writer.bind(folder.path("out.txt"));
  EXPECT_EQ(writer.openForRewriting(), 0u);
  const KeepRule rule = makeKeepRule(makeLineRewriter(r.mode, r.find, r.begin, r.end, r.include), r.all, r.unchanged);
  Outcome outcome;
  outcome.result = rewriteInChunks(rule, "R", reader, input.size(), &writer, settings, nullptr, nullptr);
  writer.close();
  reader.close();
  outcome.output = folder.read("out.txt");
  return outcome;
}

std::uint64_t linesOf(const std::string& input) {
  std::uint64_t lines = 0;
  for (char c : input) lines += c == '\n';
  return lines + (!input.empty() && input.back() != '\n');
}

TEST(KeepChunks, BoundariesAtEveryPositionGiveTheReference) {
  TempFolder folder;
  const std::string nul(1, '\0');
  const std::vector<std::pair<std::string, Rule>> rows = {
      {"ab\rab\nxab\r\n\nab ab\x1a"
       "ab\n" +
           nul + "ab",
       text("ab")},
      {"abab\nab\r\r\nab", text("ab", true)},
      {"x[a]y[b]\n[c\n]\n[d]e", markers("[", "]", false, true)},
      {"ab]c]\r\nq\n]x", markers("", "]", true)},
      {"a[bc\r\nd[\n[e\r", markers("[", "", true)},
      {"ab\nx\n\nab\r\nyy", onlyMatched(text("ab"))},
  };
  for (const auto& [input, rule] : rows) {
    int taken = 0;
    const std::string expected = reference(rule, input, false, taken);
    for (std::size_t segment = 1; segment <= input.size() + 1; ++segment) {
      for (unsigned threads : {1u, 2u, 4u}) {
        for (bool positional : {true, false}) {
          ChunkSettings settings;
          settings.threads = threads;
          settings.segmentSize = segment;
          settings.blockSize = 1 + segment % 3;
          settings.outputLimit = 1 + segment % 4;
          settings.countLines = true;
          settings.positionalWrites = positional;
          const Outcome outcome = runChunks(folder, rule, input, settings);
          ASSERT_EQ(outcome.output, expected) << "input " << testing::PrintToString(input) << ", segment " << segment
                                              << ", threads " << threads << ", positional " << positional;
          EXPECT_EQ(outcome.result.failure, ChunkFailure::None);
          EXPECT_EQ(outcome.result.lines, linesOf(input));
        }
      }
    }
  }
}

TEST(KeepChunks, RandomInputsGiveTheReference) {
  TempFolder folder;
  std::mt19937 random(11);
  const std::vector<std::string> pieces = {"a", "b", "ab", "[", "]", "\r", "\n", "\r\n", "\x1a", "x", "\n\n"};
  const std::vector<std::string> needles = {"a", "ab", "ba", "[", "]", "a\r", "xx"};
  auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
  for (int round = 0; round < 300; ++round) {
    std::string input;
    const int count = static_cast<int>(random() % 200);
    for (int i = 0; i < count; ++i) input += pick(pieces);
    Rule r = random() % 2 == 0 ? text(pick(needles), random() % 2 == 0)
                               : markers(pick(needles), pick(needles), random() % 2 == 0, random() % 2 == 0);
    r.unchanged = random() % 4 != 0;
    int taken = 0;
    const std::string expected = reference(r, input, false, taken);
    ChunkSettings settings;
    settings.threads = 1 + random() % 6;
    settings.segmentSize = 1 + random() % 40;
    settings.blockSize = 1 + random() % 16;
    settings.outputLimit = 1 + random() % 64;
    settings.positionalWrites = random() % 2 == 0;
    const Outcome outcome = runChunks(folder, r, input, settings);
    ASSERT_EQ(outcome.output, expected) << "round " << round;
    EXPECT_EQ(outcome.result.counts.matches,
              static_cast<std::uint64_t>(std::count(expected.begin(), expected.end(), 'R')) -
                  static_cast<std::uint64_t>(std::count(input.begin(), input.end(), 'R')));
  }
}

// Lines longer than the page a segment's start is looked for in, and than whole segments (which
// are then empty), with matches at the input's first and last bytes and at line edges, in
// blocks larger than that page.
TEST(KeepChunks, LongLinesAcrossSegmentStartsGiveTheReference) {
  TempFolder folder;
  std::string input;
  for (std::size_t length : {1u, 4095u, 4096u, 4097u, 9000u, 13000u, 2u, 5000u, 30u}) {
    std::string line(length, 'x');
    line.replace(0, std::min<std::size_t>(2, length), "ab", 0, std::min<std::size_t>(2, length));
    if (length >= 4) line.replace(length - 2, 2, "ab");
    input += line + (length % 2 == 0 ? "\r\n" : "\n");
  }
  input += "xxab";
  const Rule rule = text("ab", true);
  int taken = 0;
  const std::string expected = reference(rule, input, false, taken);
  for (std::size_t segment : {3000u, 4096u, 5000u, 12000u}) {
    for (std::size_t block : {4096u, 6000u, 20000u}) {
      ChunkSettings settings;
      settings.threads = 3;
      settings.segmentSize = segment;
      settings.blockSize = block;
      settings.outputLimit = segment + segment / 4;
      settings.countLines = true;
      const Outcome outcome = runChunks(folder, rule, input, settings);
      ASSERT_EQ(outcome.output, expected) << "segment " << segment << ", block " << block;
      EXPECT_EQ(outcome.result.lines, linesOf(input));
    }
  }
}

// Samples of 128 bytes at four places, all the threads from one match in 100 bytes, else as many
// as write at once: what each input is given of 6 wanted.
TEST(KeepChunks, ThreadsAreStartedWhereTheSamplesHoldEnoughMatches) {
  TempFolder folder;
  const std::string plain = "a plain line of text without it\n";  // 32 bytes
  const std::string matched = "a line of text that holds ab\n";   // 30 bytes
  auto times = [](const std::string& piece, int count) {
    std::string all;
    for (int i = 0; i < count; ++i) all += piece;
    return all;
  };
  struct Row {
    const char* name;
    std::string input;
    Rule rule;
    unsigned expected;
  };
  const std::vector<Row> rows = {
      {"empty", "", text("ab"), 2},
      {"no match", times(plain, 64), text("ab"), 2},
      {"every line", times(matched, 64), text("ab"), 6},
      {"every line, only matched kept", times(matched, 64), onlyMatched(text("ab")), 6},
      {"one match, in the first sample", matched + times(plain, 64), text("ab"), 2},
      // Only the second half matches: the samples there find it.
      {"dense in the second half", times(plain, 32) + times(matched, 34), text("ab"), 6},
      {"smaller than a sample, last line open", "ab\nab\nxab", text("ab"), 6},
      {"a text with a line feed never matches", times(matched, 64), text("b\na"), 2},
      // A line longer than a sample gives no sample: the threads would take it on one of them.
      {"one long line", times("ab", 200), text("ab"), 2},
  };
  ThreadsProbe probe;
  probe.samples = 4;
  probe.sampleSize = 128;
  probe.bytesPerMatch = 100;
  for (const Row& row : rows) {
    folder.write("in.txt", row.input);
    ByteFileReader reader;
    reader.bind(folder.path("in.txt"));
    ASSERT_EQ(reader.openForReading(), 0u);
    const Rule& r = row.rule;
    const KeepRule rule = makeKeepRule(makeLineRewriter(r.mode, r.find, r.begin, r.end, r.include), r.all, r.unchanged);
    EXPECT_EQ(threadsFor(rule, "R", reader, row.input.size(), 6, probe), row.expected) << row.name;
    EXPECT_EQ(threadsFor(rule, "R", reader, row.input.size(), 2, probe), 2u) << row.name;
    EXPECT_EQ(threadsFor(rule, "R", reader, row.input.size(), 1, probe), 1u) << row.name;
  }
  ByteFileReader unopened;
  const KeepRule rule = makeKeepRule(makeLineRewriter(MatchMode::Text, "ab", "", "", true), false, true);
  EXPECT_EQ(threadsFor(rule, "R", unopened, 1000, 6, probe), 2u);
}

// How a run of `a`s ends when a reader that was never opened is read, and when a stop is asked
// for at once: with the failure, and nothing hangs.
TEST(KeepChunks, FailuresEndTheRun) {
  TempFolder folder;
  folder.write("in.txt", std::string(100000, 'a'));
  const KeepRule rule = makeKeepRule(makeLineRewriter(MatchMode::Text, "a", "", "", true), true, true);
  ChunkSettings settings;
  settings.threads = 3;
  settings.segmentSize = 10;
  settings.blockSize = 3;
  ByteFileReader unopened;
  EXPECT_EQ(rewriteInChunks(rule, "R", unopened, 1000, nullptr, settings, nullptr, nullptr).failure,
            ChunkFailure::Read);
  ByteFileReader reader;
  reader.bind(folder.path("in.txt"));
  ASSERT_EQ(reader.openForReading(), 0u);
  EXPECT_EQ(rewriteInChunks(
                rule, "R", reader, 100000, nullptr, settings, [] { return true; }, nullptr)
                .failure,
            ChunkFailure::Stopped);
}

}  // namespace
}  // namespace tarnwick
