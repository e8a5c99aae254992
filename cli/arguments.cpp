// Parsing of tarnwick-cli's arguments, written out by hand so that the Linux and the Windows
// builds accept exactly the same command lines.
#include "arguments.h"

#include <cstring>

namespace tarnwick {

namespace {

// Turns the argument list into settings for a run, a request for help or the version, or a usage
// error with its text. parseArguments walks the list once, looks each option name up in kOptions,
// takes a value as the row's Takes says, and has apply store it. Seen records which option groups
// were named, even with an empty value. Rules between options wait for checkCombination after the
// walk, so options may come in any order and mix with file names. The first error found ends the
// parse.
enum class Takes { Nothing, Value, OptionalValue };

enum class Option {
  Find,
  Begin,
  End,
  Include,
  NoInclude,
  Replace,
  ReplaceFile,
  Ring,
  NoRing,
  Append,
  Unchanged,
  NoUnchanged,
  NoProgress,
  BlockSize,
  Eol,
  InPlace,
  DryRun,
  Stats,
  MustMatch,
  Help,
  Version,
};

struct OptionSpec {
  const char* name;  // without the leading "--"
  Takes takes;
  Option option;
};

// The lookup goes by name, so the order of the rows is free. A new option needs a row here, a case
// in apply and a line in the help text.
constexpr OptionSpec kOptions[] = {
    {"find", Takes::Value, Option::Find},
    {"begin", Takes::Value, Option::Begin},
    {"end", Takes::Value, Option::End},
    {"include", Takes::Nothing, Option::Include},
    {"no-include", Takes::Nothing, Option::NoInclude},
    {"replace", Takes::Value, Option::Replace},
    {"replace-file", Takes::Value, Option::ReplaceFile},
    {"ring", Takes::Nothing, Option::Ring},
    {"no-ring", Takes::Nothing, Option::NoRing},
    {"append", Takes::Nothing, Option::Append},
    {"unchanged", Takes::Nothing, Option::Unchanged},
    {"no-unchanged", Takes::Nothing, Option::NoUnchanged},
    {"no-progress", Takes::Nothing, Option::NoProgress},
    {"block-size", Takes::Value, Option::BlockSize},
    {"eol", Takes::Value, Option::Eol},
    {"in-place", Takes::OptionalValue, Option::InPlace},
    {"dry-run", Takes::Nothing, Option::DryRun},
    {"stats", Takes::Nothing, Option::Stats},
    {"must-match", Takes::Nothing, Option::MustMatch},
    {"help", Takes::Nothing, Option::Help},
    {"version", Takes::Nothing, Option::Version},
};

// Only the whole name matches: "repl" finds nothing although "replace" exists. The pointer leads
// into the constant table, so it stays valid; null means the name is unknown.
const OptionSpec* findOption(const std::string& name) {
  for (const OptionSpec& entry : kOptions) {
    if (name == entry.name) return &entry;
  }
  return nullptr;
}

// Which of the exclusive groups were named at all, since a later option of the same group
// replaces an earlier one but the two groups never mix.
struct Seen {
  bool find = false;
  // Set by --begin and --end alike, so one marker alone is enough to choose the markers.
  bool markers = false;
  // Both replacement options write settings.replaceValue, so these two flags tell whether it holds
  // a text or a file name.
  bool replaceString = false;
  bool replaceFile = false;
};

// Reads decimal digits only: a sign, a space or a suffix as in "64k" is refused. For "128" value
// goes 1, 12, 128. size is written only on success, so a refused text leaves the earlier one.
bool parseBlockSize(const std::string& text, std::size_t& size) {
  // Nine digits give at most 999999999, which fits even a 32-bit size_t, so the sum below cannot
  // overflow. Leading zeros count towards the nine.
  if (text.empty() || text.size() > 9) return false;
  std::size_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::size_t>(c - '0');
  }
  if (value < 1 || value > kMaxCliBlockSize) return false;
  size = value;
  return true;
}

// Gives an error text, or an empty one when the option was taken.
std::string apply(Option option, const std::string& value, CliSettings& settings, Seen& seen) {
  switch (option) {
    case Option::Find:
      settings.findText = value;
      seen.find = true;
      break;
    case Option::Begin:
      settings.beginText = value;
      seen.markers = true;
      break;
    case Option::End:
      settings.endText = value;
      seen.markers = true;
      break;
    case Option::Include: settings.include = true; break;
    case Option::NoInclude: settings.include = false; break;
    case Option::Replace:
      settings.replaceValue = value;
      seen.replaceString = true;
      break;
    case Option::ReplaceFile:
      settings.replaceValue = value;
      seen.replaceFile = true;
      break;
    case Option::Ring: settings.ring = true; break;
    case Option::NoRing: settings.ring = false; break;
    case Option::Append: settings.append = true; break;
    case Option::Unchanged: settings.unchanged = true; break;
    case Option::NoUnchanged: settings.unchanged = false; break;
    case Option::NoProgress: settings.progress = false; break;
    case Option::BlockSize:
      if (!parseBlockSize(value, settings.blockSize)) {
        return "--block-size takes a whole number from 1 to " + std::to_string(kMaxCliBlockSize) + ", not '" + value +
               "'";
      }
      break;
    case Option::Eol:
      if (value == "crlf") {
        settings.lineEnd = "\r\n";
      } else if (value == "lf") {
        settings.lineEnd = "\n";
      } else {
        return "--eol takes crlf or lf, not '" + value + "'";
      }
      break;
    case Option::InPlace:
      settings.inPlace = true;
      // Stored even when empty, so a later plain --in-place drops the suffix of an earlier
      // --in-place=.bak.
      settings.backupSuffix = value;
      break;
    case Option::DryRun: settings.dryRun = true; break;
    case Option::Stats: settings.stats = true; break;
    case Option::MustMatch: settings.mustMatch = true; break;
    // parseArguments returns on these two before it calls apply; the cases only keep the switch
    // complete.
    case Option::Help:
    case Option::Version: break;
  }
  return {};
}

ParsedArguments usageError(std::string error) {
  ParsedArguments parsed;
  parsed.action = CliAction::UsageError;
  parsed.error = std::move(error);
  return parsed;
}

// The checks that need the whole command line, in the order a reader of it would find them.
std::string checkCombination(const Seen& seen, const CliSettings& settings, std::size_t operands) {
  // Only the first broken rule is reported. Once the four checks on seen have passed, exactly one
  // way to find and one source of replacement are named.
  if (seen.find && seen.markers) return "--find cannot be combined with --begin/--end";
  if (!seen.find && !seen.markers) return "give --find TEXT, or --begin and/or --end";
  if (seen.replaceString && seen.replaceFile) return "--replace cannot be combined with --replace-file";
  if (!seen.replaceString && !seen.replaceFile) return "give --replace TEXT or --replace-file FILE";
  if (settings.inPlace && settings.append) return "--in-place cannot be combined with --append";
  // These counts are what lets parseArguments index operands afterwards: one name in place,
  // otherwise exactly two.
  if (settings.inPlace && operands != 1) return "--in-place takes exactly one FILE";
  if (!settings.inPlace && operands < 2) return "missing INPUT or OUTPUT";
  if (!settings.inPlace && operands > 2) return "too many file names: give INPUT and OUTPUT";
  return {};
}

}  // namespace

