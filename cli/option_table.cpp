// The rows of the option table, in the order --help lists them.
#include "option_table.h"

#include <iterator>

namespace tarnwick {

// Holds the facts about each command-line option as one constant row and turns a row into its part
// of the help text. The parser finds a row by its long name or its letter and reads from the takes
// field whether a value goes with it. The lookups return the first row that fits, so names and
// letters must stay unique; a shortName of 0 means there is no letter. helpText walks the rows
// from first to last and prints groupHeading whenever the group changes, then optionSynopsis and
// the help words, so rows of one group must stand together or their heading would appear twice.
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
    {Option::IgnoreCase, "ignore-case", 0, Takes::Nothing, ValueKind::None, "", "", OptionGroup::Find,
     "A-Z and a-z match each other"},
    {Option::Word, "word", 'w', Takes::Nothing, ValueKind::None, "", "", OptionGroup::Find,
     "a match may not touch a letter, digit or _"},
    {Option::Map, "map", 0, Takes::Value, ValueKind::File, "FILE", "", OptionGroup::Find,
     "replace every KEY of FILE's KEY<TAB>VALUE lines"},
    {Option::Replace, "replace", 0, Takes::Value, ValueKind::Text, "TEXT", "", OptionGroup::Replace, "this text"},
    {Option::ReplaceFile, "replace-file", 0, Takes::Value, ValueKind::File, "FILE", "", OptionGroup::Replace,
     "the next line of FILE for each match"},
    {Option::Delete, "delete", 0, Takes::Nothing, ValueKind::None, "", "", OptionGroup::Replace,
     "remove the match (an empty replacement)"},
    {Option::Ring, "ring", 0, Takes::Nothing, ValueKind::None, "", "", OptionGroup::Replace,
     "read FILE round again when it is used up"},
    {Option::NoRing, "no-ring", 0, Takes::Nothing, ValueKind::None, "", "", OptionGroup::Replace,
     "stop with a message when FILE is used up (default)"},
    {Option::Append, "append", 0, Takes::Nothing, ValueKind::None, "", "", OptionGroup::Output,
     "add to OUTPUT instead of rewriting it"},
    {Option::Unchanged, "unchanged", 0, Takes::Nothing, ValueKind::None, "", "", OptionGroup::Output,
     "write lines without a match too (default)"},
    {Option::NoUnchanged, "no-unchanged", 0, Takes::Nothing, ValueKind::None, "", "", OptionGroup::Output,
     "write only the lines that matched"},
    {Option::Layout, "layout", 0, Takes::Value, ValueKind::Choice, "keep|dialog", "keep|dialog", OptionGroup::Output,
     "keep: only matches change (default), or dialog"},
    {Option::Eol, "eol", 0, Takes::Value, ValueKind::Choice, "crlf|lf", "crlf|lf", OptionGroup::Output,
     "line end with --layout dialog (default crlf)"},
    {Option::InPlace, "in-place", 'i', Takes::OptionalValue, ValueKind::Text, "SUFFIX", "", OptionGroup::Output,
     "edit FILE itself; keep the old one as FILE+SUFFIX"},
    {Option::DryRun, "dry-run", 'n', Takes::Nothing, ValueKind::None, "", "", OptionGroup::Output,
     "run the whole job, but write and create no output"},
    {Option::Stats, "stats", 0, Takes::Nothing, ValueKind::None, "", "", OptionGroup::Reporting,
     "print line counts, replacements and rewinds"},
    {Option::MustMatch, "must-match", 0, Takes::Nothing, ValueKind::None, "", "", OptionGroup::Reporting,
     "exit with status 3 when nothing matched"},
    {Option::NoProgress, "no-progress", 0, Takes::Nothing, ValueKind::None, "", "", OptionGroup::Reporting,
     "no progress bar (drawn only on a terminal)"},
    {Option::BlockSize, "block-size", 0, Takes::Value, ValueKind::Number, "N", "", OptionGroup::Reporting,
     "bytes per read/write (default 1048576; dialog 65536)"},
    {Option::Jobs, "jobs", 'j', Takes::Value, ValueKind::Number, "N", "", OptionGroup::Reporting,
     "threads on one file of 64 MB or more (default 1)"},
    {Option::Help, "help", 'h', Takes::Nothing, ValueKind::None, "", "", OptionGroup::Reporting,
     "show this help and exit"},
    {Option::Version, "version", 'V', Takes::Nothing, ValueKind::None, "", "", OptionGroup::Reporting,
     "show the version and exit"},
};

// Taken from the array itself, so that adding or removing a row above changes the bound of the
// lookup loops and of the help without a second edit.
const std::size_t kOptionCount = std::size(kOptionTable);

// Gives the heading without a line end, because helpText adds that itself. The texts state the
// same rules that checkCombination enforces, so a change to which options may be combined has to
// be made in both places.
const char* groupHeading(OptionGroup group) {
  switch (group) {
    case OptionGroup::Find: return "What to find (one of --find, --begin and/or --end, or --map):";
    case OptionGroup::Replace: return "What to put in its place (one of these; none with --map):";
    case OptionGroup::Output: return "Output:";
    case OptionGroup::Reporting: return "Reporting:";
  }
  // Reached only for a value outside the four enumerators. The switch has no default, which lets a
  // compiler warn when a new group has no heading.
  return "";
}

// Builds the left column of a help line. The row for All gives "-g, --all", Find gives "    --find
// TEXT" and InPlace gives "-i, --in-place[=SUFFIX]". The two leading spaces and the padding are
// added by helpText.
std::string optionSynopsis(const OptionInfo& info) {
  // The four spaces are as wide as "-g, ", so that long names line up whether or not the option
  // has a letter.
  std::string text = info.shortName != 0 ? std::string("-") + info.shortName + ", " : std::string("    ");
  text += "--";
  text += info.longName;
  switch (info.takes) {
    case Takes::Nothing: break;
    case Takes::Value: text = text + " " + info.valueName; break;
    // The brackets and the '=' tell the reader that this value must be attached: the parser never
    // takes the next argument for an optional value.
    case Takes::OptionalValue: text = text + "[=" + info.valueName + "]"; break;
  }
  return text;
}

}  // namespace tarnwick
