// PCRE2 behind the line matcher: compiling, the literal prefix, perl's empty-match rule.
#include "match/regex_matcher.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cstring>

#include "match/byte_search.h"
#include "match/literal_search.h"

namespace tarnwick {

struct CompiledRegex {
  CompiledRegex() = default;
  CompiledRegex(const CompiledRegex&) = delete;
  CompiledRegex& operator=(const CompiledRegex&) = delete;
  ~CompiledRegex() {
    pcre2_code_free(search);
    pcre2_code_free(anchored);
#if TARNWICK_HAVE_PCRE2_16
    pcre2_code_free_16(units);
#endif
  }

  pcre2_code* search = nullptr;
  // The same expression compiled anchored: the JIT takes PCRE2_ANCHORED only at compile time,
  // and both the candidates of the prefix and perl's retry after an empty match need it.
  pcre2_code* anchored = nullptr;
  bool searchJit = false;
  bool anchoredJit = false;
  bool utf = false;
  LiteralPattern prefix;  // text empty when there is no usable prefix
  std::uint32_t matchLimit = 0;
  std::uint32_t depthLimit = 0;
  std::uint32_t lookbehind = 0;
  bool blockSafe = false;  // see regexSearchesBlocks
#if TARNWICK_HAVE_PCRE2_16
  pcre2_code_16* units = nullptr;  // the search for UTF-16 text, JIT-compiled, or none
#endif
};

struct RegexScratchState {
  RegexScratchState() = default;
  RegexScratchState(const RegexScratchState&) = delete;
  RegexScratchState& operator=(const RegexScratchState&) = delete;
  ~RegexScratchState() {
    pcre2_match_data_free(data);
    pcre2_match_context_free(context);
    pcre2_jit_stack_free(jitStack);
#if TARNWICK_HAVE_PCRE2_16
    pcre2_match_data_free_16(unitsData);
    pcre2_match_context_free_16(unitsContext);
    pcre2_jit_stack_free_16(unitsJitStack);
#endif
  }

