// The completion scripts for bash, zsh and fish, drawn row by row from an option table.
#include "options/completion_scripts.h"

#include <cstdio>

namespace tarnwick {

namespace {

const char* const kProgram = "tarnwick-cli";
const char* const kGeneratedNote = "Generated from tarnwick-cli's option table at build time; do not edit.";

// "a|b|c" as "a b c".
std::string choiceWords(const OptionInfo& info) {
  std::string words = info.choices;
  for (char& c : words) {
    if (c == '|') c = ' ';
  }
  return words;
}

// TEXT inside single quotes for bash and zsh, where no escape works: close, add \', reopen.
std::string posixQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// Fish's single quotes know two escapes, \' and \\.
std::string fishQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "'";
}

// Inside an _arguments entry, brackets and colons end its parts.
std::string zshSpecText(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    if (c == '[' || c == ']' || c == ':' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

std::string longForm(const OptionInfo& info) { return std::string("--") + info.longName; }
std::string shortForm(const OptionInfo& info) { return std::string("-") + info.shortName; }

// How each shell completes a value of this kind: the bash code that fills COMPREPLY (the word
// being completed is $2), the zsh _arguments action, and fish's flags.
struct ValueCompletion {
  std::string bash;
  std::string zsh;
  std::string fish;
};

ValueCompletion valueCompletion(const OptionInfo& info) {
  const std::string noFiles = "COMPREPLY=()";
  switch (info.kind) {
    case ValueKind::File:
      return {"compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -f -- \"$2\"))", "_files", " -r -F"};
    case ValueKind::Folder:
      return {"compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -d -- \"$2\"))", "_files -/",
              " -x -a '(__fish_complete_directories)'"};
    case ValueKind::Choice:
      return {"COMPREPLY=($(compgen -W " + posixQuoted(choiceWords(info)) + " -- \"$2\"))",
              "(" + zshSpecText(choiceWords(info)) + ")", " -x -a " + fishQuoted(choiceWords(info))};
    case ValueKind::None:
    case ValueKind::Text:
    case ValueKind::Number: break;
  }
  // A free text or a number: nothing to offer, and no file names either.
  return {noFiles, " ", " -x"};
}

std::string bashScript(const OptionInfo* table, std::size_t count) {
  std::string valueCases;
  std::string separateValueOptions;
  std::string words;
  for (std::size_t i = 0; i < count; ++i) {
    const OptionInfo& info = table[i];
    std::string names = longForm(info);
    if (info.shortName != 0) names += "|" + shortForm(info);
    words += (words.empty() ? "" : " ") + names;
    if (info.takes == Takes::Nothing) continue;
    valueCases += "    " + names + ") " + valueCompletion(info).bash + " ;;\n";
    // An optional value only ever follows '=' (or the letter itself), never as the next word.
    if (info.takes == Takes::Value) separateValueOptions += (separateValueOptions.empty() ? "" : "|") + names;
  }
  for (char& c : words) {
    if (c == '|') c = ' ';
  }
  std::string script = std::string("# bash completion for ") + kProgram + ". " + kGeneratedNote + "\n\n";
  script += "# _tarnwick_cli_value OPTION CURRENT: the candidates for OPTION's value; fails when it takes none.\n";
  script += "_tarnwick_cli_value() {\n  case $1 in\n" + valueCases + "    *) return 1 ;;\n  esac\n}\n\n";
  script += "_tarnwick_cli() {\n";
  script += "  local cur=${COMP_WORDS[COMP_CWORD]} prev=\n";
  script += "  COMPREPLY=()\n";
  script += "  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}\n";
  script += "  # Bash splits --option=value into three words at the '='.\n";
  script += "  if [[ $cur == = ]]; then\n";
  script += "    _tarnwick_cli_value \"$prev\" \"\" && return 0\n";
  script += "  elif [[ $prev == = ]] && ((COMP_CWORD > 1)); then\n";
  script += "    _tarnwick_cli_value \"${COMP_WORDS[COMP_CWORD - 2]}\" \"$cur\" && return 0\n";
  script += "  fi\n";
  if (!separateValueOptions.empty()) {
    script += "  case $prev in\n    " + separateValueOptions +
              ") _tarnwick_cli_value \"$prev\" \"$cur\"; return 0 ;;\n  esac\n";
  }
  script += "  if [[ $cur == -* ]]; then\n";
  script += "    COMPREPLY=($(compgen -W " + posixQuoted(words) + " -- \"$cur\"))\n";
  script += "  else\n";
  script += "    compopt -o filenames 2>/dev/null\n";
  script += "    COMPREPLY=($(compgen -f -- \"$cur\"))\n";
  script += "  fi\n";
  script += "}\n\n";
  script += std::string("complete -F _tarnwick_cli ") + kProgram + "\n";
  return script;
}

// One _arguments entry, e.g. '(-i --in-place)'{-i-,--in-place=-}'[help]::SUFFIX: '.
std::string zshSpec(const OptionInfo& info) {
  // After the name: '=' lets a long option's value follow as '=VALUE' or as the next word, '=-'
  // only as '=VALUE'; for a letter '+' and '-' say the same.
  std::string longSuffix;
  std::string shortSuffix;
  std::string value;
  const std::string message = zshSpecText(info.valueName[0] != 0 ? info.valueName : "value");
  switch (info.takes) {
    case Takes::Nothing: break;
    case Takes::Value:
      longSuffix = "=";
      shortSuffix = "+";
      value = ":" + message + ":" + valueCompletion(info).zsh;
      break;
    case Takes::OptionalValue:
      longSuffix = "=-";
      shortSuffix = "-";
      value = "::" + message + ":" + valueCompletion(info).zsh;
      break;
  }
  const std::string rest = "[" + zshSpecText(info.help) + "]" + value;
  // '*' offers an option again once it was given; the others are offered once.
  const std::string again = isRepeatable(info.option) ? "*" : "";
  if (info.shortName == 0) return posixQuoted(again + longForm(info) + longSuffix + rest);
  const std::string others = again.empty() ? "(" + shortForm(info) + " " + longForm(info) + ")" : again;
  return posixQuoted(others) + "{" + shortForm(info) + shortSuffix + "," + longForm(info) + longSuffix + "}" +
         posixQuoted(rest);
}

std::string zshScript(const OptionInfo* table, std::size_t count) {
  std::string script = std::string("#compdef ") + kProgram + "\n";
  script += std::string("# zsh completion for ") + kProgram + ". " + kGeneratedNote + "\n\n";
  // -s: letters may be bundled (-ni); -S: "--" ends the options.
  script += "_arguments -s -S \\\n";
  for (std::size_t i = 0; i < count; ++i) script += "  " + zshSpec(table[i]) + " \\\n";
  script += "  '*:file:_files'\n";
  return script;
}

std::string fishScript(const OptionInfo* table, std::size_t count) {
  std::string script = std::string("# fish completion for ") + kProgram + ". " + kGeneratedNote + "\n\n";
  for (std::size_t i = 0; i < count; ++i) {
    const OptionInfo& info = table[i];
    std::string line = std::string("complete -c ") + kProgram;
    if (info.shortName != 0) line += " -s " + std::string(1, info.shortName);
    line += std::string(" -l ") + info.longName;
    // Fish has no optional values: such an option is offered as a plain flag.
    if (info.takes == Takes::Value) line += valueCompletion(info).fish;
    line += " -d " + fishQuoted(info.help);
    script += line + "\n";
  }
  return script;
}

std::string writeFile(const std::string& path, const std::string& text) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return "cannot create " + path;
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  const bool closed = std::fclose(file) == 0;
  return written && closed ? std::string() : "cannot write " + path;
}

}  // namespace

std::string writeCompletionScripts(const std::string& folder, const OptionInfo* table, std::size_t count) {
  const struct {
    const char* name;
    std::string text;
  } scripts[] = {
      {"tarnwick-cli.bash", bashScript(table, count)},
      {"_tarnwick-cli", zshScript(table, count)},
      {"tarnwick-cli.fish", fishScript(table, count)},
  };
  for (const auto& script : scripts) {
    const std::string failure = writeFile(folder + "/" + script.name, script.text);
    if (!failure.empty()) return failure;
  }
  return std::string();
}

}  // namespace tarnwick
