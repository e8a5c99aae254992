// The command line of tarnwick-cli turned into settings, or into a usage error.
// Pure: no files, no globals, nothing printed; main() decides what to show. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "job/replace_job.h"
#include "output/messages.h"
#include "output/terminal_colour.h"
#include "tree/file_types.h"

namespace tarnwick {

// A large block reads and writes the file in few calls; 128 gives the dialog's pattern.
constexpr std::size_t kCliBlockSize = 65536;
// Each of the three files holds one block, so the limit bounds the memory of a run.
constexpr std::size_t kMaxCliBlockSize = 64 * 1024 * 1024;
constexpr unsigned kMaxJobs = 1024;
// What --multiline holds at most of one open match by default, and what --max-span allows.
constexpr std::size_t kCliMaxSpan = 8 * 1024 * 1024;
constexpr std::size_t kMaxCliMaxSpan = std::size_t{1} << 30;

// Everything the options say. The texts are exactly as given: an empty one goes to the job,
// which refuses it with its own message. Invariant after a successful parse: findText is
// used when useFind, beginText/endText otherwise; replaceValue is a string when useString,
// a file name otherwise; inputPath == outputPath == the single FILE when inPlace; deleteMatch
// implies useString and an empty replaceValue. INPUT and OUTPUT left out are "-".
struct CliSettings {
  bool useFind = true;  // --find ("Text"); otherwise --begin/--end ("Brackets")
  std::string findText;
  std::string beginText;
  std::string endText;
  bool include = true;
  bool regex = false;  // --regex: findText, beginText and endText are PCRE2 expressions
  bool ignoreCase = false;
  bool word = false;
  // --preserve-case: findText is looked for in every case style and replaced in the same one.
  bool preserveCase = false;
  // FIND and REPLACE came as the first operands, not as options.
  bool findOperand = false;
  bool replaceOperand = false;
  // REPLACE was an operand and no name followed it: with standard input on a terminal, REPLACE
  // is most likely the file name and the replacement was left out.
  bool replaceMayBeTheInput = false;
  // --max-count, --lines, --where: the keep layout only. Lines count from 1.
  std::uint64_t maxCount = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t firstLine = 1;
  std::uint64_t lastLine = std::numeric_limits<std::uint64_t>::max();
  bool lineRangeGiven = false;
  bool whereGiven = false;
  std::string whereText;
  std::string mapPath;    // --map: the pairs file; then neither the find texts nor replaceValue is used
  bool useString = true;  // --replace ("String"); otherwise --replace-file ("File")
  std::string replaceValue;
  bool deleteMatch = false;
  bool all = false;
  // --multiline: a match may cross line ends; maxSpan bytes at most are held for one open match.
  bool multiline = false;
  std::size_t maxSpan = kCliMaxSpan;
  // --replace-with-file: the file whose whole text replaceValue becomes before the run (useString).
  std::string replaceWithFile;
  bool keepLayout = true;  // --layout keep (default); otherwise dialog
  // --encoding: how the keep layout takes the input's text; codePage is the name given when
  // encoding is CodePage, whose texts (find texts, markers, replacement) main converts before
  // the run.
  TextEncoding encoding = TextEncoding::Auto;
  std::string codePage;
  bool encodingGiven = false;
  bool ring = false;
  bool append = false;
  bool unchanged = true;
  bool progress = true;
  std::size_t blockSize = kCliBlockSize;
  bool blockSizeGiven = false;
  // --jobs, 0 when not given: the files edited at once when there are many (default one per
  // processor), else the threads on one large file (default 1).
  unsigned jobs = 0;
  std::string lineEnd = "\r\n";
  std::string inputPath;
  std::string outputPath;  // "-" is standard output
  bool inPlace = false;
  std::string backupSuffix;  // --in-place=SUFFIX; empty keeps no copy of the original
  bool dryRun = false;
  bool stats = false;
  bool mustMatch = false;

  // Many files: set when a mode that takes any number of names is asked for (--in-place,
  // --output-dir, --recursive, --diff, --list); files then holds the names in order, and
  // inputPath/outputPath are that name when there is only one, else empty.
  bool manyFiles = false;
  std::vector<std::string> files;
  bool recursive = false;
  bool hidden = false;
  bool noIgnore = false;
  bool binary = false;
  bool follow = false;
  std::vector<std::string> globs;     // every --glob, in order
  std::vector<std::string> excludes;  // every --exclude, in order
  TypeRules types;                    // every --type and --type-not, resolved to their globs
  std::string outputDir;              // --output-dir; every name given is relative and has no ".."
  bool diff = false;
  std::size_t diffContext = 3;
  bool diffContextGiven = false;
  ColourChoice colour = ColourChoice::Auto;
  bool list = false;
  bool listNull = false;
  bool interactive = false;  // --interactive: each span asked about on the terminal first
  bool json = false;         // --json: each replaced span as JSON Lines on standard output
  bool noWait = false;       // --no-wait: a file another run holds for its edit is refused, not waited for
  bool noSync = false;       // --no-sync: no fsync of the new file and its folder before and after the rename
  bool sync = false;         // --sync: OUTPUT and --output-dir files synced as in place, before and after the rename
};

enum class CliAction { Run, Help, Version, TypeList, UsageError };

struct ParsedArguments {
  CliAction action = CliAction::Run;
  CliSettings settings;
  std::string error;  // UsageError only: one line, without the program's name
  // May be empty: the command line that was probably meant, ready to paste; for a run, the one
  // main shows when it refuses the run for replaceMayBeTheInput.
  std::string suggestion;
};

// The standard stream name: INPUT "-" reads standard input, OUTPUT "-" writes standard output.
inline constexpr const char* kStandardOutputName = "-";
inline constexpr const char* kStandardStreamName = "-";

// Takes the arguments after the program's name. GNU long-option conventions: an option with
// a value takes the next argument whatever it begins with, or the text after '='; "--" ends
// the options; options and operands may come in any order; the last occurrence counts.
ParsedArguments parseArguments(const std::vector<std::string>& arguments);

// The text of --help, drawn from the option table, ending with a line end.
std::string helpText();

}  // namespace tarnwick