  pcre2_match_data* data = nullptr;
  pcre2_match_context* context = nullptr;
  pcre2_jit_stack* jitStack = nullptr;
  // The block lines are cut from (setRegexBlock), and the last search over it: from
  // blockSearchedFrom on, the first match is blockMatch (block offsets), or none.
  std::string_view block;
  bool blockSearched = false;
  bool blockFound = false;
  std::size_t blockSearchedFrom = 0;
  GroupSpans blockMatch;
  // PCRE2 gave up over a block: nextMatchInBlock takes the lines alone from then on, since the
  // next block is likely to cost as much before it fails too.
  bool blocksFailed = false;
#if TARNWICK_HAVE_PCRE2_16
  pcre2_match_data_16* unitsData = nullptr;
  pcre2_match_context_16* unitsContext = nullptr;
  pcre2_jit_stack_16* unitsJitStack = nullptr;
#endif
};

namespace {

// The JIT starts on a small stack and grows it up to this; a pattern that needs more fails with
// PCRE2's "JIT stack limit reached", as the interpreter fails at its depth limit.
constexpr std::size_t kJitStackStart = 32 * 1024;
constexpr std::size_t kJitStackMax = 1024 * 1024;

std::string pcre2Message(int code) {
  PCRE2_UCHAR buffer[256];
  const int length = pcre2_get_error_message(code, buffer, sizeof buffer);
  if (length < 0) return "PCRE2 error " + std::to_string(code);
  return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
}

bool isAsciiPunctuation(char c) {
  const unsigned char b = static_cast<unsigned char>(c);
  return b > ' ' && b < 0x7f && !isWordByte(c);
}

// The place after the character class that opens at e[open] (its ']', a ']' right after the
// '[' or '[^', escapes and [:name:] being part of it).
std::size_t classEnd(std::string_view e, std::size_t open) {
  std::size_t j = open + 1;
  if (j < e.size() && e[j] == '^') ++j;
  if (j < e.size() && e[j] == ']') ++j;
  while (j < e.size() && e[j] != ']') {
    if (e[j] == '\\') {
      j += 2;
    } else if (e.compare(j, 2, "[:") == 0 && e.find(":]", j + 2) != std::string_view::npos) {
      j = e.find(":]", j + 2) + 2;
    } else {
      ++j;
    }
  }
  return j + 1;
}

// Whether the expression turns on extended mode anywhere (its comments and spaces would fool
// the scan below) or has an alternative at the top level (then no prefix is shared by all).
bool prefixUnsafe(std::string_view e) {
  int depth = 0;
  for (std::size_t i = 0; i < e.size();) {
    const char c = e[i];
    if (c == '\\') {
      if (i + 1 < e.size() && e[i + 1] == 'Q') {
        const std::size_t quoteEnd = e.find("\\E", i + 2);
        if (quoteEnd == std::string_view::npos) return false;
        i = quoteEnd + 2;
      } else {
        i += 2;
      }
    } else if (c == '[') {
      i = classEnd(e, i);
    } else if (c == '(') {
      std::size_t j = i + 1;
      if (j < e.size() && e[j] == '?') {
        for (++j; j < e.size() &&
                  ((e[j] >= 'a' && e[j] <= 'z') || (e[j] >= 'A' && e[j] <= 'Z') || e[j] == '^' || e[j] == '-');
             ++j) {
          if (e[j] == 'x') return true;
        }
      }
      ++depth;
      ++i;
    } else if (c == ')') {
      --depth;
      ++i;
    } else if (c == '|' && depth <= 0) {
      return true;
    } else {
      ++i;
    }
  }
  return false;
}

// The bytes every match begins with: the leading plain characters and escaped punctuation, less
// the last one when a quantifier follows it.
std::string literalPrefix(std::string_view e, bool ignoreCase, bool unicode) {
  if (prefixUnsafe(e)) return {};
  std::string prefix;
  std::size_t i = 0;
  while (i < e.size()) {
    const char c = e[i];
    // Under folding only ASCII is sure to fold the same way in PCRE2 and in the prefix search, and
    // by Unicode's rules k and s are also the Kelvin sign and the long s.
    if (ignoreCase && static_cast<unsigned char>(c) >= 0x80) return prefix;
    if (ignoreCase && unicode && std::string_view("kKsS").find(c) != std::string_view::npos) return prefix;
    if (c == '\\') {
      if (i + 1 >= e.size() || !isAsciiPunctuation(e[i + 1])) break;
      prefix += e[i + 1];
      i += 2;
    } else if (std::string_view(".[()^$*+?{|").find(c) != std::string_view::npos) {
      break;
    } else {
      prefix += c;
      ++i;
    }
  }
  if (i < e.size() && std::string_view("*+?{").find(e[i]) != std::string_view::npos && !prefix.empty()) {
    // On characters the quantifier takes the whole last character, all its bytes.
    while (unicode && prefix.size() > 1 && (static_cast<unsigned char>(prefix.back()) & 0xC0) == 0x80) {
      prefix.pop_back();
    }
    prefix.pop_back();
  }
  return prefix;
}

// Whether the expression holds only what tests no byte outside its match but through \b and \B
// (see regexSearchesBlocks); anything not known to be so counts against it.
bool testsOnlyItsBytes(std::string_view e) {
  for (std::size_t i = 0; i < e.size();) {
    const char c = e[i];
    if (c == '\\') {
      if (i + 1 >= e.size()) return false;
      const char escaped = e[i + 1];
      if (escaped == 'Q') {
        const std::size_t quoteEnd = e.find("\\E", i + 2);
        if (quoteEnd == std::string_view::npos) return true;
        i = quoteEnd + 2;
        continue;
      }
      // Anchors, \K, back references and subroutine calls (and octal escapes, which read alike).
      if (std::string_view("AZzGKgk123456789").find(escaped) != std::string_view::npos) return false;
      i += 2;
    } else if (c == '[') {
      i = classEnd(e, i);
    } else if (c == '(') {
      if (i + 1 < e.size() && e[i + 1] == '*') return false;  // verbs and alpha assertions
      if (i + 1 < e.size() && e[i + 1] == '?') {
        const std::size_t j = i + 2;
        if (j >= e.size()) return false;
        const char kind = e[j];
        const bool named = (kind == '<' && j + 1 < e.size() && e[j + 1] != '=' && e[j + 1] != '!') || kind == '\'' ||
                           (kind == 'P' && j + 1 < e.size() && e[j + 1] == '<');
        // A group without capture, a branch reset, or options (not extended mode) for a group or
        // for what follows: (?:, (?|, (?i), (?-s:, (?^U).
        std::size_t k = j;
        while (k < e.size() && std::string_view("imnsJU-^").find(e[k]) != std::string_view::npos) ++k;
        const bool options = kind == '|' || (k < e.size() && (e[k] == ':' || e[k] == ')'));
        if (!options && !named) return false;
      }
      ++i;
    } else if (c == '^' || c == '$') {
      return false;
    } else if ((c == '*' || c == '+' || c == '?' || c == '}') && i + 1 < e.size() && e[i + 1] == '+') {
      return false;  // possessive
    } else {
      ++i;
    }
  }
  return true;
}

// Start-of-pattern items such as (*UTF) or (*LIMIT_MATCH=10) must stay in front of the word
// rule's lookbehind.
std::size_t leadingVerbsEnd(std::string_view e) {
  std::size_t end = 0;
  while (e.compare(end, 2, "(*") == 0) {
    std::size_t j = end + 2;
    while (j < e.size() && ((e[j] >= 'A' && e[j] <= 'Z') || (e[j] >= '0' && e[j] <= '9') || e[j] == '_' || e[j] == '='))
      ++j;
    if (j >= e.size() || e[j] != ')') break;
    end = j + 1;
  }
  return end;
}

pcre2_code* compileCode(std::string_view pattern, std::uint32_t options, RegexError& error) {
  int code = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* compiled =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &code, &offset, nullptr);
  if (compiled == nullptr) {
    error.message = pcre2Message(code);
    error.offset = offset;
  }
  return compiled;
}

// (*NO_JIT) in the expression makes the JIT compile succeed without code.
bool jitCompiled(pcre2_code* code, bool partial) {
  std::size_t size = 0;
  const std::uint32_t modes = PCRE2_JIT_COMPLETE | (partial ? PCRE2_JIT_PARTIAL_HARD : 0u);
  return pcre2_jit_compile(code, modes) == 0 && pcre2_pattern_info(code, PCRE2_INFO_JITSIZE, &size) == 0 && size > 0;
}

#if TARNWICK_HAVE_PCRE2_16
// The expression (valid UTF-8, as it compiled with PCRE2_UTF) for 16-bit units, JIT-compiled;
// none where either step fails, and UTF-16 text is then searched in its UTF-8 form.
pcre2_code_16* compileUnitsCode(std::string_view pattern, std::uint32_t options) {
  std::u16string units;
  for (std::size_t at = 0; at < pattern.size();) {
    const auto lead = static_cast<unsigned char>(pattern[at]);
    const std::size_t more = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
    if (more != 0 && at + more >= pattern.size()) return nullptr;
    std::uint32_t point = more == 0 ? lead : lead & (0x3F >> more);
    for (std::size_t k = 1; k <= more; ++k) point = (point << 6) | (static_cast<unsigned char>(pattern[at + k]) & 0x3F);
    if (point >= 0x10000) {
      units += static_cast<char16_t>(0xD800 + ((point - 0x10000) >> 10));
      units += static_cast<char16_t>(0xDC00 + ((point - 0x10000) & 0x3FF));
    } else {
      units += static_cast<char16_t>(point);
    }
    at += more + 1;
  }
  int code = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code_16* compiled =
      pcre2_compile_16(reinterpret_cast<PCRE2_SPTR16>(units.data()), units.size(), options, &code, &offset, nullptr);
  std::size_t size = 0;
  if (compiled != nullptr && (pcre2_jit_compile_16(compiled, PCRE2_JIT_COMPLETE) != 0 ||
                              pcre2_pattern_info_16(compiled, PCRE2_INFO_JITSIZE, &size) != 0 || size == 0)) {
    pcre2_code_free_16(compiled);
    compiled = nullptr;
  }
  return compiled;
}
#endif

GroupNaming namingOf(const pcre2_code* code) {
  GroupNaming naming;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &naming.groupCount);
  std::uint32_t count = 0;
  std::uint32_t entrySize = 0;
  PCRE2_SPTR table = nullptr;
  pcre2_pattern_info(code, PCRE2_INFO_NAMECOUNT, &count);
  pcre2_pattern_info(code, PCRE2_INFO_NAMEENTRYSIZE, &entrySize);
  pcre2_pattern_info(code, PCRE2_INFO_NAMETABLE, &table);
  // Each entry: the group's number in two bytes, high first, then the name and a zero.
  for (std::uint32_t i = 0; i < count; ++i) {
    const PCRE2_SPTR entry = table + static_cast<std::size_t>(i) * entrySize;
    const std::uint32_t number = (static_cast<std::uint32_t>(entry[0]) << 8) | entry[1];
    naming.names.emplace_back(reinterpret_cast<const char*>(entry + 2), number);
  }
  return naming;
}

}  // namespace

