// Regular expressions in PCRE2 syntax (8-bit, with its JIT) matched within one line at a time.
// A compiled Regex is shared read-only by every thread; each thread matches with its own
// RegexScratch. Nothing here prints or throws: failures are values.
//
// A line is given without its line end, so a match never spans one, and ^ and $ are the line's
// start and end ($ only at the very end). Global replacement follows perl: after an empty match
// the same place is tried once more for a non-empty one, and then the search moves on by one
// character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick {

struct RegexSettings {
  bool ignoreCase = false;
  bool word = false;  // a match may not touch a word byte on either side (see literal_search.h)
  // The subject is UTF-8 text: the expression works on characters, with Unicode's properties for
  // \w, \d, \b, classes and case, a byte that is no part of valid UTF-8 never matches (nor
  // stops the search), and the word rule's word characters are the letters, numbers, marks and
  // '_' (so that a word written with a combining accent is one word). The expression must be valid
  // UTF-8 itself.
  bool unicode = false;
  // PCRE2's limits; 0 keeps its defaults. A search that reaches one fails; it never reports
  // "no match" instead.
  std::uint32_t matchLimit = 0;
  std::uint32_t depthLimit = 0;
  // Off only for tests, which compare the search with and without the literal prefix.
  bool usePrefix = true;
  // Matched over a window of a whole stream (matchInWindow) instead of one line: $ also before a
  // final LF, as perl has it, and no prefix search, which cannot see a prefix cut at the window.
  bool multiline = false;
};

// [start, stop) in the line; a group that did not take part is kUnsetGroup.
struct GroupSpan {
  std::size_t start = 0;
  std::size_t stop = 0;
};
inline constexpr GroupSpan kUnsetGroup = {std::string_view::npos, std::string_view::npos};
using GroupSpans = std::vector<GroupSpan>;  // [0] is the whole match

// The expression's groups, for checking a replacement template before the run.
struct GroupNaming {
  std::uint32_t groupCount = 0;                              // capturing groups, not counting $0
  std::vector<std::pair<std::string, std::uint32_t>> names;  // (name, number)
};

struct CompiledRegex;  // PCRE2's code, in regex_matcher.cpp

struct Regex {
  std::shared_ptr<const CompiledRegex> compiled;
  GroupNaming naming;
  // Every match begins with these bytes (folded when ignoreCase); empty when nothing is sure.
  std::string prefix;
};

// What a bad expression gets: PCRE2's words and the offset in the expression they refer to.
struct RegexError {
  std::string message;
  std::size_t offset = 0;
};

bool compileRegex(std::string_view expression, const RegexSettings& settings, Regex& regex, RegexError& error);

// The usage error for a bad expression: the reason, then the expression with a caret under the
// offset, e.g.  "missing closing parenthesis at offset 4\n  (ab[\n      ^". A tab in the
// expression is kept in the caret line so that the caret stands under the right column.
std::string describeRegexError(std::string_view expression, const RegexError& error);
// A literal text as an expression that matches the text itself: ASCII punctuation escaped, every
// other byte as it is, so that the literal prefix can be all of it.
std::string quotedLiteral(std::string_view text);

// The same display for any text and message.
std::string describeAtOffset(std::string_view text, const std::string& message, std::size_t offset);

// Per thread: PCRE2's match data and JIT stack. Made for one Regex; reusable across lines.
struct RegexScratchState;
struct RegexScratch {
  std::shared_ptr<RegexScratchState> state;
};
RegexScratch makeRegexScratch(const Regex& regex);

// Where the next search in a line starts. Reset (a default cursor) for each new line.
struct RegexCursor {
  std::size_t next = 0;
  bool afterEmpty = false;  // the last match was empty and ended at next
  bool done = false;
};

enum class RegexSearch { Found, NotFound, Failed };

// Finds the next match at or after the cursor and moves the cursor past it, by perl's rules for
// a global replacement. Found: groups holds the match and every group. Failed: a limit or
// another runtime error; failure holds PCRE2's words (e.g. "match limit exceeded").
RegexSearch nextRegexMatch(const Regex& regex, RegexScratch& scratch, std::string_view line, RegexCursor& cursor,
                           GroupSpans& groups, std::string& failure);

// A multi-line expression over a window of a stream. Partial: more bytes could still make a match
// that begins at partialStart, before which no match begins. more: bytes follow the window (otherwise its
// end is the stream's end). A match may look back before start into the window.
enum class WindowSearch { Found, NotFound, Partial, Failed };
// Search: the leftmost match at or after start. Anchored: only at start. Retry: anchored and not
// empty, perl's second try at the place of an empty match.
enum class WindowStart { Search, Anchored, Retry };
WindowSearch matchInWindow(const Regex& regex, RegexScratch& scratch, std::string_view window, std::size_t start,
                           WindowStart how, bool more, GroupSpans& groups, std::size_t& partialStart,
                           std::string& failure);

// How many bytes before the search start a match may look at: at least 1 (\b, the word rule).
std::size_t regexLookbehind(const Regex& regex);

// Whether the expression is multi-line and works in UTF-8 (a retry then steps by a character).
bool regexIsUtf(const Regex& regex);

// Searching a block of whole lines at once, one call of PCRE2 a match instead of one a candidate.
// An expression qualifies when nothing it may test lies outside the bytes it matches but the
// bytes right beside them through \b, \B or the word rule, which see a line end as they see the
// end of a line (no anchor, lookaround, back reference, atomic or possessive part, verb or
// condition), it cannot match empty, and it is not UTF-8 but by the unicode setting (whose invalid
// bytes part a block as they part a line): then a match over the block that lies
// within a line is the line's own match there, groups and all, and a line with a match has one
// over the block at the same place or before it.
bool regexSearchesBlocks(const Regex& regex);

// From now on a line given to nextRegexMatch that lies within `block` (whole lines, each but the
// last with its line end) is matched over the block; an empty block ends this. The block's bytes
// must stay in place until then.
void setRegexBlock(RegexScratch& scratch, std::string_view block);

// The start of the first match over the block at or after `from`, as the lines would find it
// (regexSearchesBlocks only). Failed: PCRE2 gave up over the block (a limit counts every start
// it tried); the lines must then be matched one by one.
RegexSearch findInBlock(const Regex& regex, RegexScratch& scratch, std::size_t from, std::size_t& start);

// The first match at or after `from` that a line of the block finds alone (regexSearchesBlocks
// only), groups and all in block offsets: the line's own match where the block's would run on
// past its line end, and each line alone once PCRE2 gave up over a block of this scratch. `from`
// is a line's start or the end of a match before in its line. Failed: the line that begins at
// failedLine (a block offset) failed alone, with PCRE2's words in failure.
RegexSearch nextMatchInBlock(const Regex& regex, RegexScratch& scratch, std::size_t from, GroupSpans& groups,
                             std::size_t& failedLine, std::string& failure);

// UTF-16 text searched in its own units, not in a UTF-8 copy: an expression that searches blocks
// by Unicode's rules is compiled for 16-bit units too, where the PCRE2 at hand has them.
bool regexSearchesUnits(const Regex& regex);

// As nextMatchInBlock over a block of whole lines of UTF-16 units in the machine's own byte order
// (regexSearchesUnits only), offsets and groups counted in units. Lone surrogates never match.
RegexSearch nextMatchInUnits(const Regex& regex, RegexScratch& scratch, std::u16string_view block, std::size_t from,
                             GroupSpans& groups, std::size_t& failedLine, std::string& failure);

}  // namespace tarnwick
