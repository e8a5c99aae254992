// Parsing of tarnwick-cli's arguments, written out by hand so that the Linux and the Windows
// builds accept exactly the same command lines.
#include "options/arguments.h"

#include <charconv>
#include <limits>
#include <utility>

#include "options/option_table.h"
#include "options/text_encodings.h"

namespace tarnwick {

namespace {

// Turns the argument list into settings, an action or a usage error, and builds the help text from
// the option table. parseArguments walks the arguments once: longOptionUse or shortOptionUse finds
// an option and its value, apply stores it in CliSettings and notes it in Seen, and what remains
// becomes operands. FIND and REPLACE are then taken from the operands, the type rules are built
// and manyFiles is derived, before checkCombination and checkManyFiles judge the whole line. Error
// texts travel as strings, an empty one meaning success. A refused line may carry a corrected one
// as its suggestion.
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
  // Noted apart from the number, because --max-count 0 is a valid value and the checks must still
  // see that the option was given.
  bool maxCount = false;
  // Names from --type and --type-not collect here until all arguments are read, because
  // makeTypeRules takes both lists in one call.
  std::vector<std::string> types;
  std::vector<std::string> typesNot;
  bool find = false;
  bool map = false;
  // Set by either marker option, even when its text is empty, so --begin '' still counts as saying
  // what to find.
  bool markers = false;
  bool replaceString = false;
  bool replaceFile = false;
  bool replaceWithFile = false;
  bool maxSpan = false;
  bool deleteMatch = false;
  bool eol = false;
};

// Digits only, as the whole argument: from_chars takes no sign, space or base prefix, and says
// when the number is too large for size_t.
bool parseNumber(const std::string& text, std::size_t lowest, std::size_t highest, std::size_t& number) {
  std::size_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // "12a" is read as 12 but stops before the end, and an empty text gives an error code; both are
  // refused. The number is written only after every test has passed, so a caller's default
  // survives a refused text.
  if (error != std::errc() || stop != end || value < lowest || value > highest) return false;
  number = value;
  return true;
}

bool parseBlockSize(const std::string& text, std::size_t& size) { return parseNumber(text, 1, kMaxCliBlockSize, size); }

// A number of bytes, with K, M or G for KiB, MiB or GiB.
bool parseSpanSize(std::string text, std::size_t& size) {
  std::size_t unit = 1;
  if (!text.empty()) {
    const char last = text.back();
    unit = last == 'K' || last == 'k'   ? 1024
           : last == 'M' || last == 'm' ? 1024 * 1024
           : last == 'G' || last == 'g' ? 1024 * 1024 * 1024
                                        : 1;
    if (unit != 1) text.pop_back();
  }
  std::size_t count = 0;
  // Dividing the limit by the unit, instead of multiplying first, keeps the product on the next
  // line from overflowing size_t.
  if (!parseNumber(text, 1, kMaxCliMaxSpan, count) || count > kMaxCliMaxSpan / unit) return false;
  size = count * unit;
  return true;
}

// Whether an expression holds a line end that every match must take: a LF or \n outside a class,
// at the top level, with no quantifier that could leave it out and no alternative beside it.
// Extended mode (where a LF is only space) and anything unclear count as no.
bool needsLineEnd(const std::string& e) {
  int depth = 0;
  bool found = false;
  // Looks at what follows an item for a quantifier that allows zero uses: ?, * or a brace that
  // begins with 0, as in {0,1}. A + or {1,3} still demands the item, so it does not count.
  const auto optional = [&e](std::size_t after) {
    return after < e.size() && (e[after] == '?' || e[after] == '*' || e.compare(after, 2, "{0") == 0);
  };
  for (std::size_t i = 0; i < e.size();) {
    const char c = e[i];
    if (c == '\\' && i + 1 < e.size()) {
      // Between \Q and \E the characters stand for themselves, so brackets and bars there must not
      // steer the scan. Without a \E the quoted part runs to the end of the expression.
      if (e[i + 1] == 'Q') {
        const std::size_t quoteEnd = e.find("\\E", i + 2);
        const std::size_t stop = quoteEnd == std::string::npos ? e.size() : quoteEnd;
        const std::size_t lf = e.find('\n', i + 2);
        // A quantifier after \E applies to the last quoted character alone. It therefore matters
        // only when the line feed is that last character, and stop + 2 is the place just behind
        // \E.
        if (depth == 0 && lf < stop && !(lf + 1 == stop && optional(stop + 2))) found = true;
        i = quoteEnd == std::string::npos ? e.size() : quoteEnd + 2;
        continue;
      }
      if (e[i + 1] == 'n' && depth == 0 && !optional(i + 2)) found = true;
      // Skipping both characters keeps an escaped \[ or \( from opening a class or a group.
      i += 2;
    } else if (c == '[') {
      std::size_t j = i + 1;
      if (j < e.size() && e[j] == '^') ++j;
      // A ] directly after [ or [^ is a member of the class and does not close it, so []a] is
      // skipped as one class.
      if (j < e.size() && e[j] == ']') ++j;
      while (j < e.size() && e[j] != ']') j += e[j] == '\\' ? 2 : 1;
      i = j + 1;
    } else if (c == '(') {
      // An x between "(?" and the next colon or parenthesis may switch on extended mode, as in
      // (?x) or (?i-x:. The test also stops at a group name with an x in it, which merely gives
      // the cautious answer no.
      if (e.compare(i, 2, "(?") == 0 && e.find('x', i) < e.find_first_of(":)", i)) return false;
      ++depth;
      ++i;
    } else if (c == ')') {
      --depth;
      ++i;
    } else if (c == '|') {
      // Gives up on a bar at any depth, even when a line feed was already found, because another
      // branch might match without it.
      return false;
    } else {
      if (c == '\n' && depth == 0 && !optional(i + 1)) found = true;
      ++i;
    }
  }
  return found;
}

// A text, marker or expression that only a match across lines could take, without --multiline.
std::string lineEndWithoutMultiline(const CliSettings& settings, const Seen& seen) {
  if (settings.multiline || !settings.keepLayout || seen.map) return {};
  // A plain text with a line feed in it cannot match inside one line. An expression may hold one
  // that is optional, which is why it needs the closer look of needsLineEnd.
  const auto crosses = [&settings](const std::string& text) {
    return settings.regex ? needsLineEnd(text) : text.find('\n') != std::string::npos;
  };
  // With --find the markers are not looked at; otherwise --begin is tested before --end and the
  // first that crosses is named. A FIND given as an operand sets seen.find too, so it is reported
  // as --find.
  const char* option = seen.find                     ? (crosses(settings.findText) ? "--find" : nullptr)
                       : crosses(settings.beginText) ? "--begin"
                       : crosses(settings.endText)   ? "--end"
                                                     : nullptr;
  if (option == nullptr) return {};
  return std::string(option) + (settings.regex ? " can only match across a line end" : " holds a line end") +
         ", and a match stays within a line: add --multiline to match across lines";
}

// FROM:TO with either end left out, or one number for one line; FROM no larger than TO.
bool parseLineRange(const std::string& text, std::uint64_t& first, std::uint64_t& last) {
  const std::size_t colon = text.find(':');
  const std::string from = text.substr(0, colon);
  const std::string to = colon == std::string::npos ? from : text.substr(colon + 1);
  std::size_t a = 1;
  std::size_t b = std::numeric_limits<std::size_t>::max();
  if (!from.empty() && !parseNumber(from, 1, b, a)) return false;
  // b serves as the upper limit and as the result; the limit is passed by value, so writing the
  // result cannot disturb the test.
  if (!to.empty() && !parseNumber(to, 1, b, b)) return false;
  if (a > b || (colon == std::string::npos && from.empty())) return false;
  first = a;
  // Where size_t has fewer than 64 bits its largest value is a real line number, so an open end is
  // widened to the largest 64-bit one.
  last = b == std::numeric_limits<std::size_t>::max() ? std::numeric_limits<std::uint64_t>::max() : b;
  return true;
}

// --unified takes 0 up to and including this number; a larger one gets the same message as a text
// that is no number.
constexpr std::size_t kMaxDiffContext = 100000000;

// The options of many files and of the preview; gives an error text, or an empty one.
std::string applyManyFiles(Option option, const std::string& value, CliSettings& settings) {
  switch (option) {
    case Option::Recursive: settings.recursive = true; break;
    case Option::Hidden: settings.hidden = true; break;
    case Option::NoIgnore: settings.noIgnore = true; break;
    case Option::Binary: settings.binary = true; break;
    case Option::Follow: settings.follow = true; break;
    // Globs and excludes add up in the order given, unlike the single values here, where the last
    // one counts.
    case Option::Glob: settings.globs.push_back(value); break;
    case Option::Exclude: settings.excludes.push_back(value); break;
    case Option::OutputDir:
      // An empty outputDir is how the later checks recognise that the option was not given, so an
      // empty name has to be refused here.
      if (value.empty()) return "--output-dir needs a folder name";
      settings.outputDir = value;
      break;
    case Option::Diff: settings.diff = true; break;
    case Option::Unified:
      if (!parseNumber(value, 0, kMaxDiffContext, settings.diffContext)) {
        return "--unified takes a whole number of lines, not '" + value + "'";
      }
      // Lets checkManyFiles refuse --unified without --diff even when the number equals the
      // default.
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
    case Option::Sync: settings.sync = true; break;
    case Option::NoWait: settings.noWait = true; break;
    default: break;
  }
  return {};
}

// Gives an error text, or an empty one when the option was taken.
std::string apply(Option option, const std::string& value, CliSettings& settings, Seen& seen) {
  switch (option) {
    case Option::Find:
      settings.findText = value;
      // The flag is needed beside the text because --find '' is a given option with an empty
      // value.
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
    case Option::PreserveCase: settings.preserveCase = true; break;
    case Option::MaxCount: {
      std::size_t count = 0;
      if (!parseNumber(value, 0, std::numeric_limits<std::size_t>::max(), count)) {
        return "--max-count takes a whole number, not '" + value + "'";
      }
      settings.maxCount = count;
      seen.maxCount = true;
      break;
    }
    case Option::LineRange:
      if (!parseLineRange(value, settings.firstLine, settings.lastLine)) {
        return "--lines takes FROM:TO, line numbers from 1 (5:9, 5: or :9), not '" + value + "'";
      }
      settings.lineRangeGiven = true;
      break;
    case Option::Where:
      if (value.empty()) return "--where needs a text";
      settings.whereText = value;
      settings.whereGiven = true;
      break;
    case Option::Type: seen.types.push_back(value); break;
    case Option::TypeNot: seen.typesNot.push_back(value); break;
    case Option::Map:
      if (value.empty()) return "--map needs a file name";
      settings.mapPath = value;
      seen.map = true;
      break;
    case Option::Replace:
      // The same field takes the text of --replace and the file name of --replace-file. The flags
      // in seen say which of the two it is, and naming both is refused later.
      settings.replaceValue = value;
      seen.replaceString = true;
      break;
    case Option::ReplaceFile:
      settings.replaceValue = value;
      seen.replaceFile = true;
      break;
    // Just notes the request; parseArguments clears replaceValue once the checks have passed.
    case Option::Delete: seen.deleteMatch = true; break;
    case Option::All: settings.all = true; break;
    case Option::Multiline: settings.multiline = true; break;
    case Option::MaxSpan:
      seen.maxSpan = true;
      if (!parseSpanSize(value, settings.maxSpan)) {
        return "--max-span takes a number of bytes from 1 to 1G (with K, M or G), not '" + value + "'";
      }
      break;
    case Option::ReplaceWithFile:
      if (value.empty()) return "--replace-with-file needs a file name";
      settings.replaceWithFile = value;
      seen.replaceWithFile = true;
      break;
    case Option::Jobs: {
      std::size_t jobs = 0;
      // The first test rejects zero and anything that is not a whole number, the second applies
      // the limit for threads. Both come before the value is narrowed to unsigned.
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
    case Option::Encoding:
      if (value.empty()) return "--encoding needs a name: auto, bytes, utf-8, utf-16le, utf-16be or a code page";
      settings.encoding = encodingNamed(value);
      // The name is kept only for a code page and cleared otherwise, so that a code page named
      // earlier does not linger when a later --encoding picks another kind.
      settings.codePage = settings.encoding == TextEncoding::CodePage ? value : std::string();
      settings.encodingGiven = true;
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
      // A later -i without a suffix replaces an earlier -i.bak by an empty suffix, since the last
      // use counts as a whole.
      settings.backupSuffix = value;
      break;
    case Option::DryRun: settings.dryRun = true; break;
    case Option::Stats: settings.stats = true; break;
    case Option::MustMatch: settings.mustMatch = true; break;
    // take in parseArguments handles these two before it calls apply; the cases keep them from
    // falling into the default.
    case Option::Help:
    case Option::Version: break;
    default: return applyManyFiles(option, value, settings);
  }
  return {};
}

// Starts from a fresh result, so a refused line carries the default settings and not the
// half-filled ones. A suggestion has to be set after this call, or it would be lost.
ParsedArguments usageError(std::string error) {
  ParsedArguments parsed;
  parsed.action = CliAction::UsageError;
  parsed.error = std::move(error);
  return parsed;
}

// The checks that need the whole command line, in the order a reader of it would find them.
std::string checkCombination(const Seen& seen, const CliSettings& settings, const std::vector<std::string>& operands) {
  if (seen.find && seen.markers) return "--find cannot be combined with --begin/--end";
  if (settings.sync && settings.noSync) return "--sync cannot be combined with --no-sync";
  if (seen.map && (seen.find || seen.markers)) return "--map cannot be combined with --find or --begin/--end";
  if (seen.map && settings.regex) return "--map takes literal keys; it cannot be combined with --regex";
  if (seen.map && (seen.replaceString || seen.replaceFile)) {
    return "--map takes each replacement from its FILE; leave out --replace and --replace-file";
  }
  // Operands have already been turned into FIND by now and set seen.find, so this is reached when
  // neither an option nor an operand says what to find.
  if (!seen.find && !seen.markers && !seen.map) {
    return "give FIND and REPLACE, or --find TEXT, or --begin and/or --end, or --map FILE";
  }
  if (seen.replaceString && seen.replaceFile) return "--replace cannot be combined with --replace-file";
  if (seen.replaceWithFile && (seen.map || seen.replaceString || seen.replaceFile || seen.deleteMatch)) {
    return "--replace-with-file cannot be combined with --replace, --replace-file, --delete or --map";
  }
  if (seen.map && seen.deleteMatch) return "--map takes each replacement from its FILE; leave out --delete";
  if (seen.deleteMatch && seen.replaceString) return "--delete cannot be combined with --replace";
  if (seen.deleteMatch && seen.replaceFile) return "--delete cannot be combined with --replace-file";
  // --map passes without any replacement option because each line of its file brings its own
  // value.
  if (!seen.replaceString && !seen.replaceFile && !seen.replaceWithFile && !seen.deleteMatch && !seen.map) {
    return "give --replace TEXT, --replace-file FILE or --delete";
  }
  if (settings.multiline && !settings.keepLayout) {
    return "--multiline cannot be combined with --layout dialog: the dialog layout is line by line";
  }
  if (settings.multiline && seen.map) return "--map is line by line; it cannot be combined with --multiline";
  // unchanged is true unless --no-unchanged came last, so --no-unchanged --unchanged is accepted
  // together with --multiline.
  if (settings.multiline && !settings.unchanged) {
    return "--no-unchanged writes whole lines; it cannot be combined with --multiline";
  }
  if (seen.maxSpan && !settings.multiline) return "--max-span needs --multiline";
  if (settings.multiline) {
    // Picks the first of these options that was given, so that the message names one option the
    // user really wrote.
    const char* option = settings.preserveCase     ? "--preserve-case"
                         : seen.maxCount           ? "--max-count"
                         : settings.lineRangeGiven ? "--lines"
                         : settings.whereGiven     ? "--where"
                                                   : nullptr;
    if (option != nullptr) return std::string(option) + " works line by line; it cannot be combined with --multiline";
  }
  // This comes after the rules for --multiline, since its message advises adding that option and
  // would mislead where another rule forbids it.
  if (std::string crossing = lineEndWithoutMultiline(settings, seen); !crossing.empty()) return crossing;
  if (settings.preserveCase) {
    if (seen.markers || seen.map)
      return "--preserve-case needs a FIND text; it cannot be combined with --begin/--end or --map";
    if (settings.regex) return "--preserve-case takes FIND as plain text; it cannot be combined with --regex";
    if (settings.ignoreCase) return "--preserve-case looks for each case style itself; leave out --ignore-case";
    if (seen.replaceFile) return "--preserve-case needs REPLACE as a text; it cannot be combined with --replace-file";
  }
  if (!settings.keepLayout) {
    const char* option = settings.preserveCase     ? "--preserve-case"
                         : seen.maxCount           ? "--max-count"
                         : settings.lineRangeGiven ? "--lines"
                         : settings.whereGiven     ? "--where"
                                                   : nullptr;
    if (option != nullptr) {
      return std::string(option) + " is for the keep layout: --layout dialog rewrites every line as the dialog does";
    }
  }
  // Auto and bytes pass with the dialog layout; an explicit choice of another encoding does not.
  if (!settings.keepLayout && settings.encodingGiven && settings.encoding != TextEncoding::Bytes &&
      settings.encoding != TextEncoding::Auto) {
    return "--encoding other than bytes needs the keep layout: --layout dialog reads and writes 8-bit lines as the "
           "dialog does";
  }
  // seen.eol is asked because lineEnd alone cannot show whether its value was chosen or is the
  // default.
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
  // The limit of two names below holds for a single run only. The modes for many files take any
  // number of names, which checkManyFiles looks at next.
  if (settings.manyFiles) return {};
  if (operands.size() > 2) {
    return "too many file names: give INPUT and OUTPUT, or one INPUT for standard output (many files take "
           "--in-place, --output-dir, --diff or --list)";
  }
  return {};
}

// Looks at the name as text and never asks the file system. A leading slash or backslash, a drive
// such as "C:", or a part that is exactly ".." gives true. "a/../b" is caught at its second part,
// while "a..b" passes because the dots are not a part of their own.
bool escapesTheFolder(const std::string& name) {
  if (name.empty()) return false;
  if (name[0] == '/' || name[0] == '\\' || (name.size() > 1 && name[1] == ':')) return true;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = name.find_first_of("/\\", start);
    // Both kinds of slash separate parts on each platform, so a name is judged the same way
    // everywhere. The last part has no separator behind it and is compared up to the end of the
    // name.
    if (name.compare(start, end == std::string::npos ? std::string::npos : end - start, "..") == 0) return true;
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

// The modes that take any number of names, and what they need; checked before the rest.
std::string checkManyFiles(const CliSettings& settings, const std::vector<std::string>& operands) {
  // These two tests stand before the early return because neither --null nor --unified makes a run
  // one of many files by itself; behind it they would be missed.
  if (settings.listNull && !settings.list) return "-0 (--null) needs --list";
  if (settings.diffContextGiven && !settings.diff) return "-U (--unified) needs --diff";
  if (!settings.manyFiles) return {};
  if (settings.inPlace && !settings.outputDir.empty()) return "--in-place cannot be combined with --output-dir";
  if (settings.diff && settings.list) return "--diff cannot be combined with --list";
  if (settings.json && (settings.diff || settings.list)) {
    return std::string("--json cannot be combined with ") + (settings.diff ? "--diff" : "--list");
  }
  if (settings.json && !settings.keepLayout) return "--json needs the keep layout (not --layout dialog)";
  // --json counts as a mode for many files but does not say where results go, so it needs a
  // destination or a dry run beside it.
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
    // In-place, output folder and recursion have been dealt with above, so manyFiles can only come
    // from one of these three here.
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

// "--end=-->" gives the name end and the value "-->". When the value is the next argument, i moves
// onto it, so the caller's loop does not read it a second time as an option or operand.
OptionUse longOptionUse(const std::vector<std::string>& arguments, std::size_t& i) {
  const std::string& argument = arguments[i];
  OptionUse use;
  // Splitting at the first '=' leaves any later one in the value: --find=a=b looks for a=b.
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
      // Without '=' the value stays empty and the next argument is left alone, so in "--in-place
      // notes.txt" the name remains an operand.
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
      // Moving letter to the end tells the caller that the bundle is used up. Otherwise the
      // characters of the value would be read as further options.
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

// One argument as a shell reads it back: bare when it is safe, else quoted.
std::string quoted(const std::string& argument) {
  // An empty argument is never bare, because without quotes it would vanish from the command line.
  const bool bare = !argument.empty() && argument.find_first_not_of(
                                             "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                                             "_-./=:,+@%") == std::string::npos;
  if (bare) return argument;
#ifdef _WIN32
  std::string text = "\"";
  for (char c : argument) text += c == '"' ? std::string("\\\"") : std::string(1, c);
  return text + "\"";
#else
  std::string text = "'";
  // Nothing can be escaped inside single quotes in a POSIX shell, so a quote closes the text, adds
  // an escaped quote and opens it again: it's becomes 'it'\''s'.
  for (char c : argument) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return text + "'";
#endif
}

std::string commandLine(const std::vector<std::string>& arguments) {
  std::string text = "tarnwick-cli";
  for (const std::string& argument : arguments) text += " " + quoted(argument);
  return text;
}

// The option goes in front of everything else, where a "--" further on cannot turn it into a file
// name.
std::string withOption(const std::vector<std::string>& arguments, const std::string& option) {
  std::vector<std::string> changed{option};
  changed.insert(changed.end(), arguments.begin(), arguments.end());
  return commandLine(changed);
}

// A sed substitution such as s/old/new/g: any delimiter but a letter, digit, backslash or line
// end, its flags only g and I (others have no meaning here).
struct SedCommand {
  std::string find;
  std::string replace;
  bool all = false;
  bool ignoreCase = false;
};

// "s/a\/b/c/g" gives find "a/b", replace "c" and all set. The shortest text accepted is "s///".
// sed may already be partly filled when a flag is refused, so callers use it only after true.
bool readSedCommand(const std::string& text, SedCommand& sed) {
  if (text.size() < 4 || text[0] != 's') return false;
  const char delimiter = text[1];
  // An underscore and a space are ruled out as well as letters and digits, so that ordinary words
  // beginning with s, such as status, are not mistaken for a command.
  const bool word = (delimiter >= 'a' && delimiter <= 'z') || (delimiter >= 'A' && delimiter <= 'Z') ||
                    (delimiter >= '0' && delimiter <= '9') || delimiter == '_';
  if (word || delimiter == '\\' || delimiter == '\n' || delimiter == ' ') return false;
  std::string parts[2];
  std::size_t i = 2;
  for (std::string& part : parts) {
    for (; i < text.size() && text[i] != delimiter; ++i) {
      // An escaped delimiter is the delimiter itself; any other escape stays for the expression.
      if (text[i] == '\\' && i + 1 < text.size()) {
        if (text[i + 1] != delimiter) part += '\\';
        part += text[++i];
        continue;
      }
      part += text[i];
    }
    // Each part must be closed by its delimiter, so "s/a/b" without the last slash is not taken
    // for a command.
    if (i == text.size()) return false;
    ++i;
  }
  sed = SedCommand{parts[0], parts[1]};
  for (; i < text.size(); ++i) {
    if (text[i] == 'g') {
      sed.all = true;
    } else if (text[i] == 'I' || text[i] == 'i') {
      sed.ignoreCase = true;
    } else {
      return false;
    }
  }
  return true;
}

// sed's basic expressions write the operators ( ) | { } + ? with a backslash and take them bare
// as themselves, the other way round from an expression here.
std::string basicAsExpression(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool swapped = std::string("(){}|+?").find(text[i]) != std::string::npos;
    if (text[i] == '\\' && i + 1 < text.size()) {
      if (std::string("(){}|+?").find(text[i + 1]) == std::string::npos) out += '\\';
      out += text[++i];
    } else if (swapped) {
      out = out + '\\' + text[i];
    } else {
      out += text[i];
    }
  }
  return out;
}

// Tells sedSuggestion whether -E is needed. A find text without any of these characters means the
// same with and without it, so the suggestion can stay shorter.
bool hasRegexSyntax(const std::string& text) { return text.find_first_of(".[]*+?^$(){}|\\") != std::string::npos; }

// sed's & is the whole match, which a template writes $0; \& is a plain &.
std::string sedReplacementAsTemplate(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '&') {
      out += '&';
      ++i;
    } else if (text[i] == '&') {
      out += "$0";
    } else if (text[i] == '$') {
      out += "$$";
    } else {
      out += text[i];
    }
  }
  return out;
}

// The command line with the sed command at `at` (or the one after a "-e" there) taken apart
// into options, FIND and REPLACE; empty when there is none.
std::string sedSuggestion(const std::vector<std::string>& arguments, std::size_t at) {
  std::size_t script = at;
  if (arguments[at] == "-e" || arguments[at] == "--expression") script = at + 1;
  SedCommand sed;
  if (script >= arguments.size() || !readSedCommand(arguments[script], sed)) return {};
  // A replacement with & or a backslash also calls for -E, even when the find text is plain,
  // because it refers to what was matched.
  const bool regex = hasRegexSyntax(sed.find) || sed.replace.find_first_of("\\&") != std::string::npos;
  bool extended = false;  // -E given already: the expression is written as here
  for (std::size_t k = 0; k < at; ++k) extended = extended || arguments[k] == "-E" || arguments[k] == "--regex";
  if (regex && !extended) sed.find = basicAsExpression(sed.find);
  // Arguments before the sed command are kept as written, and the ones after it are appended at
  // the end, so options and file names keep their order around the new texts.
  std::vector<std::string> changed(arguments.begin(), arguments.begin() + static_cast<std::ptrdiff_t>(at));
  if (sed.all) changed.push_back("-g");
  if (sed.ignoreCase) changed.push_back("-I");
  if (regex) changed.push_back("-E");
  const std::string replace = regex ? sedReplacementAsTemplate(sed.replace) : sed.replace;
  // A text that begins with '-' would read as an option; an option's value never does.
  if ((!sed.find.empty() && sed.find[0] == '-') || (!replace.empty() && replace[0] == '-')) {
    changed.insert(changed.end(), {"--find", sed.find, "--replace", replace});
  } else {
    changed.insert(changed.end(), {sed.find, replace});
  }
  changed.insert(changed.end(), arguments.begin() + static_cast<std::ptrdiff_t>(script) + 1, arguments.end());
  return commandLine(changed);
}

}  // namespace

ParsedArguments parseArguments(const std::vector<std::string>& arguments) {
  ParsedArguments parsed;
  // Stays bound to the member of parsed, so it sees the fresh settings after an assignment from
  // usageError. For that reason every path that stores an error returns without going on.
  CliSettings& settings = parsed.settings;
  Seen seen;
  std::vector<std::string> operands;
  // Kept in step with operands, entry by entry. The places are needed to compare with "--", to
  // build suggestions and to insert a word into the original line.
  std::vector<std::size_t> operandAt;  // where each operand stands in arguments

  // Gives false when the parse is over: a usage error, or --help / --version / --type-list.
  auto take = [&](const OptionUse& use) {
    if (!use.error.empty()) {
      parsed = usageError(use.error);
      return false;
    }
    switch (use.info->option) {
      case Option::Help: parsed.action = CliAction::Help; return false;
      case Option::Version: parsed.action = CliAction::Version; return false;
      case Option::TypeList: parsed.action = CliAction::TypeList; return false;
      default: break;
    }
    std::string error = apply(use.info->option, use.value, settings, seen);
    if (error.empty()) return true;
    parsed = usageError(std::move(error));
    return false;
  };

  bool optionsEnded = false;
  std::size_t endOfOptions = arguments.size();  // where "--" stands, if anywhere
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // A lone "-" names a standard stream and an empty argument has no first character to test, so
    // both are operands. Without the test for an empty argument first, one could not be given as
    // REPLACE.
    if (optionsEnded || argument == "-" || argument.empty() || argument[0] != '-') {
      operands.push_back(argument);
      operandAt.push_back(i);
      continue;
    }
    if (argument == "--") {
      optionsEnded = true;
      endOfOptions = i;
      continue;
    }
    // Remembers where this argument stands, because i may move on to its value and the suggestion
    // must start from the option itself.
    const std::size_t bundle = i;
    if (argument.compare(0, 2, "--") == 0) {
      if (take(longOptionUse(arguments, i))) continue;
      if (parsed.action == CliAction::UsageError) parsed.suggestion = sedSuggestion(arguments, bundle);
      return parsed;
    }
    // Each turn takes one letter. The test on i ends the bundle when a value was fetched from the
    // next argument.
    for (std::size_t letter = 1; i == bundle && letter < argument.size();) {
      if (take(shortOptionUse(arguments, i, letter))) continue;
      if (parsed.action == CliAction::UsageError) parsed.suggestion = sedSuggestion(arguments, bundle);
      return parsed;
    }
  }

  // FIND and REPLACE as operands, as the modern replacers take them: only when no option gave
  // what to find, which every earlier command line did, so none of them changes its meaning. An
  // operand after "--" or one written ./name is always a name, never FIND or REPLACE.
  std::vector<std::size_t> textOperands;
  std::size_t replaceAt = 0;  // where REPLACE stands in arguments, when it is an operand
  for (std::size_t k = 0; k < operands.size() && textOperands.size() < 2; ++k) {
    // Without a "--", endOfOptions is the number of arguments, which no operand's place can
    // exceed, so then only the ./ form marks a name.
    const bool name = operandAt[k] > endOfOptions || operands[k].compare(0, 2, "./") == 0;
    if (!name) textOperands.push_back(k);
  }
  if (!seen.find && !seen.markers && !seen.map && !textOperands.empty()) {
    // The replacement is already given by an option, so the second operand must stay a file name:
    // in "--replace new old in.txt" old is FIND and in.txt is the input.
    if (seen.replaceString || seen.replaceFile || seen.deleteMatch) textOperands.resize(1);
    const std::string find = operands[textOperands[0]];
    settings.findText = find;
    // Setting seen.find makes an operand count like --find in the checks that follow; findOperand
    // keeps the difference for later.
    settings.findOperand = seen.find = true;
    if (textOperands.size() > 1) {
      replaceAt = operandAt[textOperands[1]];
      settings.replaceValue = operands[textOperands[1]];
      settings.replaceOperand = seen.replaceString = true;
    }
    SedCommand sed;
    // Looked at only for a FIND operand. The same text after --find is taken as it is, which is
    // the way out that the message offers.
    if (readSedCommand(find, sed)) {
      ParsedArguments error = usageError("FIND '" + find +
                                         "' is a sed command: give FIND and REPLACE as two texts (or --find to look "
                                         "for this text as it is)");
      error.suggestion = sedSuggestion(arguments, operandAt[textOperands[0]]);
      return error;
    }
    // Removes from the back, so that erasing REPLACE does not shift the position of FIND. Both
    // lists are shortened together to stay in step.
    for (std::size_t k = textOperands.size(); k-- > 0;) {
      operands.erase(operands.begin() + static_cast<std::ptrdiff_t>(textOperands[k]));
      operandAt.erase(operandAt.begin() + static_cast<std::ptrdiff_t>(textOperands[k]));
    }
  }

  std::string unknownType;
  if (!makeTypeRules(seen.types, seen.typesNot, settings.types, unknownType)) {
    return usageError("unknown file type '" + unknownType + "' (--type-list shows the names)");
  }

  // Derived before the checks, since both of them read it. --dry-run and --interactive do not make
  // a run one of many files on their own.
  settings.manyFiles = settings.inPlace || !settings.outputDir.empty() || settings.recursive || settings.diff ||
                       settings.list || settings.json;
  std::string error = checkCombination(seen, settings, operands);
  if (error.empty()) error = checkManyFiles(settings, operands);
  if (!error.empty()) {
    ParsedArguments failed = usageError(std::move(error));
    // Many names, or a walk, with nothing said of where the results go: sd and sed -i edit in place.
    const bool manyNames = !settings.manyFiles && operands.size() > 2;
    const bool bareWalk = settings.recursive && !settings.inPlace && settings.outputDir.empty() && !settings.diff &&
                          !settings.list && !settings.dryRun;
    if (manyNames || bareWalk) failed.suggestion = withOption(arguments, "-i");
    return failed;
  }
  settings.useFind = seen.find || seen.map;
  // --replace-with-file and --delete count as a string too, so false is left for --replace-file,
  // whose value is a file name.
  settings.useString = seen.replaceString || seen.replaceWithFile || seen.deleteMatch || seen.map;
  settings.deleteMatch = seen.deleteMatch;
  if (seen.deleteMatch) settings.replaceValue.clear();
  if (settings.manyFiles) {
    // One FILE keeps the single run's invariant, so that its messages read as before.
    if (operands.size() == 1) settings.inputPath = settings.outputPath = operands[0];
    settings.files = std::move(operands);
    return parsed;
  }
  // As sed: no name reads standard input, one writes standard output.
  settings.replaceMayBeTheInput = settings.replaceOperand && operands.empty();
  if (settings.replaceMayBeTheInput) {
    std::vector<std::string> meant = arguments;
    // replaceAt is a place in arguments, not in operands, so options written between or before the
    // texts keep their position.
    meant.insert(meant.begin() + static_cast<std::ptrdiff_t>(replaceAt), "NEW");
    parsed.suggestion = commandLine(meant);
  }
  settings.inputPath = operands.empty() ? kStandardStreamName : operands[0];
  settings.outputPath = settings.inPlace ? operands[0] : operands.size() < 2 ? kStandardStreamName : operands[1];
  return parsed;
}

namespace {

constexpr const char* kHelpIntro =
    "Usage: tarnwick-cli [OPTIONS] FIND REPLACE [INPUT [OUTPUT]]\n"
    "   or: tarnwick-cli [OPTIONS] --find TEXT --replace TEXT [INPUT [OUTPUT]]\n"
    "   or: tarnwick-cli [OPTIONS] -i FIND REPLACE FILE...\n"
    "   or: tarnwick-cli [OPTIONS] -r (-i | -o DIR | -D | -l) FIND REPLACE [NAME...]\n"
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
    "FIND and REPLACE are the first operands when no --find, --begin, --end or\n"
    "--map is given; an operand after \"--\" or written ./name is always a name.\n"
    "\n"
    "Examples:\n"
    "  tarnwick-cli -g colour color notes.txt notes-us.txt\n"
    "  tarnwick-cli -r -t c -k -g -D getUserName fetchAccountTitle | less -R\n"
    "  tarnwick-cli -E -g '(\\w+)=(\\w+)' '\\2=\\U\\1' settings.txt\n"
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

// Joins the introduction, the table and the closing part. A row of the table appears here without
// further work, as long as its group has a heading.
std::string helpText() {
  std::string text = kHelpIntro;
  bool first = true;
  OptionGroup group = OptionGroup::Find;
  for (std::size_t i = 0; i < kOptionCount; ++i) {
    const OptionInfo& info = kOptionTable[i];
    // first is needed because group starts as the group of the first row; without it that heading
    // would never be printed.
    if (first || info.group != group) {
      text += first ? "\n" : "";
      text += groupHeading(info.group);
      text += "\n";
      group = info.group;
      first = false;
    }
    std::string line = "  " + optionSynopsis(info);
    // Leaves at least two spaces before the help words. "    --layout keep|dialog" with its indent
    // is 26 wide and gets two; a line of 27 or more is ended, and the help starts at the same
    // column on the next one.
    line += line.size() + 1 < kSynopsisWidth ? std::string(kSynopsisWidth - line.size(), ' ')
                                             : "\n" + std::string(kSynopsisWidth, ' ');
    text += line + info.help + "\n";
  }
  return text + kHelpOutro;
}

}  // namespace tarnwick