std::string quotedLiteral(std::string_view text) {
  std::string quoted;
  for (const char c : text) {
    if (isAsciiPunctuation(c)) quoted += '\\';
    quoted += c;
  }
  return quoted;
}

bool compileRegex(std::string_view expression, const RegexSettings& settings, Regex& regex, RegexError& error) {
  const std::uint32_t options = (settings.multiline ? 0u : PCRE2_DOLLAR_ENDONLY) |
                                (settings.ignoreCase ? PCRE2_CASELESS : 0u) |
                                (settings.unicode ? PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF : 0u);
  auto compiled = std::make_shared<CompiledRegex>();
  // The expression as written is compiled first, so that an error's offset is the user's.
  compiled->search = compileCode(expression, options, error);
  if (compiled->search == nullptr) return false;
  std::string pattern(expression);
  if (settings.word) {
    // \E ends a \Q that the expression leaves open; a lone \E is ignored.
    // PCRE2's \w by Unicode's rules leaves out the marks, which a word may hold after any letter.
    const std::size_t verbs = leadingVerbsEnd(expression);
    const std::string wordCharacter = settings.unicode ? "[\\p{L}\\p{N}\\p{M}_]" : "\\w";
    pattern = std::string(expression.substr(0, verbs)) + "(?<!" + wordCharacter +
              ")(?:" + std::string(expression.substr(verbs)) + "\\E)(?!" + wordCharacter + ")";
    pcre2_code_free(compiled->search);
    compiled->search = compileCode(pattern, options, error);
    if (compiled->search == nullptr) {
      error.message = "the word rule cannot enclose this expression (" + error.message + ")";
      error.offset = 0;
      return false;
    }
  }
  compiled->anchored = compileCode(pattern, options | PCRE2_ANCHORED, error);
  if (compiled->anchored == nullptr) return false;
  // Without a JIT (a platform PCRE2 has none for) the interpreter does the same work.
  compiled->searchJit = jitCompiled(compiled->search, settings.multiline);
  compiled->anchoredJit = jitCompiled(compiled->anchored, settings.multiline);
  pcre2_pattern_info(compiled->search, PCRE2_INFO_MAXLOOKBEHIND, &compiled->lookbehind);
  std::uint32_t allOptions = 0;
  pcre2_pattern_info(compiled->search, PCRE2_INFO_ALLOPTIONS, &allOptions);
  compiled->utf = (allOptions & PCRE2_UTF) != 0;
  if (settings.usePrefix && !settings.multiline) {
    compiled->prefix = makeLiteralPattern(literalPrefix(expression, settings.ignoreCase, settings.unicode),
                                          settings.ignoreCase, false);
  }
  compiled->matchLimit = settings.matchLimit;
  compiled->depthLimit = settings.depthLimit;
  std::size_t shortest = 0;
  pcre2_pattern_info(compiled->search, PCRE2_INFO_MINLENGTH, &shortest);
  compiled->blockSafe = !settings.multiline && (!compiled->utf || settings.unicode) && compiled->searchJit &&
                        shortest > 0 && testsOnlyItsBytes(expression);
#if TARNWICK_HAVE_PCRE2_16
  if (compiled->blockSafe && settings.unicode) compiled->units = compileUnitsCode(pattern, options);
#endif

  regex.naming = namingOf(compiled->search);
  regex.prefix = compiled->prefix.text;
  regex.compiled = std::move(compiled);
  return true;
}

