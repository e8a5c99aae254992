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
