// The rows of the option table, in the order --help lists them. The type names of --type come
// from the table of file types, so that completion offers exactly what the parser takes.
#include "options/option_table.h"

#include <iterator>

#include "tree/file_types.h"

namespace tarnwick {

// Holds the command-line options as constant data, one row each, with the small functions that
// turn a row into help text or tell how the option behaves when given twice. A row carries the
// long name without dashes, the letter or 0 for none, what value the option takes, the placeholder
// shown for it, and the group and sentence for the help. Fixed choices are joined by '|', which
// the completion writers turn into spaces, so a choice may contain neither character. Those
// writers walk the rows from the first to kOptionCount - 1, so the order here also shapes their
// scripts.
const OptionInfo kOptionTable[] = {
    {Option::Find, "find", 0, Takes::Value, ValueKind::Text, "TEXT", "", OptionGroup::Find,
     "replace the first occurrence of TEXT"},
    {Option::All, "all", 'g', Takes::Nothing, ValueKind::None, "", "", OptionGroup::Find,
     "replace every match in a line, not only the first"},
    {Option::Begin, "begin", 0, Takes::Value, ValueKind::Text, "TEXT", "", OptionGroup::Find,
     "marker before the span (may be empty or left out)"},
    {Option::End, "end", 0, Takes::Value, ValueKind::Text, "TEXT", "", OptionGroup::Find,
     "marker after the span (may be empty or left out)"},
    {Option::Include, "include", 0, Takes::Nothing, ValueKind::None, "", "", OptionGroup::Find,
     "the markers belong to the span (default)"},
    {Option::NoInclude, "no-include", 0, Takes::Nothing, ValueKind::None, "", "", OptionGroup::Find,
     "the markers stay in the line"},
    {Option::Regex, "regex", 'E', Takes::Nothing, ValueKind::None, "", "", OptionGroup::Find,
     "--find, --begin, --end are PCRE2 expressions"},
    {Option::IgnoreCase, "ignore-case", 'I', Takes::Nothing, ValueKind::None, "", "", OptionGroup::Find,
     "case is ignored (of any letter in UTF-8/16 text)"},
    {Option::Word, "word", 'w', Takes::Nothing, ValueKind::None, "", "", OptionGroup::Find,
     "a match may not touch a letter, digit, mark or _"},
    {Option::Multiline, "multiline", 0, Takes::Nothing, ValueKind::None, "", "", OptionGroup::Find,
     "a match may cross line ends (as perl -0pe)"},
    {Option::MaxSpan, "max-span", 0, Takes::Value, ValueKind::Number, "SIZE", "", OptionGroup::Find,
     "--multiline: most bytes a match holds open (8M)"},
    {Option::PreserveCase, "preserve-case", 'k', Takes::Nothing, ValueKind::None, "", "", OptionGroup::Find,
     "FIND in every case style, each replaced in its own"},
    {Option::Map, "map", 0, Takes::Value, ValueKind::File, "FILE", "", OptionGroup::Find,
     "replace every KEY of FILE's KEY<TAB>VALUE lines"},
    {Option::Replace, "replace", 0, Takes::Value, ValueKind::Text, "TEXT", "", OptionGroup::Replace, "this text"},
    {Option::ReplaceFile, "replace-file", 0, Takes::Value, ValueKind::File, "FILE", "", OptionGroup::Replace,
     "the next line of FILE for each match"},
    {Option::ReplaceWithFile, "replace-with-file", 0, Takes::Value, ValueKind::File, "FILE", "", OptionGroup::Replace,
     "the whole of FILE, as it is"},
    {Option::Delete, "delete", 0, Takes::Nothing, ValueKind::None, "", "", OptionGroup::Replace,
     "remove the match (an empty replacement)"},
    {Option::Ring, "ring", 0, Takes::Nothing, ValueKind::None, "", "", OptionGroup::Replace,
     "read FILE round again when it is used up"},
    {Option::NoRing, "no-ring", 0, Takes::Nothing, ValueKind::None, "", "", OptionGroup::Replace,
     "stop with a message when FILE is used up (default)"},
    {Option::MaxCount, "max-count", 'm', Takes::Value, ValueKind::Number, "N", "", OptionGroup::Lines,
     "replace at most N matches in each file"},
    {Option::LineRange, "lines", 0, Takes::Value, ValueKind::Text, "FROM:TO", "", OptionGroup::Lines,
     "edit only lines FROM to TO (either may be left out)"},
    {Option::Where, "where", 0, Takes::Value, ValueKind::Text, "TEXT", "", OptionGroup::Lines,
     "edit only lines holding TEXT (an expression with -E)"},
    {Option::Append, "append", 0, Takes::Nothing, ValueKind::None, "", "", OptionGroup::Output,
     "add to OUTPUT instead of rewriting it"},
    {Option::Unchanged, "unchanged", 0, Takes::Nothing, ValueKind::None, "", "", OptionGroup::Output,
     "write lines without a match too (default)"},
    {Option::NoUnchanged, "no-unchanged", 0, Takes::Nothing, ValueKind::None, "", "", OptionGroup::Output,
     "write only the lines that matched"},
    {Option::Layout, "layout", 0, Takes::Value, ValueKind::Choice, "keep|dialog", "keep|dialog", OptionGroup::Output,
     "keep: only matches change (default), or dialog"},
    {Option::Encoding, "encoding", 0, Takes::Value, ValueKind::Choice, "NAME",
     "auto|bytes|utf-8|utf-16le|utf-16be|latin1|cp1252", OptionGroup::Output,
     "auto (by its BOM), bytes, utf-8, utf-16le, cp1252..."},
    {Option::Eol, "eol", 0, Takes::Value, ValueKind::Choice, "crlf|lf", "crlf|lf", OptionGroup::Output,
     "line end with --layout dialog (default crlf)"},
    {Option::InPlace, "in-place", 'i', Takes::OptionalValue, ValueKind::Text, "SUFFIX", "", OptionGroup::Output,
     "edit FILE itself; keep the old one as FILE+SUFFIX"},
    {Option::DryRun, "dry-run", 'n', Takes::Nothing, ValueKind::None, "", "", OptionGroup::Output,
     "run the whole job, but write and create no output"},
    {Option::Interactive, "interactive", 'p', Takes::Nothing, ValueKind::None, "", "", OptionGroup::Output,
     "show each change and ask before it is made"},
    {Option::OutputDir, "output-dir", 'o', Takes::Value, ValueKind::Folder, "DIR", "", OptionGroup::Files,
     "write each result to DIR under the INPUT's own path"},
    {Option::Recursive, "recursive", 'r', Takes::Nothing, ValueKind::None, "", "", OptionGroup::Files,
     "walk the folders among the names (none: this folder)"},
    {Option::Hidden, "hidden", 0, Takes::Nothing, ValueKind::None, "", "", OptionGroup::Files,
     "walk hidden files and folders (names with a dot) too"},
    {Option::NoIgnore, "no-ignore", 0, Takes::Nothing, ValueKind::None, "", "", OptionGroup::Files,
     "walk files that git ignores too"},
    {Option::Binary, "binary", 0, Takes::Nothing, ValueKind::None, "", "", OptionGroup::Files,
     "walk files with a NUL in their first 8 KiB too"},
    {Option::Follow, "follow", 'L', Takes::Nothing, ValueKind::None, "", "", OptionGroup::Files,
     "follow symbolic links while walking (no loops)"},
    {Option::Glob, "glob", 0, Takes::Value, ValueKind::Text, "PATTERN", "", OptionGroup::Files,
     "walk only files matching PATTERN (repeatable)"},
    {Option::Exclude, "exclude", 0, Takes::Value, ValueKind::Text, "PATTERN", "", OptionGroup::Files,
     "skip files and folders matching PATTERN (repeatable)"},
    {Option::Type, "type", 't', Takes::Value, ValueKind::Choice, "NAME", typeNameChoices(), OptionGroup::Files,
     "walk only files of type NAME (repeatable)"},
    {Option::TypeNot, "type-not", 'T', Takes::Value, ValueKind::Choice, "NAME", typeNameChoices(), OptionGroup::Files,
     "skip walked files of type NAME (repeatable)"},
    {Option::TypeList, "type-list", 0, Takes::Nothing, ValueKind::None, "", "", OptionGroup::Files,
     "show the type names and their globs, and exit"},
    {Option::Jobs, "jobs", 'j', Takes::Value, ValueKind::Number, "N", "", OptionGroup::Files,
     "edit N files at once, or one big file with N threads"},
    {Option::NoSync, "no-sync", 0, Takes::Nothing, ValueKind::None, "", "", OptionGroup::Files,
     "in place: do not wait for new files to be on disk"},
    {Option::Sync, "sync", 0, Takes::Nothing, ValueKind::None, "", "", OptionGroup::Files,
     "wait for new OUTPUT and -o files to reach the disk"},
    {Option::NoWait, "no-wait", 0, Takes::Nothing, ValueKind::None, "", "", OptionGroup::Files,
     "stop at a file another run edits in place"},
    {Option::Diff, "diff", 'D', Takes::Nothing, ValueKind::None, "", "", OptionGroup::Preview,
     "print the changes as a unified diff; write nothing"},
    {Option::Unified, "unified", 'U', Takes::Value, ValueKind::Number, "N", "", OptionGroup::Preview,
     "lines of context around each change (default 3)"},
    {Option::Color, "color", 0, Takes::Value, ValueKind::Choice, "WHEN", "auto|always|never", OptionGroup::Preview,
     "colour the diff: auto (on a terminal), always, never"},
    {Option::List, "list", 'l', Takes::Nothing, ValueKind::None, "", "", OptionGroup::Preview,
     "print only the names of the files that would change"},
    {Option::Null, "null", '0', Takes::Nothing, ValueKind::None, "", "", OptionGroup::Preview,
     "end each name of --list with a NUL, not a line end"},
    {Option::Json, "json", 0, Takes::Nothing, ValueKind::None, "", "", OptionGroup::Preview,
     "print each change as JSON Lines, as rg --json"},
    {Option::Stats, "stats", 0, Takes::Nothing, ValueKind::None, "", "", OptionGroup::Reporting,
     "print line counts, replacements and rewinds"},
    {Option::MustMatch, "must-match", 0, Takes::Nothing, ValueKind::None, "", "", OptionGroup::Reporting,
     "exit with status 3 when nothing matched"},
    {Option::NoProgress, "no-progress", 0, Takes::Nothing, ValueKind::None, "", "", OptionGroup::Reporting,
     "no progress bar (drawn only on a terminal)"},
    {Option::BlockSize, "block-size", 0, Takes::Value, ValueKind::Number, "N", "", OptionGroup::Reporting,
     "bytes per read/write (default 1048576; dialog 65536)"},
    {Option::Help, "help", 'h', Takes::Nothing, ValueKind::None, "", "", OptionGroup::Reporting,
     "show this help and exit"},
    {Option::Version, "version", 'V', Takes::Nothing, ValueKind::None, "", "", OptionGroup::Reporting,
     "show the version and exit"},
};

// Taken from the array itself, so a new row is counted without a second edit. The rows have no end
// marker, and code that gets the table as a pointer, as writeCompletionScripts does, can only know
// where to stop from this number.
const std::size_t kOptionCount = std::size(kOptionTable);

// True for the options whose values add up over the command line; for others the last occurrence
// counts. A row holds no flag for this, so a new option that collects its values must be named
// here as well as in the table, and the word "repeatable" in its help text has no effect on the
// result.
bool isRepeatable(Option option) {
  // zshSpec puts '*' before these, so --type becomes '*'{-t+,--type=} and is offered again after
  // its first use. An option with a letter that is not named here, such as --max-count, becomes
  // '(-m --max-count)'{-m+,--max-count=} instead, where giving either form withdraws both.
  return option == Option::Glob || option == Option::Exclude || option == Option::Type || option == Option::TypeNot;
}

// Maps a group to the line that introduces its options. The text ends with a colon but no line
// end, and it is a string literal, so the pointer stays valid for the whole run and must not be
// freed.
const char* groupHeading(OptionGroup group) {
  // There is no default label, so a compiler that warns about unhandled enumerators can point here
  // when a group is added without a heading.
  switch (group) {
    case OptionGroup::Find: return "What to find (FIND, or one of --find, --begin and/or --end, or --map):";
    // With --map each line of the pairs file brings its own VALUE beside its KEY, so there is no
    // replacement left to name.
    case OptionGroup::Replace: return "What to put in its place (REPLACE, or one of these; none with --map):";
    // These limits belong to the keep layout, so the heading rules out dialog once for the whole
    // group and the rows need not repeat it.
    case OptionGroup::Lines: return "Which lines, how many (not with --layout dialog):";
    case OptionGroup::Output: return "Output:";
    case OptionGroup::Files: return "Many files and trees:";
    case OptionGroup::Preview: return "Preview (nothing is written):";
    case OptionGroup::Reporting: return "Reporting:";
  }
  // Reached only when the value matches no case above. Without it the function would run off its
  // end, which is undefined behaviour for a function that returns a value.
  return "";
}

// Builds the option's forms as the help shows them, without the help sentence, padding or a line
// end. Three results: "    --find TEXT", "-m, --max-count N" and "-i, --in-place[=SUFFIX]". The
// longest from the present rows is "    --replace-with-file FILE", 28 characters, which matters to
// whoever lines up a column after it.
std::string optionSynopsis(const OptionInfo& info) {
  // The four spaces are as wide as "-m, ", so the long names start in the same column with or
  // without a letter. The dash is made a std::string first because adding a char to a plain
  // literal would move a pointer instead of joining text.
  std::string text = info.shortName != 0 ? std::string("-") + info.shortName + ", " : std::string("    ");
  text += "--";
  text += info.longName;
  switch (info.takes) {
    case Takes::Nothing: break;
    // The placeholder is printed, not the choices: --encoding shows NAME and leaves its values to
    // the help sentence, while --layout has "keep|dialog" as its placeholder and so shows both.
    case Takes::Value: text = text + " " + info.valueName; break;
    // The '=' stands inside the brackets because an optional value never comes as the next word.
    // In "--in-place notes.txt" the name is therefore an operand, not a suffix; "--in-place=.bak"
    // gives one.
    case Takes::OptionalValue: text = text + "[=" + info.valueName + "]"; break;
  }
  return text;
}

}  // namespace tarnwick