std::string describeRegexError(std::string_view expression, const RegexError& error) {
  return describeAtOffset(expression, error.message, error.offset);
}

std::string describeAtOffset(std::string_view shown, const std::string& message, std::size_t offset) {
  std::string text = message + " at offset " + std::to_string(offset) + "\n  ";
  std::string caret = "  ";
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const char c = shown[i];
    const bool control = static_cast<unsigned char>(c) < 0x20 && c != '\t';
    // Control bytes would move the terminal's cursor; they show as '?'.
    text += control ? '?' : c;
    // One column a character: UTF-8 continuation bytes add none.
    if (i < offset && (static_cast<unsigned char>(c) & 0xC0) != 0x80) caret += c == '\t' ? '\t' : ' ';
  }
  return text + "\n" + caret + "^";
}

RegexScratch makeRegexScratch(const Regex& regex) {
  auto state = std::make_shared<RegexScratchState>();
  const CompiledRegex& compiled = *regex.compiled;
  state->data = pcre2_match_data_create_from_pattern(compiled.search, nullptr);
  state->context = pcre2_match_context_create(nullptr);
  state->jitStack = pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr);
  if (state->jitStack != nullptr) pcre2_jit_stack_assign(state->context, nullptr, state->jitStack);
  if (compiled.matchLimit != 0) pcre2_set_match_limit(state->context, compiled.matchLimit);
  if (compiled.depthLimit != 0) pcre2_set_depth_limit(state->context, compiled.depthLimit);