ParsedArguments parseArguments(const std::vector<std::string>& arguments) {
  ParsedArguments parsed;
  CliSettings& settings = parsed.settings;
  Seen seen;
  std::vector<std::string> operands;

  bool optionsEnded = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // A lone "-" and an empty argument count as file names, and after "--" everything does, even a
    // second "--".
    if (optionsEnded || argument == "-" || argument.empty() || argument[0] != '-') {
      operands.push_back(argument);
      continue;
    }
    if (argument == "--") {
      optionsEnded = true;
      continue;
    }
    if (argument.compare(0, 2, "--") != 0) {
      return usageError("unknown option '" + argument + "' (put \"--\" before a file name that begins with '-')");
    }

    // Splits at the first '=', so a value may hold more of them. In "--end=-->" it is at 5: the
    // name is the 3 characters from 2, "end", and the value starts at 6, "-->".
    const std::size_t equals = argument.find('=');
    const bool hasValue = equals != std::string::npos;
    const std::string name = argument.substr(2, hasValue ? equals - 2 : std::string::npos);
    const std::string shownName = "--" + name;
    const OptionSpec* entry = findOption(name);
    if (entry == nullptr) return usageError("unknown option '" + shownName + "'");

    std::string value;
    switch (entry->takes) {
      case Takes::Nothing:
        if (hasValue) return usageError("option '" + shownName + "' takes no value");
        break;
      case Takes::OptionalValue:
        // The next argument is not taken here: in "--in-place page.html" the second word is the
        // FILE. "--in-place=" gives the same empty value as no '=' at all.
        if (hasValue) value = argument.substr(equals + 1);
        break;
      case Takes::Value:
        // A '=' with nothing after it still gives a value, the empty one, so "--begin=" does not
        // swallow the next argument.
        if (hasValue) {
          value = argument.substr(equals + 1);
        } else if (i + 1 < arguments.size()) {
          value = arguments[++i];  // whatever it begins with: markers such as "-->" are common
        } else {
          return usageError("option '" + shownName + "' needs a value");
        }
        break;
    }

    // Ends the parse at once, before the combination rules, so "--help" works alone and what
    // follows it is not checked. An error earlier on the line still wins, and in "--find --help"
    // the second word is the text to find.
    if (entry->option == Option::Help || entry->option == Option::Version) {
      parsed.action = entry->option == Option::Help ? CliAction::Help : CliAction::Version;
      return parsed;
    }
    std::string error = apply(entry->option, value, settings, seen);
    if (!error.empty()) return usageError(std::move(error));
  }

  std::string error = checkCombination(seen, settings, operands.size());
  if (!error.empty()) return usageError(std::move(error));

  // checkCombination let exactly one of each pair through, so false here means markers, and on the
  // next line a replacement file.
  settings.useFind = seen.find;
  settings.useString = seen.replaceString;
  settings.inputPath = operands[0];
  settings.outputPath = settings.inPlace ? operands[0] : operands[1];
  return parsed;
}

