// Parsing of tarnwick-cli's arguments, written out by hand so that the Linux and the Windows
// builds accept exactly the same command lines.
#include "options/arguments.h"

#include <charconv>
#include <utility>

#include "options/option_table.h"

namespace tarnwick {

namespace {

const OptionInfo* findLongOption(const std::string& name) {
  for (std::size_t i = 0; i < kOptionCount; ++i) {
    if (name == kOptionTable[i].longName) return &kOptionTable[i];
  }
  return nullptr;
}

const OptionInfo* findShortOption(char letter) {
  for (std::size_t i = 0; i < kOptionCount; ++i) {
    if (letter == kOptionTable[i].shortName) return &kOptionTable[i];
  }
  return nullptr;
}

// Which of the exclusive groups were named at all, since a later option of the same group
// replaces an earlier one but the two groups never mix.
struct Seen {
  bool find = false;
  bool map = false;
  bool markers = false;
  bool replaceString = false;
  bool replaceFile = false;
  bool deleteMatch = false;
  bool eol = false;
};

// Digits only, as the whole argument: from_chars takes no sign, space or base prefix, and says
// when the number is too large for size_t.
bool parseNumber(const std::string& text, std::size_t lowest, std::size_t highest, std::size_t& number) {
  std::size_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end || value < lowest || value > highest) return false;
  number = value;
  return true;
}

bool parseBlockSize(const std::string& text, std::size_t& size) { return parseNumber(text, 1, kMaxCliBlockSize, size); }

constexpr std::size_t kMaxDiffContext = 100000000;

// The options of many files and of the preview; gives an error text, or an empty one.
std::string applyManyFiles(Option option, const std::string& value, CliSettings& settings) {
  switch (option) {
    case Option::Recursive: settings.recursive = true; break;
    case Option::Hidden: settings.hidden = true; break;
    case Option::NoIgnore: settings.noIgnore = true; break;
    case Option::Binary: settings.binary = true; break;
    case Option::Follow: settings.follow = true; break;
    case Option::Glob: settings.globs.push_back(value); break;
    case Option::Exclude: settings.excludes.push_back(value); break;
    case Option::OutputDir:
      if (value.empty()) return "--output-dir needs a folder name";
      settings.outputDir = value;
      break;
    case Option::Diff: settings.diff = true; break;
    case Option::Unified:
      if (!parseNumber(value, 0, kMaxDiffContext, settings.diffContext)) {
        return "--unified takes a whole number of lines, not '" + value + "'";
      }
      settings.diffContextGiven = true;
      break;
    case Option::Color:
      if (value == "auto") {
        settings.colour = ColourChoice::Auto;
      } else if (value == "always") {
        settings.colour = ColourChoice::Always;
      } else if (value == "never") {
        settings.colour = ColourChoice::Never;
      } else {
        return "--color takes auto, always or never, not '" + value + "'";
      }
      break;
    case Option::List: settings.list = true; break;
    case Option::Null: settings.listNull = true; break;
    case Option::Json: settings.json = true; break;
    case Option::Interactive: settings.interactive = true; break;
    case Option::NoSync: settings.noSync = true; break;
    default: break;
  }
  return {};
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
    case Option::Regex: settings.regex = true; break;
    case Option::IgnoreCase: settings.ignoreCase = true; break;
    case Option::Word: settings.word = true; break;
    case Option::Map:
      if (value.empty()) return "--map needs a file name";
      settings.mapPath = value;
      seen.map = true;
      break;
    case Option::Replace:
      settings.replaceValue = value;
      seen.replaceString = true;
      break;
    case Option::ReplaceFile:
      settings.replaceValue = value;
      seen.replaceFile = true;
      break;
    case Option::Delete: seen.deleteMatch = true; break;
    case Option::All: settings.all = true; break;
    case Option::Jobs: {
      std::size_t jobs = 0;
      if (!parseBlockSize(value, jobs) || jobs > kMaxJobs) {
        return "--jobs takes a whole number from 1 to " + std::to_string(kMaxJobs) + ", not '" + value + "'";
      }
      settings.jobs = static_cast<unsigned>(jobs);
      break;
    }
    case Option::Layout:
      if (value == "keep") {
        settings.keepLayout = true;
      } else if (value == "dialog") {
        settings.keepLayout = false;
      } else {
        return "--layout takes keep or dialog, not '" + value + "'";
      }
      break;
    case Option::Ring: settings.ring = true; break;
    case Option::NoRing: settings.ring = false; break;
    case Option::Append: settings.append = true; break;
    case Option::Unchanged: settings.unchanged = true; break;
    case Option::NoUnchanged: settings.unchanged = false; break;
    case Option::NoProgress: settings.progress = false; break;
    case Option::BlockSize:
      settings.blockSizeGiven = true;
      if (!parseBlockSize(value, settings.blockSize)) {
        return "--block-size takes a whole number from 1 to " + std::to_string(kMaxCliBlockSize) + ", not '" + value +
               "'";
      }
      break;
    case Option::Eol:
      seen.eol = true;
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
      settings.backupSuffix = value;
      break;
    case Option::DryRun: settings.dryRun = true; break;
    case Option::Stats: settings.stats = true; break;
    case Option::MustMatch: settings.mustMatch = true; break;
    case Option::Help:
    case Option::Version: break;
    default: return applyManyFiles(option, value, settings);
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
std::string checkCombination(const Seen& seen, const CliSettings& settings, const std::vector<std::string>& operands) {
  if (seen.find && seen.markers) return "--find cannot be combined with --begin/--end";
  if (seen.map && (seen.find || seen.markers)) return "--map cannot be combined with --find or --begin/--end";
  if (seen.map && settings.regex) return "--map takes literal keys; it cannot be combined with --regex";
  if (seen.map && (seen.replaceString || seen.replaceFile)) {
    return "--map takes each replacement from its FILE; leave out --replace and --replace-file";
  }
  if (!seen.find && !seen.markers && !seen.map) return "give --find TEXT, or --begin and/or --end, or --map FILE";
  if (seen.replaceString && seen.replaceFile) return "--replace cannot be combined with --replace-file";
  if (seen.map && seen.deleteMatch) return "--map takes each replacement from its FILE; leave out --delete";
  if (seen.deleteMatch && seen.replaceString) return "--delete cannot be combined with --replace";
  if (seen.deleteMatch && seen.replaceFile) return "--delete cannot be combined with --replace-file";
  if (!seen.replaceString && !seen.replaceFile && !seen.deleteMatch && !seen.map) {
    return "give --replace TEXT, --replace-file FILE or --delete";
  }
  if (seen.eol && settings.keepLayout) {
    return "--eol needs --layout dialog (the keep layout writes each line end as it was read)";
  }
  if (settings.inPlace && settings.append) return "--in-place cannot be combined with --append";
  if (settings.interactive) {
    for (const auto& [given, name] : {std::pair<bool, const char*>{settings.diff, "--diff"},
                                      {settings.list, "--list"},
                                      {settings.dryRun, "--dry-run"},
                                      {settings.json, "--json"}}) {
      if (given)
        return std::string("--interactive asks before each change is written; it cannot be combined with ") + name;
    }
    if (!settings.keepLayout) return "--interactive needs the keep layout (not --layout dialog)";
  }
  if (settings.manyFiles) return {};
  if (operands.size() > 2) {
    return "too many file names: give INPUT and OUTPUT, or one INPUT for standard output (many files take "
           "--in-place, --output-dir, --diff or --list)";
  }
  return {};
}

bool escapesTheFolder(const std::string& name) {
  if (name.empty()) return false;
  if (name[0] == '/' || name[0] == '\\' || (name.size() > 1 && name[1] == ':')) return true;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = name.find_first_of("/\\", start);
    if (name.compare(start, end == std::string::npos ? std::string::npos : end - start, "..") == 0) return true;
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

// The modes that take any number of names, and what they need; checked before the rest.
std::string checkManyFiles(const CliSettings& settings, const std::vector<std::string>& operands) {
  if (settings.listNull && !settings.list) return "-0 (--null) needs --list";
  if (settings.diffContextGiven && !settings.diff) return "-U (--unified) needs --diff";
  if (!settings.manyFiles) return {};
  if (settings.inPlace && !settings.outputDir.empty()) return "--in-place cannot be combined with --output-dir";
  if (settings.diff && settings.list) return "--diff cannot be combined with --list";
  if (settings.json && (settings.diff || settings.list)) {
    return std::string("--json cannot be combined with ") + (settings.diff ? "--diff" : "--list");
  }
  if (settings.json && !settings.keepLayout) return "--json needs the keep layout (not --layout dialog)";
  if (settings.json && !settings.inPlace && settings.outputDir.empty() && !settings.dryRun) {
    return "--json needs --in-place, --output-dir or --dry-run";
  }
  if (settings.append) return "--append takes one INPUT and one OUTPUT";
  const bool writes = settings.inPlace || !settings.outputDir.empty();
  if (settings.recursive && !writes && !settings.diff && !settings.list && !settings.dryRun) {
    return "--recursive needs --in-place, --output-dir, --diff, --list or --dry-run";
  }
  if (operands.empty() && !settings.recursive) {
    if (settings.inPlace) return "--in-place needs a FILE (or --recursive for this folder)";
    if (!settings.outputDir.empty()) return "--output-dir needs an INPUT (or --recursive for this folder)";
    const char* mode = settings.diff ? "--diff" : settings.list ? "--list" : "--json";
    return std::string(mode) + " needs a FILE (or --recursive for this folder)";
  }
  for (const std::string& name : operands) {
    if (name == kStandardStreamName) {
      return settings.inPlace ? "--in-place cannot edit standard input ('-'); write ./- for a file named '-'"
                              : "standard input ('-') cannot be one of many files; write ./- for a file named '-'";
    }
    if (!settings.outputDir.empty() && escapesTheFolder(name)) {
      return "--output-dir takes INPUT names below this folder, without '..': not '" + name + "'";
    }
  }
  return {};
}

// The option an argument names and the value it carries, or why it names none.
struct OptionUse {
  const OptionInfo* info = nullptr;
  std::string value;
  std::string error;
};

OptionUse longOptionUse(const std::vector<std::string>& arguments, std::size_t& i) {
  const std::string& argument = arguments[i];
  OptionUse use;
  const std::size_t equals = argument.find('=');
  const bool hasValue = equals != std::string::npos;
  const std::string name = argument.substr(2, hasValue ? equals - 2 : std::string::npos);
  const std::string shownName = "--" + name;
  use.info = findLongOption(name);
  if (use.info == nullptr) {
    use.error = "unknown option '" + shownName + "'";
    return use;
  }
  switch (use.info->takes) {
    case Takes::Nothing:
      if (hasValue) use.error = "option '" + shownName + "' takes no value";
      break;
    case Takes::OptionalValue:
      if (hasValue) use.value = argument.substr(equals + 1);
      break;
    case Takes::Value:
      if (hasValue) {
        use.value = argument.substr(equals + 1);
      } else if (i + 1 < arguments.size()) {
        use.value = arguments[++i];  // whatever it begins with: markers such as "-->" are common
      } else {
        use.error = "option '" + shownName + "' needs a value";
      }
      break;
  }
  return use;
}

// One letter of a bundle such as "-gn" or "-i.bak". A letter that takes a value takes the rest
// of the argument (an optional one only from there, as sed's -i does), else the next argument.
OptionUse shortOptionUse(const std::vector<std::string>& arguments, std::size_t& i, std::size_t& letter) {
  const std::string& argument = arguments[i];
  OptionUse use;
  const std::string shownName = std::string("-") + argument[letter];
  use.info = findShortOption(argument[letter]);
  ++letter;
  if (use.info == nullptr) {
    use.error = "unknown option '" + shownName + "' (put \"--\" before a file name that begins with '-')";
    return use;
  }
  const bool restFollows = letter < argument.size();
  switch (use.info->takes) {
    case Takes::Nothing: break;
    case Takes::OptionalValue:
      use.value = argument.substr(letter);
      letter = argument.size();
      break;
    case Takes::Value:
      if (restFollows) {
        use.value = argument.substr(letter);
      } else if (i + 1 < arguments.size()) {
        use.value = arguments[++i];
      } else {
        use.error = "option '" + shownName + "' needs a value";
      }
      letter = argument.size();
      break;
  }
  return use;
}

}  // namespace

ParsedArguments parseArguments(const std::vector<std::string>& arguments) {
  ParsedArguments parsed;
  CliSettings& settings = parsed.settings;
  Seen seen;
  std::vector<std::string> operands;

  // Gives false when the parse is over: a usage error, or --help / --version.
  auto take = [&](const OptionUse& use) {
    if (!use.error.empty()) {
      parsed = usageError(use.error);
      return false;
    }
    if (use.info->option == Option::Help || use.info->option == Option::Version) {
      parsed.action = use.info->option == Option::Help ? CliAction::Help : CliAction::Version;
      return false;
    }
    std::string error = apply(use.info->option, use.value, settings, seen);
    if (error.empty()) return true;
    parsed = usageError(std::move(error));
    return false;
  };

  bool optionsEnded = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (optionsEnded || argument == "-" || argument.empty() || argument[0] != '-') {
      operands.push_back(argument);
      continue;
    }
    if (argument == "--") {
      optionsEnded = true;
      continue;
    }
    if (argument.compare(0, 2, "--") == 0) {
      if (!take(longOptionUse(arguments, i))) return parsed;
      continue;
    }
    const std::size_t bundle = i;
    for (std::size_t letter = 1; i == bundle && letter < argument.size();) {
      if (!take(shortOptionUse(arguments, i, letter))) return parsed;
    }
  }

  settings.manyFiles = settings.inPlace || !settings.outputDir.empty() || settings.recursive || settings.diff ||
                       settings.list || settings.json;
  std::string error = checkCombination(seen, settings, operands);
  if (error.empty()) error = checkManyFiles(settings, operands);
  if (!error.empty()) return usageError(std::move(error));
  settings.useFind = seen.find || seen.map;
  settings.useString = seen.replaceString || seen.deleteMatch || seen.map;
  settings.deleteMatch = seen.deleteMatch;
  if (seen.deleteMatch) settings.replaceValue.clear();
  if (settings.manyFiles) {
    // One FILE keeps the single run's invariant, so that its messages read as before.
    if (operands.size() == 1) settings.inputPath = settings.outputPath = operands[0];
    settings.files = std::move(operands);
    return parsed;
  }
  // As sed: no name reads standard input, one writes standard output.
  settings.inputPath = operands.empty() ? kStandardStreamName : operands[0];
  settings.outputPath = settings.inPlace ? operands[0] : operands.size() < 2 ? kStandardStreamName : operands[1];
  return parsed;
}

namespace {

constexpr const char* kHelpIntro =
    "Usage: tarnwick-cli [OPTIONS] [INPUT [OUTPUT]]\n"
    "   or: tarnwick-cli [OPTIONS] --in-place[=SUFFIX] FILE...\n"
    "   or: tarnwick-cli [OPTIONS] -r (-i | -o DIR | --diff | --list) [NAME...]\n"
    "Rewrites a text file line by line: in every line the first match of the find\n"
    "text, or of the span between the markers, is replaced (every one with -g).\n"
    "All other bytes stay as they were. Without OUTPUT the result goes to standard\n"
    "output; without INPUT, standard input is read.\n";

constexpr const char* kHelpOutro =
    "\n"
    "An option's value is the next argument, whatever it begins with, or the text\n"
    "after '=' (--end=-->). Flags may be bundled (-ni). The last of repeated\n"
    "options counts (--glob and --exclude add up). \"--\" ends the options.\n"
    "INPUT or OUTPUT \"-\" is standard input or output; ./- is a file named '-'.\n"
    "\n"
    "Examples:\n"
    "  tarnwick-cli --find colour --replace color notes.txt notes-us.txt\n"
    "  tarnwick-cli -g --find colour --replace color notes.txt | less\n"
    "  printf 'a colour\\n' | tarnwick-cli --find colour --delete\n"
    "  tarnwick-cli --begin '<!--' --end '-->' --replace '[note]' -i.bak page.html\n"
    "  tarnwick-cli --begin '[' --end ']' --no-include --replace-file names.txt \\\n"
    "      --ring --stats letters.txt -\n"
    "  tarnwick-cli --layout dialog --eol lf --find a --replace b in.txt out.txt\n"
    "  tarnwick-cli -r --glob '*.c' --find colour --replace color --diff src | less\n"
    "\n"
    "Exit status: 0 done (also when the input or the replacement file is empty),\n"
    "1 the run stopped with a message, 2 wrong usage, 3 nothing matched with\n"
    "--must-match, 130 interrupted (Ctrl+C; on Linux 143 SIGTERM, 129 SIGHUP), 141\n"
    "standard output closed early.\n";

// The option column is this wide, so that option and help fit in 80 columns.
constexpr std::size_t kSynopsisWidth = 28;

}  // namespace

std::string helpText() {
  std::string text = kHelpIntro;
  bool first = true;
  OptionGroup group = OptionGroup::Find;
  for (std::size_t i = 0; i < kOptionCount; ++i) {
    const OptionInfo& info = kOptionTable[i];
    if (first || info.group != group) {
      text += first ? "\n" : "";
      text += groupHeading(info.group);
      text += "\n";
      group = info.group;
      first = false;
    }
    std::string line = "  " + optionSynopsis(info);
    line += line.size() + 1 < kSynopsisWidth ? std::string(kSynopsisWidth - line.size(), ' ')
                                             : "\n" + std::string(kSynopsisWidth, ' ');
    text += line + info.help + "\n";
  }
  return text + kHelpOutro;
}

}  // namespace tarnwick
