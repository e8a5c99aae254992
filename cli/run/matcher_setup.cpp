// Turning the matching options into an edit matcher, and their faults into usage errors.
#include "run/matcher_setup.h"

#include "io/file_system.h"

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

}  // namespace

bool usesEditMatcher(const CliSettings& settings) {
  return settings.regex || settings.ignoreCase || settings.word || settings.multiline || !settings.mapPath.empty();
}

std::string loadReplacementFile(CliSettings& settings) {
  if (settings.replaceWithFile.empty()) return {};
  std::string text;
  if (const std::uint32_t code = readWholeFile(systemFiles(), settings.replaceWithFile, text)) {
    return "--replace-with-file '" + settings.replaceWithFile + "': " + systemErrorText(code);
  }
  settings.replaceValue.clear();
  // An expression's replacement is a template: each $ of the file stands for itself.
  for (const char c : text) {
    if (c == '$' && settings.regex) settings.replaceValue += '$';
    settings.replaceValue += c;
  }
  // An empty file replaces each match with nothing, as --delete does.
  settings.deleteMatch = settings.replaceValue.empty();
  return {};
}

std::string prepareEditMatcher(const CliSettings& settings, EditMatcher& matcher, bool& built) {
  built = false;
  EditPatternSettings pattern;
  pattern.ignoreCase = settings.ignoreCase;
  pattern.word = settings.word;
  pattern.include = settings.include;
  pattern.multiline = settings.multiline;
  if (!settings.mapPath.empty()) {
    pattern.kind = FindKind::Map;
    std::string text;
    const std::uint32_t code = readWholeFile(systemFiles(), settings.mapPath, text);
    if (code != 0) return "--map '" + settings.mapPath + "': " + systemErrorText(code);
    KeyMapError error;
    if (!parseKeyMap(text, settings.ignoreCase, pattern.pairs, error)) {
      return "--map '" + settings.mapPath + "' line " + std::to_string(error.lineNumber) + ": " + error.message;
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

}  // namespace tarnwick