#if TARNWICK_HAVE_PCRE2_16
  if (compiled.units != nullptr) {
    state->unitsData = pcre2_match_data_create_from_pattern_16(compiled.units, nullptr);
    state->unitsContext = pcre2_match_context_create_16(nullptr);
    state->unitsJitStack = pcre2_jit_stack_create_16(kJitStackStart, kJitStackMax, nullptr);
    if (state->unitsJitStack != nullptr) pcre2_jit_stack_assign_16(state->unitsContext, nullptr, state->unitsJitStack);
    if (compiled.matchLimit != 0) pcre2_set_match_limit_16(state->unitsContext, compiled.matchLimit);
    if (compiled.depthLimit != 0) pcre2_set_depth_limit_16(state->unitsContext, compiled.depthLimit);
  }
#endif
  RegexScratch scratch;
  scratch.state = std::move(state);
  return scratch;
}

namespace {

struct MatchRun {
  const CompiledRegex& compiled;
  RegexScratchState& scratch;
  std::string_view line;

  // PCRE2's result: above 0 a match, PCRE2_ERROR_NOMATCH none, anything else a failure.
  int at(bool anchored, std::size_t offset, std::uint32_t options) const {
    pcre2_code* code = anchored ? compiled.anchored : compiled.search;
    const auto subject = reinterpret_cast<PCRE2_SPTR>(line.data());
    if (anchored ? compiled.anchoredJit : compiled.searchJit) {
      return pcre2_jit_match(code, subject, line.size(), offset, options, scratch.data, scratch.context);
    }
    return pcre2_match(code, subject, line.size(), offset, options, scratch.data, scratch.context);
  }

  // The leftmost match at or after `from`. With a prefix every match starts at one of its
  // occurrences, so the expression runs anchored there and nowhere else.
  int from(std::size_t start) const {
    if (compiled.prefix.text.empty()) return at(false, start, 0);
    for (std::size_t candidate = findText(compiled.prefix, line, start); candidate != kNoMatch;
         candidate = findText(compiled.prefix, line, candidate + 1)) {
      const int result = at(true, candidate, 0);
      if (result != PCRE2_ERROR_NOMATCH) return result;
    }
    return PCRE2_ERROR_NOMATCH;
  }
};

RegexSearch taken(int result, const RegexScratchState& scratch, RegexCursor& cursor, GroupSpans& groups,
                  std::string& failure) {
  if (result == PCRE2_ERROR_NOMATCH) return RegexSearch::NotFound;
  if (result < 0) {
    failure = pcre2Message(result);
    return RegexSearch::Failed;
  }
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(scratch.data);
  const std::uint32_t pairs = pcre2_get_ovector_count(scratch.data);
  groups.resize(pairs);
  for (std::uint32_t i = 0; i < pairs; ++i) {
    groups[i] = ovector[2 * i] == PCRE2_UNSET ? kUnsetGroup : GroupSpan{ovector[2 * i], ovector[2 * i + 1]};
  }
  cursor.next = ovector[1];
  cursor.afterEmpty = ovector[0] == ovector[1];
  return RegexSearch::Found;
}

}  // namespace

