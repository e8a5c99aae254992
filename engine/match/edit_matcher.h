// The matching half of a command-line edit, chosen once per run: a literal or a regular
// expression (--find, or --begin/--end markers), or many literal pairs (--map), each with the
// case and word rules. It finds the spans to replace in one line, left to right, and makes each
// span's replacement. An EditMatcher is shared read-only by every thread; each thread matches
// with its own EditScratch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "match/map/key_map.h"
#include "rewrite/line_rewriter.h"
#include "match/line_limits.h"
#include "match/literal_search.h"
#include "match/map/map_matcher.h"
#include "match/regex_matcher.h"
#include "match/replacement_template.h"

namespace tarnwick {

enum class FindKind { Literal, Regex, Map };

struct EditPatternSettings {
  FindKind kind = FindKind::Literal;
  std::string findText;
  std::string beginText;
  std::string endText;
  MatchMode mode = MatchMode::Text;  // Literal and Regex; Map is always Text
  bool include = true;
  bool ignoreCase = false;
  bool word = false;
  std::vector<KeyMapEntry> pairs;  // Map
  MapBackend mapBackend = MapBackend::Auto;
  RegexSettings regexLimits;      // only its limits are used
  bool backslashEscapes = false;  // Regex: templates take \1, \U, \n and the rest (see replacement_template.h)
  // Matches may cross line ends: Literal and Regex then become one expression over the stream
  // (see MultilineSpan); only --find and --begin with --end.
  bool multiline = false;
  // The text is UTF-8 (RegexSettings::unicode): expressions work on characters, and a literal
  // folds and keeps the word rule by Unicode's rules, through an expression of its own. A map
  // keeps the ASCII rules.
  bool unicode = false;
};

// Which setting a setup error is about, so the caller can name its option.
enum class EditField { Find, Begin, End, Map };

struct EditSetupError {
  EditField field = EditField::Find;
  std::string message;  // for a bad expression: the reason, the expression and the caret
};

// The multi-line form of an edit: `whole` finds each match over a window of the stream (a literal
// quoted, a span as begin, the fewest bytes of any kind, end; with --no-include only the bytes
// between the markers). begin and end (spans only): each marker alone, compiled first so that an
// error names its option; end also finds the end marker's bytes after a --no-include match.
// beginLiteral and endLiteral: set for a literal span without the word rule, which is then found
// by its two markers alone (the first end marker after a begin marker closes it), so that neither
// an open span nor a given-up one is searched again.
struct MultilineSpan {
  Regex whole;
  Regex begin;
  Regex end;
  bool spans = false;
  LiteralPattern beginLiteral;
  LiteralPattern endLiteral;
};

// Invariants: the markers the mode uses are set (literals non-empty); in Regex, markers[i] is the
// naming of expression i (the find expression, or the begin marker then the end marker, or the
// only marker), which is what a template's groups refer to.
struct EditMatcher {
  FindKind kind = FindKind::Literal;
  MatchMode mode = MatchMode::Text;
  bool include = true;
  LiteralPattern literal[2];  // Literal: [0] find, begin or the only marker; [1] the end marker
  // Regex: the same places. Literal: set where the literal is found through an expression (the
  // Unicode rules of case and words), which then decides alone.
  Regex regex[2];
  std::vector<GroupNaming> markers;
  MapMatcher map;
  std::vector<std::string> values;  // Map: the value of each key, by key number
  // Bytes that every line with a span holds (the first marker, or an expression's literal
  // prefix), so that a whole block can be searched for them first; text empty when none is sure.
  LiteralPattern prefilter;
  bool backslashEscapes = false;
  // Set after makeEditMatcher, which starts from none.
  LineLimits limits;
  bool multiline = false;
  MultilineSpan lines;  // when multiline; markers then holds the naming of lines.whole alone
  // For a run whose files may be bytes or Unicode text, one at a time: the same edit made with
  // unicode set, for the files in UTF-8 or UTF-16 (this one then serves the bytes); null where the
  // two would match alike. unicodeFailure: why it could not be made (a text or expression that is
  // no valid UTF-8), for a file that needs it; empty otherwise.
  std::shared_ptr<const EditMatcher> unicodeRules;
  std::string unicodeFailure;
  // The reverse, where only the Unicode rules could be made (an expression naming a character
  // beyond a byte): this matcher has them, and bytesFailure says why a file of bytes cannot take it.
  std::string bytesFailure;
};

bool makeEditMatcher(const EditPatternSettings& settings, EditMatcher& matcher, EditSetupError& error);

// The matcher for a file's text: the Unicode variant for UTF-8 and UTF-16 text where there is one;
// null with the reason in failure when the rules of that text could not be made.
const EditMatcher* matcherForText(const EditMatcher& matcher, bool unicodeText, std::string& failure);

struct EditScratch {
  RegexScratch regex[2];
  RegexScratch lines[3];  // multiline: whole, begin, end
  MapScratch map;
  std::vector<MapHit> hits;
  GroupSpans groups[2];  // the groups of the last span found, for its replacement
  LimitScratch limits;   // its lineNumber is set by the run before each line
};
EditScratch makeEditScratch(const EditMatcher& matcher);

// Where the next search in a line starts; a default cursor for each new line.
struct EditCursor {
  RegexCursor regex;
  std::size_t next = 0;
  bool done = false;
  bool mapScanned = false;
  std::size_t nextHit = 0;
};

// One span to replace: [start, stop) of the line; the search goes on at resume (after the end
// marker, also when --no-include keeps it). key: Map only.
struct EditMatch {
  std::size_t start = 0;
  std::size_t stop = 0;
  std::size_t resume = 0;
  std::uint32_t key = 0;
};

enum class EditSearch { Found, NotFound, Failed };

// The next span at or after the cursor; Failed with the reason (a regular expression's limit,
// a library's scan) in failure.
EditSearch nextEditMatch(const EditMatcher& matcher, EditScratch& scratch, std::string_view line, EditCursor& cursor,
                         EditMatch& match, std::string& failure);

// Checks a replacement text against the expressions' groups (Regex only; any text is fine for
// the other kinds, which take it as it is).
bool parseReplacement(const EditMatcher& matcher, std::string_view text, ReplacementTemplate& parsed,
                      TemplateError& error);

// Appends the replacement of the span last found with this scratch: Map the key's value, Regex
// the template's expansion, Literal the text itself.
void appendReplacement(const EditMatcher& matcher, const EditScratch& scratch, std::string_view line,
                       const EditMatch& match, const ReplacementTemplate& parsed, std::string_view text,
                       std::string& out);

// The replacement when it does not depend on the match's bytes (a literal's text, a map's value, a
// template without references), so that it need not be expanded; a null view otherwise.
inline std::string_view plainReplacement(const EditMatcher& matcher, const EditMatch& match,
                                         const ReplacementTemplate& parsed, std::string_view text) {
  switch (matcher.kind) {
    case FindKind::Map: return matcher.values[match.key];
    case FindKind::Literal: return text.data() != nullptr ? text : std::string_view("", 0);
    case FindKind::Regex: break;
  }
  if (parsed.pieces.empty()) return std::string_view("", 0);
  if (parsed.pieces.size() == 1 && parsed.pieces[0].kind == TemplatePiece::Kind::Text) return parsed.pieces[0].text;
  return {};
}

// What a line's rewriting ended with: Failed carries the reason (a limit, a bad template from the
// replacement file); Stopped means take() said no, having recorded why itself.
enum class EditLineEnd { Done, Failed, Stopped };

// Rewrites one line: the first span, or with all every span, each replaced in turn. The new line
// goes out through put(data, size) in pieces, and only when there is a span (spans receives the
// number replaced); a line without one is left to the caller, uncopied. take(text, parsed) gives
// the next replacement: its text, and its parsed template or nullptr to have it parsed here (a
// replacement file's line); it is called once for each span, after the span is certain. On
// Failed or Stopped the pieces put so far are no whole line.
// decide(match, replacement) may leave a span as it is (false): it is then copied as it was, is not
// counted in spans, and with !all the line has no further span.
template <class Take, class Put, class Decide>
EditLineEnd rewriteEditLineTo(const EditMatcher& matcher, EditScratch& scratch, std::string_view line, bool all,
                              Take&& take, Put&& put, Decide&& decide, std::string& replacement, std::size_t& spans,
                              std::string& failure) {
  spans = 0;
  if (matcher.limits.any()) {
    switch (checkLine(matcher.limits, scratch.limits, line, failure)) {
      case LimitCheck::Edit: break;
      case LimitCheck::Skip: return EditLineEnd::Done;
      case LimitCheck::Failed: return EditLineEnd::Failed;
    }
  }
  EditCursor cursor;
  EditMatch match;
  ReplacementTemplate ownTemplate;
  std::size_t copied = 0;
  for (;;) {
    const EditSearch found = nextEditMatch(matcher, scratch, line, cursor, match, failure);
    if (found == EditSearch::Failed) return EditLineEnd::Failed;
    if (found == EditSearch::NotFound) break;
    std::string_view text;
    const ReplacementTemplate* parsed = nullptr;
    if (!take(text, parsed)) return EditLineEnd::Stopped;
    if (parsed == nullptr) {
      TemplateError error;
      if (!parseReplacement(matcher, text, ownTemplate, error)) {
        failure = "bad replacement: " + describeTemplateError(text, error);
        return EditLineEnd::Failed;
      }
      parsed = &ownTemplate;
    }
    std::string_view made = plainReplacement(matcher, match, *parsed, text);
    if (made.data() == nullptr) {
      replacement.clear();
      appendReplacement(matcher, scratch, line, match, *parsed, text, replacement);
      made = replacement;
    }
    // A span left as it is goes out later with the bytes around it.
    if (!decide(match, made)) {
      if (!all) break;
      continue;
    }
    ++spans;
    put(line.data() + copied, match.start - copied);
    put(made.data(), made.size());
    // What --no-include keeps of the end marker is copied, never searched again.
    put(line.data() + match.stop, match.resume - match.stop);
    copied = match.resume;
    ++scratch.limits.spansDone;
    if (!all || scratch.limits.spansDone >= matcher.limits.maxSpans) break;
  }
  if (spans > 0) put(line.data() + copied, line.size() - copied);
  return EditLineEnd::Done;
}

// Every span replaced.
template <class Take, class Put>
EditLineEnd rewriteEditLineTo(const EditMatcher& matcher, EditScratch& scratch, std::string_view line, bool all,
                              Take&& take, Put&& put, std::string& replacement, std::size_t& spans,
                              std::string& failure) {
  auto every = [](const EditMatch&, std::string_view) { return true; };
  return rewriteEditLineTo(matcher, scratch, line, all, take, put, every, replacement, spans, failure);
}

// The same into a string: out holds the new line, or stays empty when there is no span.
template <class Take>
EditLineEnd rewriteEditLine(const EditMatcher& matcher, EditScratch& scratch, std::string_view line, bool all,
                            Take&& take, std::string& out, std::size_t& spans, std::string& failure) {
  out.clear();
  std::string replacement;
  auto put = [&out](const char* data, std::size_t size) { out.append(data, size); };
  return rewriteEditLineTo(matcher, scratch, line, all, take, put, replacement, spans, failure);
}

}  // namespace tarnwick
