// Turning the matching options into an edit matcher, and their faults into usage errors.
#include "run/matcher_setup.h"

#include "io/file_system.h"

namespace tarnwick {

namespace {

constexpr std::uint32_t kReadChunk = 65536;

// The whole pairs file, through the engine's file layer so that a failure has the system's words.
std::uint32_t readWholeFile(const std::string& name, std::string& text) {
  SystemFile file = kNoSystemFile;
  std::uint32_t code = openSystemFile(name, FileAccess::Read, FileCreation::OpenExisting, file);
  if (code != 0) return code;
  std::string chunk(kReadChunk, '\0');
  for (;;) {
    std::uint32_t got = 0;
    code = readSystemFile(file, chunk.data(), kReadChunk, got);
    if (code != 0 || got == 0) break;
    text.append(chunk.data(), got);
  }
  const std::uint32_t closed = closeSystemFile(file);
  return code != 0 ? code : closed;
}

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

// --json and --interactive are told of each span on the matcher's line path, so a plain text
// takes it too.
bool usesEditMatcher(const CliSettings& settings) {
  return settings.regex || settings.ignoreCase || settings.word || !settings.mapPath.empty() || settings.json ||
         settings.interactive;
}

std::string prepareEditMatcher(const CliSettings& settings, EditMatcher& matcher, bool& built) {
  built = false;
  EditPatternSettings pattern;
  pattern.ignoreCase = settings.ignoreCase;
  pattern.word = settings.word;
  pattern.include = settings.include;
  if (!settings.mapPath.empty()) {
    pattern.kind = FindKind::Map;
    std::string text;
    const std::uint32_t code = readWholeFile(settings.mapPath, text);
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