namespace {

// The first match over the block at or after `from`, from the last search when that one covers
// it. Found: state.blockMatch holds it in block offsets.
RegexSearch searchBlock(const CompiledRegex& compiled, RegexScratchState& state, std::size_t from) {
  if (state.blockSearched && state.blockSearchedFrom <= from &&
      (!state.blockFound || state.blockMatch[0].start >= from)) {
    return state.blockFound ? RegexSearch::Found : RegexSearch::NotFound;
  }
  const MatchRun run{compiled, state, state.block};
  const int result = run.at(false, from, 0);
  if (result < 0 && result != PCRE2_ERROR_NOMATCH) {
    state.blockSearched = false;
    return RegexSearch::Failed;
  }
  state.blockSearched = true;
  state.blockSearchedFrom = from;
  state.blockFound = result != PCRE2_ERROR_NOMATCH;
  if (state.blockFound) {
    RegexCursor unused;
    std::string none;
    taken(result, state, unused, state.blockMatch, none);
  }
  return state.blockFound ? RegexSearch::Found : RegexSearch::NotFound;
}

// The line's next match from the block search, when that decides it: NotFound also when the
// block's next match begins after the line; Failed when the line must be matched alone (the
// block's match runs on past the line's end, or PCRE2 gave up over the block).
RegexSearch fromBlock(const CompiledRegex& compiled, RegexScratchState& state, std::string_view line,
                      RegexCursor& cursor, GroupSpans& groups) {
  const std::size_t lineStart = static_cast<std::size_t>(line.data() - state.block.data());
  const std::size_t lineEnd = lineStart + line.size();
  const RegexSearch found = searchBlock(compiled, state, lineStart + cursor.next);
  if (found != RegexSearch::Found) return found;
  const GroupSpans& match = state.blockMatch;
  if (match[0].start >= lineEnd) return RegexSearch::NotFound;
  if (match[0].stop > lineEnd) return RegexSearch::Failed;
  groups.resize(match.size());
  for (std::size_t i = 0; i < match.size(); ++i) {
    groups[i] = match[i].start == kUnsetGroup.start ? kUnsetGroup
                                                    : GroupSpan{match[i].start - lineStart, match[i].stop - lineStart};
  }
  cursor.next = groups[0].stop;
  cursor.afterEmpty = false;
  return RegexSearch::Found;
}

bool withinBlock(const RegexScratchState& state, std::string_view line) {
  const auto at = reinterpret_cast<std::uintptr_t>(line.data());
  const auto begin = reinterpret_cast<std::uintptr_t>(state.block.data());
  return !state.block.empty() && at >= begin && at + line.size() <= begin + state.block.size();
}

}  // namespace

bool regexSearchesBlocks(const Regex& regex) { return regex.compiled->blockSafe; }

void setRegexBlock(RegexScratch& scratch, std::string_view block) {
  scratch.state->block = block;
  scratch.state->blockSearched = false;
}

RegexSearch findInBlock(const Regex& regex, RegexScratch& scratch, std::size_t from, std::size_t& start) {
  RegexScratchState& state = *scratch.state;
  const RegexSearch found = searchBlock(*regex.compiled, state, from);
  if (found == RegexSearch::Found) start = state.blockMatch[0].start;
  return found;
}

namespace {

// Whether the block's match [start, stop) lies within one line's text: no LF in it, nor a CR
// that belongs to the line end after it.
bool withinItsLine(std::string_view block, std::size_t start, std::size_t stop) {
  if (std::memchr(block.data() + start, '\n', stop - start) != nullptr) return false;
  return !(stop < block.size() && block[stop] == '\n' && block[stop - 1] == '\r');
}

}  // namespace

