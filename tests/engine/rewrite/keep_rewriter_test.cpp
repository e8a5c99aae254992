// The layout-keeping rewrite against a small line-by-line reference kept here: the awkward-byte
// table with its exact bytes, and random inputs, fed in every block size from 1 to 64 and a few
// large ones, so that a match or a line end across a block boundary is always covered.
#include "rewrite/keep_rewriter.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "keep_reference.h"

namespace tarnwick {
namespace {

// The sink's way out: the context is the string that gathers the output. It always returns true,
// so no run here covers a failed write.
bool collect(void* context, const char* data, std::size_t size) {
  static_cast<std::string*>(context)->append(data, size);
  return true;
}

// The text lives here because nextNumbered hands out only a view of it. The object must outlive
// the run, and each take overwrites the text before it.
struct Numbered {
  int taken = 0;
  std::string text;
};

// Gives <1>, <2>, <3> and so on, one number for each take. A replacement taken without a match, or
// in the wrong order, shifts every later number and so shows in the output.
bool nextNumbered(void* context, std::string_view& text) {
  Numbered& n = *static_cast<Numbered*>(context);
  n.text = "<" + std::to_string(++n.taken) + ">";
  text = n.text;
  return true;
}

// Runs the rewriter as the job does: a block of new bytes after what was left unconsumed.
std::string rewriteInBlocks(const Rule& r, const std::string& input, std::size_t block, bool numbered) {
  LineRewriter line = makeLineRewriter(r.mode, r.find, r.begin, r.end, r.include);
  const KeepRule rule = makeKeepRule(line, r.all, r.unchanged);
  std::string out;
  ByteSink sink;
  // The output buffer is asked for at the size of the input block, so small blocks also exercise
  // an output that fills up often.
  sink.reserve(block);
  sink.writeOut = collect;
  sink.context = &out;
  ReplacementSupply supply;
  Numbered numbers;
  if (numbered) {
    supply.next = nextNumbered;
    supply.context = &numbers;
  } else {
    supply.fixed = "R";
  }
  // State and counts live across all the calls of one run, since a line may be spread over many
  // blocks.
  KeepState state;
  KeepCounts counts;
  std::string held;
  std::size_t at = 0;
  for (;;) {
    // Six bytes in blocks of four give 4, 2 and then 0. The end is told only by that last call,
    // which brings no new bytes; an empty input makes this call alone.
    const std::size_t got = std::min(block, input.size() - at);
    held.append(input, at, got);
    at += got;
    const bool atEnd = got == 0;
    const KeepResult result = rewriteKeep(rule, state, held.data(), held.size(), atEnd, sink, supply, counts);
    EXPECT_EQ(result.end, KeepEnd::More);
    // Bytes not consumed stay in front, and the next block is appended to them, so a match cut by
    // a boundary becomes whole again.
    held.erase(0, result.consumed);
    if (atEnd) break;
  }
  // At the end nothing may be held back: the last call has to consume the whole rest.
  EXPECT_TRUE(held.empty());
  // The sink may still hold bytes, so it is flushed before the string is returned.
  sink.flush();
  return out;
}

struct AwkwardCase {
  const char* name;
  std::string input;
  Rule rule;
  std::string expected;
};

// Built by length, because "\0" as a plain literal would convert to an empty string. It stands
// before the table, whose initialiser uses it.
const std::string kNul(1, '\0');

// R is the replacement in every row. In cr_of_cr_lf_is_no_data the first CR belongs to its line
// end, so b CR is not found there; the last CR has no LF after it, is data and is replaced.
// Literals are split after \x1a because a following a or b would be read as another hex digit.
const std::vector<AwkwardCase> kAwkward = {
    {"lone_cr_is_data", "ab\rab\n", text("ab"), "R\rab\n"},
    {"lone_cr_is_data_all", "ab\rab\n", text("ab", true), "R\rR\n"},
    {"cr_cr_lf", "ab\r\r\n", text("ab"), "R\r\r\n"},
    {"cr_of_cr_lf_is_no_data", "ab\r\nab\r", text("b\r"), "ab\r\naR"},
    {"lone_cr_before_cr_lf_is_data", "ab\r\r\n", text("b\r"), "aR\r\n"},
    {"byte_26_at_line_start",
     "\x1a"
     "ab\nab\n",
     text("ab"), "\x1aR\nR\n"},
    {"byte_26_inside",
     "a\x1a"
     "b ab\n",
     text("ab"),
     "a\x1a"
     "b R\n"},
    {"byte_26_found",
     "a\x1a"
     "b\n",
     text("\x1a"), "aRb\n"},
    {"nul", "a" + kNul + "b ab\n", text("ab"), "a" + kNul + "b R\n"},
    {"nul_found", "a" + kNul + "b\n", text(kNul), "aRb\n"},
    {"no_final_line_end", "x\nab", text("ab"), "x\nR"},
    {"only_line_ends", "\n\r\n\n", text("ab"), "\n\r\n\n"},
    {"empty_file", "", text("ab"), ""},
    {"first_match_per_line", "abab\nab\n", text("ab"), "Rab\nR\n"},
    {"every_match_never_overlapping", "aaaa\n", text("aa", true), "RR\n"},
    {"find_with_line_feed_never_matches", "a\nb\n", text("a\nb"), "a\nb\n"},
    {"span_include", "x[a]y[b]\n", markers("[", "]", true), "xRy[b]\n"},
    {"span_no_include_all", "x[a]y[b]\n", markers("[", "]", false, true), "x[R]y[R]\n"},
    {"span_same_markers_all", "|a|b|c|\n", markers("|", "|", false, true), "|R|b|R|\n"},
    {"span_not_across_lines", "[a\n]\n", markers("[", "]", true), "[a\n]\n"},
    {"span_end_marker_not_the_line_end_cr", "[a\r\n", markers("[", "\r", true), "[a\r\n"},
    {"span_lone_cr_end_marker", "[a\rb\n", markers("[", "\r", true), "Rb\n"},
    {"end_only_from_line_start", "ab]c]\r\n", markers("", "]", true, true), "Rc]\r\n"},
    {"end_only_no_include", "x\nab]c\n", markers("", "]", false), "x\nR]c\n"},
    {"begin_only_to_line_end_keeps_cr_lf", "a[bc\r\nd\n", markers("[", "", true), "aR\r\nd\n"},
    {"begin_only_keeps_lone_cr_as_data", "a[b\r", markers("[", "", false), "a[R"},
    {"begin_only_drops_lone_cr_before_cr_lf", "a[b\r\r\n", markers("[", "", false), "a[R\r\n"},
    {"only_matched_lines", "ab\nx\n\nab", onlyMatched(text("ab")), "R\nR"},
    {"only_matched_lines_all", "abab\r\nx\n", onlyMatched(text("ab", true)), "RR\r\n"},
};

const std::vector<std::size_t> kBlockSizes = [] {
  std::vector<std::size_t> sizes;
  for (std::size_t size = 1; size <= 64; ++size) sizes.push_back(size);
  for (std::size_t size : {100, 1000, 4096, 65536}) sizes.push_back(size);
  return sizes;
}();

TEST(KeepRewriter, AwkwardBytesAtEveryBlockSize) {
  for (const AwkwardCase& row : kAwkward) {
    int taken = 0;
    // Ties the reference to bytes written by hand, since the random test has nothing else to judge
    // by.
    ASSERT_EQ(reference(row.rule, row.input, false, taken), row.expected) << "reference, row " << row.name;
    for (std::size_t block : kBlockSizes) {
      EXPECT_EQ(rewriteInBlocks(row.rule, row.input, block, false), row.expected)
          << "row " << row.name << ", block " << block;
    }
  }
}

TEST(KeepRewriter, RandomInputsMatchTheReference) {
  // The fixed seed makes a failing round come again in the next run of the same build.
  std::mt19937 random(20261222);
  const std::vector<std::string> pieces = {"a", "b", "ab", "[", "]", "|", "\r", "\n", "\r\n", "\x1a", kNul, "x"};
  const std::vector<std::string> needles = {"a", "b", "ab", "ba", "[", "]", "|", "a\r", "\r", "aba", "xx", "a]"};
  auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
  for (int round = 0; round < 20000; ++round) {
    std::string input;
    // From 0 to 59 pieces, so empty inputs occur too.
    const int count = static_cast<int>(random() % 60);
    for (int i = 0; i < count; ++i) input += pick(pieces);
    Rule r;
    switch (random() % 4) {
      case 0: r = text(pick(needles), random() % 2 == 0); break;
      case 1: r = markers(pick(needles), pick(needles), random() % 2 == 0, random() % 2 == 0); break;
      case 2: r = markers("", pick(needles), random() % 2 == 0, random() % 2 == 0); break;
      default: r = markers(pick(needles), "", random() % 2 == 0, random() % 2 == 0); break;
    }
    r.unchanged = random() % 4 != 0;
    const bool numbered = random() % 2 == 0;
    // Counting restarts each round, as the fresh Numbered in rewriteInBlocks does.
    int taken = 0;
    const std::string expected = reference(r, input, numbered, taken);
    const std::size_t block = kBlockSizes[random() % kBlockSizes.size()];
    ASSERT_EQ(rewriteInBlocks(r, input, block, numbered), expected)
        << "round " << round << ", block " << block << ", mode " << static_cast<int>(r.mode) << ", find '" << r.find
        << "' begin '" << r.begin << "' end '" << r.end << "' include " << r.include << " all " << r.all
        << " unchanged " << r.unchanged;
  }
}

// A line far longer than the block without a line end is not held: only a few bytes stay.
TEST(KeepRewriter, LongLineIsNotHeld) {
  const KeepRule rule = makeKeepRule(makeLineRewriter(MatchMode::Text, "needle", "", "", true), false, true);
  std::string out;
  ByteSink sink;
  sink.reserve(64);
  sink.writeOut = collect;
  sink.context = &out;
  ReplacementSupply supply;
  supply.fixed = "N";
  KeepState state;
  KeepCounts counts;
  // No q occurs in the needle, so not even its first byte is ever found.
  const std::string block(4096, 'q');
  const KeepResult result = rewriteKeep(rule, state, block.data(), block.size(), false, sink, supply, counts);
  // The needle has six bytes, so at most the last five could begin a match that the next block
  // completes: at least 4091 of the 4096 must be consumed.
  EXPECT_GE(result.consumed, block.size() - 5);
}

}  // namespace
}  // namespace tarnwick