// The parser does not read this text, so a change to an option or a default has to be made here
// too. The doubled backslashes in the examples print as one, the shell's line continuation.
const char kHelpText[] =
    "Usage: tarnwick-cli [OPTIONS] INPUT OUTPUT\n"
    "   or: tarnwick-cli [OPTIONS] --in-place[=SUFFIX] FILE\n"
    "Rewrites a text file line by line: in every non-empty line the first match of\n"
    "the find text, or of the span between the markers, is replaced.\n"
    "Empty lines are dropped.\n"
    "\n"
    "What to find (exactly one of):\n"
    "  --find TEXT          replace the first occurrence of TEXT\n"
    "  --begin TEXT         marker before the span (may be empty or left out)\n"
    "  --end TEXT           marker after the span (may be empty or left out)\n"
    "  --include            the markers belong to the span (default)\n"
    "  --no-include         the markers stay in the line\n"
    "What to put in its place (exactly one of):\n"
    "  --replace TEXT       this text\n"
    "  --replace-file FILE  the next line of FILE for each matching line\n"
    "  --ring               read FILE round again when it is used up\n"
    "  --no-ring            stop with a message when FILE is used up (default)\n"
    "Output:\n"
    "  --append             add to OUTPUT instead of rewriting it\n"
    "  --unchanged          write lines without a match too (default)\n"
    "  --no-unchanged       write only the lines that matched\n"
    "  --eol crlf|lf        line end written (default crlf)\n"
    "  --in-place[=SUFFIX]  edit FILE itself; the old one is kept as FILE+SUFFIX\n"
    "  --dry-run            run the whole job, but write and create no output\n"
    "Reporting:\n"
    "  --stats              count lines read, matched, written, replaced, and rewinds\n"
    "  --must-match         exit with status 3 when no line matched\n"
    "  --no-progress        no progress bar (drawn only when stderr is a terminal)\n"
    "  --block-size N       bytes per read/write (default 65536; 128 as the dialog)\n"
    "  --help               show this help and exit\n"
    "  --version            show the version and exit\n"
    "\n"
    "An option's value is the next argument, whatever it begins with, or the text\n"
    "after '=' (--end=-->). The last of repeated options counts. \"--\" ends the\n"
    "options.\n"
    "OUTPUT \"-\" is standard output; write ./- for a file named '-'.\n"
    "\n"
    "Examples:\n"
    "  tarnwick-cli --find colour --replace color notes.txt notes-us.txt\n"
    "  tarnwick-cli --begin '<!--' --end '-->' --replace '[note]' \\\n"
    "      --in-place=.bak page.html\n"
    "  tarnwick-cli --begin '[' --end ']' --no-include --replace-file names.txt \\\n"
    "      --ring --stats letters.txt -\n"
    "\n"
    "Exit status: 0 done (also when the input or the replacement file is empty),\n"
    "1 the run stopped with a message, 2 wrong usage, 3 nothing matched with\n"
    "--must-match, 130 interrupted (Ctrl+C).\n";

}  // namespace tarnwick