RegexSearch nextMatchInBlock(const Regex& regex, RegexScratch& scratch, std::size_t from, GroupSpans& groups,
                             std::size_t& failedLine, std::string& failure) {
  const CompiledRegex& compiled = *regex.compiled;
  RegexScratchState& state = *scratch.state;
  const std::string_view block = state.block;
  RegexCursor unused;
  while (from < block.size()) {
    std::size_t lineOf = from;
    if (!state.blocksFailed) {
      const int result = MatchRun{compiled, state, block}.at(false, from, 0);
      if (result == PCRE2_ERROR_NOMATCH) return RegexSearch::NotFound;
      if (result > 0) {
        taken(result, state, unused, groups, failure);
        if (withinItsLine(block, groups[0].start, groups[0].stop)) return RegexSearch::Found;
        // No line before the match's has one; its own line decides alone.
        lineOf = groups[0].start;
      } else {
        state.blocksFailed = true;
      }
    }
    const char* const lastLf = findLastByte(block.data(), block.data() + lineOf, '\n');
    const std::size_t lineStart = lastLf != nullptr ? static_cast<std::size_t>(lastLf - block.data()) + 1 : 0;
    const std::size_t lineFrom = std::max(from, lineStart);
    const std::size_t lf = std::min(block.find('\n', lineFrom), block.size());
    const std::size_t textEnd = lf < block.size() && lf > lineStart && block[lf - 1] == '\r' ? lf - 1 : lf;
    const MatchRun run{compiled, state, block.substr(lineStart, textEnd - lineStart)};
    const int result = run.from(std::min(lineFrom, textEnd) - lineStart);
    if (result > 0) {
      taken(result, state, unused, groups, failure);
      for (GroupSpan& group : groups) {
        if (group.start != kUnsetGroup.start) group = {group.start + lineStart, group.stop + lineStart};
      }
      return RegexSearch::Found;
    }
    if (result != PCRE2_ERROR_NOMATCH) {
      failure = pcre2Message(result);
      failedLine = lineStart;
      return RegexSearch::Failed;
    }
    from = lf + 1;
  }
  return RegexSearch::NotFound;
}

bool regexSearchesUnits(const Regex& regex) {
#if TARNWICK_HAVE_PCRE2_16
  return regex.compiled->units != nullptr;
#else
  (void)regex;
  return false;
#endif
}

#if TARNWICK_HAVE_PCRE2_16
namespace {

constexpr char16_t kLineFeedUnit = u'\n';
constexpr char16_t kCarriageReturnUnit = u'\r';

// PCRE2's result over `subject` from `from`: the groups in offsets from `base` units before it.
int matchUnits(const CompiledRegex& compiled, RegexScratchState& state, std::u16string_view subject, std::size_t from,
               std::size_t base, GroupSpans& groups) {
  const int result = pcre2_jit_match_16(compiled.units, reinterpret_cast<PCRE2_SPTR16>(subject.data()), subject.size(),
                                        from, 0, state.unitsData, state.unitsContext);
  if (result <= 0) return result;
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer_16(state.unitsData);
  const std::uint32_t pairs = pcre2_get_ovector_count_16(state.unitsData);
  groups.resize(pairs);
  for (std::uint32_t i = 0; i < pairs; ++i) {
    groups[i] =
        ovector[2 * i] == PCRE2_UNSET ? kUnsetGroup : GroupSpan{ovector[2 * i] + base, ovector[2 * i + 1] + base};
  }
  return result;
}

std::string pcre2Message16(int code) {
  PCRE2_UCHAR16 buffer[256];
  const int length = pcre2_get_error_message_16(code, buffer, sizeof buffer / sizeof buffer[0]);
  if (length < 0) return "PCRE2 error " + std::to_string(code);
  // PCRE2's messages are ASCII.
  return std::string(buffer, buffer + length);
}

}  // namespace
#endif

