// Turning the matching options into an edit matcher, and their faults into usage errors.
#include "run/matcher_setup.h"

#include "io/file_system.h"
#include "match/case_styles.h"
#include "platform/platform.h"

namespace tarnwick {

namespace {

const char* optionOf(EditField field) {
  switch (field) {
    case EditField::Find: return "--find";
    case EditField::Begin: return "--begin";
    case EditField::End: return "--end";
    case EditField::Map: return "--map";
  }
  return "";
}

MatchMode modeOf(const CliSettings& s) {
  if (s.useFind) return MatchMode::Text;
  if (s.beginText.empty()) return MatchMode::EndOnly;
  return s.endText.empty() ? MatchMode::BeginOnly : MatchMode::BeginEnd;
}

// Text in UTF-8 or UTF-16 takes the Unicode rules; bytes and 8-bit code pages the ASCII ones.
bool unicodeEncoding(TextEncoding encoding) {
  return encoding == TextEncoding::Utf8 || encoding == TextEncoding::Utf16LE || encoding == TextEncoding::Utf16BE;
}

// Whether the Unicode rules match otherwise than the ASCII ones: an expression, folding or the
// word rule, of the find texts or of --where. A map, and the styles of --preserve-case, keep ASCII.
bool rulesDiffer(const CliSettings& s) {
  const bool mapped = s.preserveCase || !s.mapPath.empty();
  return (!mapped && (s.regex || s.ignoreCase || s.word)) || (s.whereGiven && (s.regex || s.ignoreCase));
}

// The matcher by one kind of rules; see prepareEditMatcher.
std::string buildEditMatcher(const CliSettings& settings, bool unicode, EditMatcher& matcher, bool& built) {
  built = false;
  EditPatternSettings pattern;
  pattern.unicode = unicode;
  pattern.ignoreCase = settings.ignoreCase;
  pattern.word = settings.word;
  pattern.include = settings.include;
  pattern.multiline = settings.multiline;
  pattern.backslashEscapes = settings.keepLayout;
  if (settings.preserveCase) {
    if (settings.findText.empty()) return {};
    pattern.kind = FindKind::Map;
    pattern.pairs = caseStylePairs(settings.findText, settings.replaceValue);
  } else if (!settings.mapPath.empty()) {
    pattern.kind = FindKind::Map;
    std::string text;
    const std::uint32_t code = readWholeFile(commandLineFiles(), settings.mapPath, text);
    if (code != 0) return "--map '" + settings.mapPath + "': " + systemErrorText(code);
    KeyMapError error;
    if (!parseKeyMap(text, settings.ignoreCase, pattern.pairs, error)) {
      return "--map '" + settings.mapPath + "' line " + std::to_string(error.lineNumber) + ": " + error.message;
    }
    // The pairs are written in UTF-8, as every text given to the program; a file in a code page
    // is matched in its own bytes.
    if (settings.encoding == TextEncoding::CodePage) {
      for (std::size_t i = 0; i < pattern.pairs.size(); ++i) {
        for (std::string* side : {&pattern.pairs[i].key, &pattern.pairs[i].value}) {
          std::string encoded;
          std::string failure;
          if (!encodeInCodePage(*side, settings.codePage, encoded, failure)) {
            return "--map '" + settings.mapPath + "' pair " + std::to_string(i + 1) + ": " + failure;
          }
          *side = std::move(encoded);
        }
      }
    }
  } else {
    const bool empty =
        settings.useFind ? settings.findText.empty() : settings.beginText.empty() && settings.endText.empty();
    if (empty) return {};
    pattern.kind = settings.regex ? FindKind::Regex : FindKind::Literal;
    pattern.mode = modeOf(settings);
    pattern.findText = settings.findText;
    pattern.beginText = settings.beginText;
    pattern.endText = settings.endText;
  }
  EditSetupError error;
  if (!makeEditMatcher(pattern, matcher, error)) {
    const bool expression = pattern.kind == FindKind::Regex;
    return std::string(optionOf(error.field)) + (expression ? ": bad regular expression: " : ": ") + error.message;
  }
  // Every style of the find text holds its first word, in one case or another: the lines without
  // it go on in one piece, as they do for a plain literal.
  if (settings.preserveCase) {
    const std::vector<std::string> words = splitWords(settings.findText);
    if (!words.empty()) matcher.prefilter = makeLiteralPattern(words[0], true, false);
  }
  LineLimitSettings limits;
  limits.firstLine = settings.firstLine;
  limits.lastLine = settings.lastLine;
  limits.maxSpans = settings.maxCount;
  limits.where = settings.whereGiven;
  limits.whereText = settings.whereText;
  limits.regex = settings.regex;
  limits.ignoreCase = settings.ignoreCase;
  limits.unicode = unicode;
  std::string whereError;
  if (!makeLineLimits(limits, matcher.limits, whereError)) return "--where: bad regular expression: " + whereError;
  // A --replace text is checked now; the lines of a --replace-file when each is taken.
  if (settings.regex && settings.useString && !settings.replaceValue.empty()) {
    ReplacementTemplate parsed;
    TemplateError templateError;
    if (!parseReplacement(matcher, settings.replaceValue, parsed, templateError)) {
      return "--replace: " + describeTemplateError(settings.replaceValue, templateError);
    }
  }
  built = true;
  return {};
}

}  // namespace

// --json and --interactive are told of each span on the matcher's line path, so a plain text
// takes it too.
bool usesEditMatcher(const CliSettings& settings) {
  return settings.regex || settings.ignoreCase || settings.word || settings.multiline || !settings.mapPath.empty() ||
         settings.preserveCase || settings.maxCount != kNoLimit || settings.lineRangeGiven || settings.whereGiven ||
         settings.json || settings.interactive;
}

std::string loadReplacementFile(CliSettings& settings) {
  if (settings.replaceWithFile.empty()) return {};
  std::string text;
  if (const std::uint32_t code = readWholeFile(commandLineFiles(), settings.replaceWithFile, text)) {
    return "--replace-with-file '" + settings.replaceWithFile + "': " + systemErrorText(code);
  }
  settings.replaceValue.clear();
  // An expression's replacement is a template: each $ of the file stands for itself, and so
  // does each backslash where templates take backslash escapes (the keep layout).
  for (const char c : text) {
    if (c == '$' && settings.regex) settings.replaceValue += '$';
    if (c == '\\' && settings.regex && settings.keepLayout) settings.replaceValue += '\\';
    settings.replaceValue += c;
  }
  // An empty file replaces each match with nothing, as --delete does.
  settings.deleteMatch = settings.replaceValue.empty();
  return {};
}

// With --encoding auto the files of one run may be of either kind, so both matchers are made once,
// before the run; the Unicode one's fault (a text that is no valid UTF-8) concerns only the files
// that need it.
// The reverse holds too: an expression with a character beyond a byte refuses only the files of bytes.
std::string prepareEditMatcher(const CliSettings& settings, EditMatcher& matcher, bool& built) {
  const std::string error = buildEditMatcher(settings, unicodeEncoding(settings.encoding), matcher, built);
  const bool eitherText = settings.encoding == TextEncoding::Auto && rulesDiffer(settings);
  if (!error.empty() && eitherText) {
    EditMatcher unicodeOnly;
    bool unicodeBuilt = false;
    if (!buildEditMatcher(settings, true, unicodeOnly, unicodeBuilt).empty() || !unicodeBuilt) return error;
    matcher = std::move(unicodeOnly);
    matcher.bytesFailure = error.substr(0, error.find('\n')) +
                           " (text without a byte order mark is matched byte by byte; --encoding utf-8 matches "
                           "UTF-8 by characters)";
    built = true;
    return {};
  }
  if (!error.empty() || !built || !eitherText) return error;
  auto unicodeRules = std::make_shared<EditMatcher>();
  bool unicodeBuilt = false;
  const std::string failure = buildEditMatcher(settings, true, *unicodeRules, unicodeBuilt);
  if (failure.empty()) {
    matcher.unicodeRules = std::move(unicodeRules);
  } else {
    // The message's first line; the text and its caret would stand on lines of their own.
    matcher.unicodeFailure =
        failure.substr(0, failure.find('\n')) + " (text in UTF-8 or UTF-16 is matched by characters)";
  }
  return {};
}

}  // namespace tarnwick
