// The one table of tarnwick-cli's options: the parser reads it, --help is drawn from it, and
// the shell completions and the manual's option list are generated from it, so none of them can
// name an option the others do not know. Constant data; any thread.
#pragma once

#include <cstddef>
#include <string>

namespace tarnwick {

enum class Takes { Nothing, Value, OptionalValue };

// What a value is, so that completions offer file names, folder names or the fixed choices.
enum class ValueKind { None, Text, File, Folder, Number, Choice };

enum class OptionGroup { Find, Replace, Lines, Output, Files, Preview, Reporting };

enum class Option {
  Find,
  All,
  Begin,
  End,
  Include,
  NoInclude,
  Regex,
  IgnoreCase,
  Word,
  Map,
  Replace,
  ReplaceFile,
  Delete,
  Ring,
  NoRing,
  Append,
  Unchanged,
  NoUnchanged,
  NoProgress,
  BlockSize,
  Jobs,
  Layout,
  Eol,
  InPlace,
  DryRun,
  Stats,
  MustMatch,
  Help,
  Version,
  Recursive,
  Hidden,
  NoIgnore,
  Binary,
  Follow,
  Glob,
  Exclude,
  OutputDir,
  Diff,
  Unified,
  Color,
  List,
  Null,
  Json,
  Interactive,
  NoSync,
  Sync,
  NoWait,
  Multiline,
  ReplaceWithFile,
  MaxSpan,
  PreserveCase,
  MaxCount,
  LineRange,
  Where,
  Type,
  TypeNot,
  TypeList,
  Encoding,
};

struct OptionInfo {
  Option option;
  const char* longName;  // without the leading "--"
  char shortName;        // 0 when the option has no one-letter form
  Takes takes;
  ValueKind kind;
  const char* valueName;  // "TEXT", "FILE", "N"; "" when the option takes nothing
  const char* choices;    // Choice only: the values, separated by '|'
  OptionGroup group;
  const char* help;  // one line, short enough for 80 columns beside the option
};

extern const OptionInfo kOptionTable[];
extern const std::size_t kOptionCount;

// True for an option each of whose occurrences counts (--glob, --exclude, --type), not only the last.
bool isRepeatable(Option option);

// The heading --help shows above a group.
const char* groupHeading(OptionGroup group);

// How --help names an option: "-i, --in-place[=SUFFIX]", "    --find TEXT".
std::string optionSynopsis(const OptionInfo& info);

}  // namespace tarnwick