RegexSearch nextMatchInUnits(const Regex& regex, RegexScratch& scratch, std::u16string_view block, std::size_t from,
                             GroupSpans& groups, std::size_t& failedLine, std::string& failure) {
#if TARNWICK_HAVE_PCRE2_16
  const CompiledRegex& compiled = *regex.compiled;
  RegexScratchState& state = *scratch.state;
  // As nextMatchInBlock: a match over the block that stays within its line is the line's own;
  // one that runs past its line's end is looked for again in that line alone.
  while (from < block.size()) {
    const int result = matchUnits(compiled, state, block, from, 0, groups);
    if (result == PCRE2_ERROR_NOMATCH) return RegexSearch::NotFound;
    std::size_t lineOf = from;
    if (result > 0) {
      const std::size_t start = groups[0].start;
      const std::size_t stop = groups[0].stop;
      const bool crossesLine = block.substr(start, stop - start).find(kLineFeedUnit) != std::u16string_view::npos ||
                               (stop < block.size() && block[stop] == kLineFeedUnit && stop > start &&
                                block[stop - 1] == kCarriageReturnUnit);
      if (!crossesLine) return RegexSearch::Found;
      lineOf = start;
    }
    const std::size_t lastLf = lineOf == 0 ? std::u16string_view::npos : block.rfind(kLineFeedUnit, lineOf - 1);
    const std::size_t lineStart = lastLf == std::u16string_view::npos ? 0 : lastLf + 1;
    const std::size_t lineFrom = std::max(from, lineStart);
    const std::size_t lf = std::min(block.find(kLineFeedUnit, lineFrom), block.size());
    const std::size_t textEnd =
        lf < block.size() && lf > lineStart && block[lf - 1] == kCarriageReturnUnit ? lf - 1 : lf;
    // PCRE2 giving up over the block fails the line it began in.
    const int alone = result < 0 ? result
                                 : matchUnits(compiled, state, block.substr(lineStart, textEnd - lineStart),
                                              std::min(lineFrom, textEnd) - lineStart, lineStart, groups);
    if (alone > 0) return RegexSearch::Found;
    if (alone != PCRE2_ERROR_NOMATCH) {
      failure = pcre2Message16(alone);
      failedLine = lineStart;
      return RegexSearch::Failed;
    }
    from = lf + 1;
  }
  return RegexSearch::NotFound;
#else
  (void)regex, (void)scratch, (void)block, (void)from, (void)groups, (void)failedLine, (void)failure;
  return RegexSearch::NotFound;
#endif
}

RegexSearch nextRegexMatch(const Regex& regex, RegexScratch& scratch, std::string_view line, RegexCursor& cursor,
                           GroupSpans& groups, std::string& failure) {
  if (cursor.done || cursor.next > line.size()) return RegexSearch::NotFound;
  const MatchRun run{*regex.compiled, *scratch.state, line};
  if (run.compiled.blockSafe && !cursor.afterEmpty && withinBlock(run.scratch, line)) {
    const RegexSearch found = fromBlock(run.compiled, run.scratch, line, cursor, groups);
    if (found == RegexSearch::NotFound) cursor.done = true;
    if (found != RegexSearch::Failed) return found;
  }
  if (cursor.afterEmpty) {
    const int retry = run.at(true, cursor.next, PCRE2_NOTEMPTY_ATSTART);
    if (retry != PCRE2_ERROR_NOMATCH) return taken(retry, *scratch.state, cursor, groups, failure);
    if (cursor.next >= line.size()) {
      cursor.done = true;
      return RegexSearch::NotFound;
    }
    ++cursor.next;
    if (run.compiled.utf) {
      while (cursor.next < line.size() && (static_cast<unsigned char>(line[cursor.next]) & 0xC0) == 0x80) ++cursor.next;
    }
    cursor.afterEmpty = false;
  }
  const RegexSearch result = taken(run.from(cursor.next), *scratch.state, cursor, groups, failure);
  if (result == RegexSearch::NotFound) cursor.done = true;
  return result;
}

WindowSearch matchInWindow(const Regex& regex, RegexScratch& scratch, std::string_view window, std::size_t start,
                           WindowStart how, bool more, GroupSpans& groups, std::size_t& partialStart,
                           std::string& failure) {
  const MatchRun run{*regex.compiled, *scratch.state, window};
  const std::uint32_t options =
      (how == WindowStart::Retry ? PCRE2_NOTEMPTY_ATSTART : 0u) | (more ? PCRE2_PARTIAL_HARD : 0u);
  const int result = run.at(how != WindowStart::Search, start, options);
  if (result == PCRE2_ERROR_PARTIAL) {
    partialStart = pcre2_get_ovector_pointer(scratch.state->data)[0];
    return WindowSearch::Partial;
  }
  RegexCursor unused;
  switch (taken(result, *scratch.state, unused, groups, failure)) {
    case RegexSearch::Found: return WindowSearch::Found;
    case RegexSearch::NotFound: return WindowSearch::NotFound;
    case RegexSearch::Failed: break;
  }
  return WindowSearch::Failed;
}

// PCRE2 counts characters; in UTF-8 a character takes up to 4 bytes.
std::size_t regexLookbehind(const Regex& regex) {
  const CompiledRegex& compiled = *regex.compiled;
  return std::max<std::size_t>(compiled.lookbehind, 1) * (compiled.utf ? 4 : 1);
}

bool regexIsUtf(const Regex& regex) { return regex.compiled->utf; }

}  // namespace tarnwick
