// Spans of a command-line edit: the find text or the markers, as literals or expressions, or the
// hits of a map, handed out left to right.
#include "match/edit_matcher.h"

namespace tarnwick {

namespace {

// The texts each mode uses, in their slots.
struct Slots {
  const std::string* first = nullptr;
  EditField firstField = EditField::Find;
  const std::string* second = nullptr;
};

Slots slotsOf(const EditPatternSettings& s) {
  switch (s.mode) {
    case MatchMode::Text: return {&s.findText, EditField::Find, nullptr};
    case MatchMode::BeginEnd: return {&s.beginText, EditField::Begin, &s.endText};
    case MatchMode::EndOnly: return {&s.endText, EditField::End, nullptr};
    case MatchMode::BeginOnly: return {&s.beginText, EditField::Begin, nullptr};
  }
  return {};
}

bool setSlot(const EditPatternSettings& s, std::size_t slot, const std::string& text, EditField field,
             EditMatcher& matcher, EditSetupError& error) {
  error.field = field;
  const bool literal = s.kind == FindKind::Literal;
  if (literal) {
    if (text.empty()) {
      error.message = "the text is empty";
      return false;
    }
    matcher.literal[slot] = makeLiteralPattern(text, s.ignoreCase, s.word);
    // Exact bytes are the same characters in UTF-8; only folding and the word rule differ.
    if (!s.unicode || !(s.ignoreCase || s.word)) return true;
  }
  RegexSettings settings = s.regexLimits;
  settings.ignoreCase = s.ignoreCase;
  settings.word = s.word;
  settings.unicode = s.unicode;
  const std::string expression = literal ? quotedLiteral(text) : text;
  RegexError regexError;
  if (!compileRegex(expression, settings, matcher.regex[slot], regexError)) {
    // A quoted literal fails only where it is no valid UTF-8; its offsets are not the user's.
    error.message = literal ? "not valid UTF-8, so it has no characters to match (" + regexError.message + ")"
                            : describeRegexError(expression, regexError);
    return false;
  }
  if (!literal) matcher.markers.push_back(matcher.regex[slot].naming);
  return true;
}

// One marker's next occurrence at or after `from` (for an expression, at the cursor, which
// carries perl's empty-match state): [start, stop) on success.
EditSearch findMarker(const EditMatcher& m, EditScratch& scratch, std::size_t slot, std::string_view line,
                      RegexCursor& cursor, std::size_t& start, std::size_t& stop, std::string& failure) {
  if (m.kind == FindKind::Literal && !m.regex[slot].compiled) {
    start = findLiteral(m.literal[slot], line, cursor.next);
    if (start == kNoMatch) return EditSearch::NotFound;
    stop = start + m.literal[slot].text.size();
    cursor.next = stop;
    return EditSearch::Found;
  }
  GroupSpans& groups = scratch.groups[slot];
  switch (nextRegexMatch(m.regex[slot], scratch.regex[slot], line, cursor, groups, failure)) {
    case RegexSearch::Found:
      start = groups[0].start;
      stop = groups[0].stop;
      return EditSearch::Found;
    case RegexSearch::NotFound: return EditSearch::NotFound;
    case RegexSearch::Failed: return EditSearch::Failed;
  }
  return EditSearch::Failed;
}

EditSearch nextMapHit(const EditMatcher& m, EditScratch& scratch, std::string_view line, EditCursor& cursor,
                      EditMatch& match, std::string& failure) {
  if (!cursor.mapScanned) {
    if (!findMapHits(m.map, scratch.map, line, scratch.hits, failure)) return EditSearch::Failed;
    cursor.mapScanned = true;
  }
  if (cursor.nextHit >= scratch.hits.size()) {
    cursor.done = true;
    return EditSearch::NotFound;
  }
  const MapHit& hit = scratch.hits[cursor.nextHit++];
  match = {hit.start, hit.stop, hit.stop, hit.key};
  return EditSearch::Found;
}

bool compileMultiline(const EditPatternSettings& s, const std::string& text, EditField field, Regex& regex,
                      EditSetupError& error) {
  RegexSettings settings = s.regexLimits;
  settings.ignoreCase = s.ignoreCase;
  settings.word = s.word;
  settings.unicode = s.unicode;
  settings.multiline = true;
  RegexError regexError;
  error.field = field;
  if (compileRegex(text, settings, regex, regexError)) return true;
  error.message = describeRegexError(text, regexError);
  return false;
}

// Each marker is compiled alone first, so that an error names its option and its own offset.
bool makeMultiline(const EditPatternSettings& s, EditMatcher& matcher, EditSetupError& error) {
  MultilineSpan& lines = matcher.lines;
  const bool literal = s.kind == FindKind::Literal;
  const auto expression = [literal](const std::string& text) { return literal ? quotedLiteral(text) : text; };
  if (s.mode == MatchMode::Text) {
    if (literal && s.findText.empty()) {
      error.field = EditField::Find;
      error.message = "the text is empty";
      return false;
    }
    if (!compileMultiline(s, expression(s.findText), EditField::Find, lines.whole, error)) return false;
  } else {
    if (s.mode != MatchMode::BeginEnd) {
      error.field = s.mode == MatchMode::EndOnly ? EditField::Begin : EditField::End;
      error.message = "a span across lines needs both --begin and --end";
      return false;
    }
    if (literal && (s.beginText.empty() || s.endText.empty())) {
      error.field = s.beginText.empty() ? EditField::Begin : EditField::End;
      error.message = "the text is empty";
      return false;
    }
    const std::string begin = expression(s.beginText);
    const std::string end = expression(s.endText);
    if (!compileMultiline(s, begin, EditField::Begin, lines.begin, error)) return false;
    if (!compileMultiline(s, end, EditField::End, lines.end, error)) return false;
    // \E ends a \Q that a marker leaves open, so that the bytes between stay outside it.
    // Without --include the match is what lies between the markers: the begin marker before \K,
    // the end marker in a lookahead, so that both keep the choices the whole expression made.
    const std::string whole = s.include ? "(?:" + begin + "\\E)(?s:.*?)(?:" + end + "\\E)"
                                        : "(?:" + begin + "\\E)\\K(?s:.*?)(?=(?:" + end + "\\E))";
    if (!compileMultiline(s, whole, EditField::Begin, lines.whole, error)) return false;
    lines.spans = true;
    // The markers' own search folds ASCII alone.
    if (literal && !s.word && !(s.unicode && s.ignoreCase)) {
      lines.beginLiteral = makeLiteralPattern(s.beginText, s.ignoreCase, false);
      lines.endLiteral = makeLiteralPattern(s.endText, s.ignoreCase, false);
    }
  }
  matcher.multiline = true;
  matcher.markers.push_back(lines.whole.naming);
  return true;
}

}  // namespace

bool makeEditMatcher(const EditPatternSettings& s, EditMatcher& matcher, EditSetupError& error) {
  matcher = EditMatcher{};
  matcher.kind = s.kind;
  matcher.mode = s.kind == FindKind::Map ? MatchMode::Text : s.mode;
  matcher.include = s.include;
  matcher.backslashEscapes = s.backslashEscapes;
  if (s.kind == FindKind::Map) {
    std::vector<std::string> keys;
    for (const KeyMapEntry& pair : s.pairs) {
      keys.push_back(pair.key);
      matcher.values.push_back(pair.value);
    }
    error.field = EditField::Map;
    return buildMapMatcher(keys, s.ignoreCase, s.word, s.mapBackend, matcher.map, error.message);
  }
  if (s.multiline) return makeMultiline(s, matcher, error);
  const Slots slots = slotsOf(s);
  if (!setSlot(s, 0, *slots.first, slots.firstField, matcher, error)) return false;
  if (slots.second != nullptr && !setSlot(s, 1, *slots.second, EditField::End, matcher, error)) return false;
  // The prefilter folds ASCII alone: under Unicode's folding a literal is as sure as its
  // expression's prefix.
  const bool literalSure = s.kind == FindKind::Literal && !(s.unicode && s.ignoreCase);
  const std::string& sure = literalSure ? *slots.first : matcher.regex[0].prefix;
  matcher.prefilter = makeLiteralPattern(sure, s.ignoreCase, false);
  return true;
}

const EditMatcher* matcherForText(const EditMatcher& matcher, bool unicodeText, std::string& failure) {
  if (!unicodeText) {
    if (matcher.bytesFailure.empty()) return &matcher;
    failure = matcher.bytesFailure;
    return nullptr;
  }
  if (!matcher.unicodeFailure.empty()) {
    failure = matcher.unicodeFailure;
    return nullptr;
  }
  return matcher.unicodeRules ? matcher.unicodeRules.get() : &matcher;
}

EditScratch makeEditScratch(const EditMatcher& matcher) {
  EditScratch scratch;
  for (std::size_t slot = 0; slot < 2; ++slot) {
    if (matcher.regex[slot].compiled) scratch.regex[slot] = makeRegexScratch(matcher.regex[slot]);
  }
  if (matcher.map.state) scratch.map = makeMapScratch(matcher.map);
  const Regex* lines[] = {&matcher.lines.whole, &matcher.lines.begin, &matcher.lines.end};
  for (std::size_t i = 0; i < 3; ++i) {
    if (lines[i]->compiled) scratch.lines[i] = makeRegexScratch(*lines[i]);
  }
  scratch.limits = makeLimitScratch(matcher.limits);
  return scratch;
}

EditSearch nextEditMatch(const EditMatcher& m, EditScratch& scratch, std::string_view line, EditCursor& cursor,
                         EditMatch& match, std::string& failure) {
  if (cursor.done) return EditSearch::NotFound;
  if (m.kind == FindKind::Map) return nextMapHit(m, scratch, line, cursor, match, failure);
  RegexCursor& at = cursor.regex;
  std::size_t start = 0;
  std::size_t stop = 0;
  EditSearch found = findMarker(m, scratch, 0, line, at, start, stop, failure);
  if (found != EditSearch::Found) {
    cursor.done = found == EditSearch::NotFound;
    return found;
  }
  switch (m.mode) {
    case MatchMode::Text: match = {start, stop, stop, 0}; break;
    case MatchMode::BeginEnd: {
      // The end marker is the first one after the whole begin marker. Where there is none, no
      // later begin marker can have one either.
      RegexCursor afterBegin;
      afterBegin.next = stop;
      std::size_t endStart = 0;
      std::size_t endStop = 0;
      found = findMarker(m, scratch, 1, line, afterBegin, endStart, endStop, failure);
      if (found != EditSearch::Found) {
        cursor.done = found == EditSearch::NotFound;
        return found;
      }
      match = m.include ? EditMatch{start, endStop, endStop, 0} : EditMatch{stop, endStart, endStop, 0};
      // A span that took no bytes at all is followed by perl's retry, as an empty match is.
      at = RegexCursor{};
      at.next = endStop;
      at.afterEmpty = start == endStop;
      break;
    }
    // A span from the line's start, or to its end, is the line's only one.
    case MatchMode::EndOnly:
      match = {0, m.include ? stop : start, stop, 0};
      cursor.done = true;
      break;
    case MatchMode::BeginOnly:
      match = {m.include ? start : stop, line.size(), line.size(), 0};
      cursor.done = true;
      break;
  }
  return EditSearch::Found;
}

bool parseReplacement(const EditMatcher& matcher, std::string_view text, ReplacementTemplate& parsed,
                      TemplateError& error) {
  parsed.pieces.clear();
  if (matcher.kind != FindKind::Regex) return true;
  return parseTemplate(text, matcher.markers, parsed, error, matcher.backslashEscapes);
}

void appendReplacement(const EditMatcher& matcher, const EditScratch& scratch, std::string_view line,
                       const EditMatch& match, const ReplacementTemplate& parsed, std::string_view text,
                       std::string& out) {
  switch (matcher.kind) {
    case FindKind::Map: out += matcher.values[match.key]; break;
    case FindKind::Literal: out += text; break;
    case FindKind::Regex:
      expandTemplate(parsed, line, {match.start, match.stop}, {&scratch.groups[0], &scratch.groups[1]}, out);
      break;
  }
}

}  // namespace tarnwick
