// Argument lists and the settings or usage errors they give, as GNU long options do it:
// values that begin with a dash, "=" forms, empty values, "--", repeated options.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "options/arguments.h"

namespace tarnwick {

// GoogleTest's printers for the parser's results, found beside the types: every field on its own
// line, so that a failing row's expected and actual settings come out as a readable diff.
void PrintTo(const CliSettings& s, std::ostream* out) {
  // The line end is shown as a token, since printing the characters themselves would break the
  // row's layout and leave "\n" and "\r\n" hard to tell apart. Anything that is neither of the two
  // prints as "?", so two different unexpected values look alike here.
  const char* eol = s.lineEnd == "\n" ? "lf" : s.lineEnd == "\r\n" ? "crlf" : "?";
  *out << "useFind=" << s.useFind << " find=[" << s.findText << "] begin=[" << s.beginText << "] end=[" << s.endText
       << "] include=" << s.include << "\n"
       << "regex=" << s.regex << " ignoreCase=" << s.ignoreCase << " word=" << s.word << " map=[" << s.mapPath << "]\n"
       << "useString=" << s.useString << " replace=[" << s.replaceValue << "] delete=" << s.deleteMatch
       << " ring=" << s.ring << "\n"
       << "all=" << s.all << " keepLayout=" << s.keepLayout << " eol=" << eol << "\n"
       << "append=" << s.append << " unchanged=" << s.unchanged << " progress=" << s.progress << "\n"
       << "block=" << s.blockSize << " blockGiven=" << s.blockSizeGiven << "\n"
       << "input=[" << s.inputPath << "] output=[" << s.outputPath << "]\n"
       << "inPlace=" << s.inPlace << " suffix=[" << s.backupSuffix << "] dryRun=" << s.dryRun << " stats=" << s.stats
       << " mustMatch=" << s.mustMatch << " jobs=" << s.jobs << "\n"
       << "findOperand=" << s.findOperand << " replaceOperand=" << s.replaceOperand
       << " preserveCase=" << s.preserveCase << " maxCount=" << s.maxCount << " lines=" << s.firstLine << ":"
       << s.lastLine << " given=" << s.lineRangeGiven << " where=" << s.whereGiven << "[" << s.whereText << "]"
       << " types=" << s.types.chosen.size() << "/" << s.types.refused.size() << "\n";
}

// The run tests compare this text and not the structs, so what is left out here is not compared.
// The error appears for UsageError and the settings for Run; two Help results print alike whatever
// their settings hold. A new CliSettings field needs a place in the printer above, or in
// describeMany, before a row can notice a wrong value.
void PrintTo(const ParsedArguments& parsed, std::ostream* out) {
  // Indexed by the numeric value of CliAction, so the names must stand in the order in which the
  // enum declares its values. A new action needs its name here at the same position; without it
  // the index would read past the end or show a neighbour's name.
  static const char* const kActionNames[] = {"Run", "Help", "Version", "TypeList", "UsageError"};
  *out << "action=" << kActionNames[static_cast<int>(parsed.action)] << "\n";
  // The brackets make an empty message visible as "error=[]" and show spaces at either end of the
  // text.
  if (parsed.action == CliAction::UsageError) *out << "error=[" << parsed.error << "]\n";
  // Passes the same stream to the settings printer above. For the other actions the settings are
  // skipped, so values stored before the parser stopped do not count as a difference.
  if (parsed.action == CliAction::Run) PrintTo(parsed.settings, out);
}

namespace {

// The settings of a plain run that finds «a», puts «b» in its place and goes from «in» to «out».
ParsedArguments plainRun() {
  // What is not set below keeps the value its type starts with, the action included: expected and
  // actual can agree only if a fresh ParsedArguments already means Run. Rows such as
  // defaults_spelled_out check those starting values against the options that name them.
  ParsedArguments parsed;
  // These four values match the arguments "--find a --replace b in out", which most rows repeat. A
  // row that gives other texts or names has to override the field, and a row that gives none has
  // to clear it.
  parsed.settings.findText = "a";
  parsed.settings.replaceValue = "b";
  parsed.settings.inputPath = "in";
  parsed.settings.outputPath = "out";
  return parsed;
}

// One argument list that must be accepted. The list starts at the first real argument, without a
// program name, as parseArguments takes it. The row states just its differences from plainRun(),
// so a changed default shows up in the rows that rely on it.
struct RunCase {
  const char* name;
  std::vector<std::string> arguments;
  // An empty lambda body means that the result must equal plainRun() exactly. The member itself
  // must hold a function, because the test calls it unconditionally and an empty std::function
  // throws std::bad_function_call.
  std::function<void(CliSettings&)> expect;  // changes to plainRun()
};

// Every row starts from a fresh plainRun(), so rows do not depend on their order and a new one can
// go in anywhere. The name is there for the failure message and has no influence on the check.
const RunCase kRunCases[] = {
    {"matching_flags",
     {"--regex", "--ignore-case", "--word", "--find", "a", "--replace", "b", "in", "out"},
     [](CliSettings& s) {
       // Three long flags, three fields: regex does not bring ignoreCase or word with it, nor the
       // other way round. The options come before --find here, and the operands are still found at
       // the end.
       s.regex = true;
       s.ignoreCase = true;
       s.word = true;
     }},
    {"matching_short_flags_bundled",
     {"-Ewg", "--find", "a", "--replace", "b", "in", "out"},
     [](CliSettings& s) {
       // "-Ewg" is read letter by letter: E sets regex, w sets word, g sets all. ignoreCase is not
       // among them and must stay at its default.
       s.regex = true;
       s.word = true;
       s.all = true;
     }},
    // A map brings its own keys and values: no find text and no replacement.
    {"map_alone",
     {"--map", "pairs.tsv", "in", "out"},
     [](CliSettings& s) {
       // plainRun() puts "a" and "b" in these two fields, so they have to be emptied for a run
       // that gives neither. useFind is left at its default, unlike in the marker rows: a map run
       // is told by its mapPath and not by useFind.
       s.findText.clear();
       s.replaceValue.clear();
       s.mapPath = "pairs.tsv";
     }},
    {"find_and_replace", {"--find", "a", "--replace", "b", "in", "out"}, [](CliSettings&) {}},
    {"defaults_spelled_out",
     {"--find", "a", "--replace", "b", "--include", "--no-ring", "--unchanged", "in", "out"},
     [](CliSettings&) {}},
    {"operands_first", {"in", "out", "--find", "a", "--replace", "b"}, [](CliSettings&) {}},
    {"operands_between", {"--find", "a", "in", "--replace", "b", "out"}, [](CliSettings&) {}},
    {"both_markers",
     {"--begin", "[", "--end", "]", "--replace", "b", "in", "out"},
     [](CliSettings& s) {
       // useFind tells the two ways of searching apart: true for a find text, false as soon as a
       // marker option is given. The find text of plainRun() must go with it, since these
       // arguments contain none.
       s.useFind = false;
       s.findText = "";
       s.beginText = "[";
       s.endText = "]";
     }},
    {"begin_only",
     {"--begin", "[", "--replace", "b", "in", "out"},
     [](CliSettings& s) {
       // One marker is enough for a valid command. endText keeps its default, and the row below
       // does the same with the end marker alone.
       s.useFind = false;
       s.findText = "";
       s.beginText = "[";
     }},
    {"end_only_dash_arrow",
     {"--end", "-->", "--replace", "b", "in", "out"},
     [](CliSettings& s) {
       // "-->" starts like a long option, yet it is the value of --end: an option that needs a
       // value takes the next argument whatever it looks like. Testing for a leading dash first
       // would turn this into an unknown option.
       s.useFind = false;
       s.findText = "";
       s.endText = "-->";
     }},
    {"both_markers_empty_reach_the_job",
     {"--begin", "", "--end", "", "--replace", "b", "in", "out"},
     [](CliSettings& s) {
       // Two empty markers are not refused by the parser. It reports a Run with useFind off and
       // both marker texts at their defaults, so the code that receives the settings has to deal
       // with that pair itself.
       s.useFind = false;
       s.findText = "";
     }},
    {"find_double_dash_value",
     {"--find", "--", "--replace", "b", "in", "out"},
     [](CliSettings& s) { s.findText = "--"; }},
    {"replace_minus_one",
     {"--find", "a", "--replace", "-1", "in", "out"},
     [](CliSettings& s) { s.replaceValue = "-1"; }},
    {"value_that_is_an_option_name",
     {"--find", "--ring", "--replace", "--help", "in", "out"},
     [](CliSettings& s) {
       // Neither value may act as an option: ring stays at its default, and the action stays Run
       // although "--help" is in the list.
       s.findText = "--ring";
       s.replaceValue = "--help";
     }},
    {"value_single_dash",
     {"--find", "-", "--replace", "-x-", "in", "out"},
     [](CliSettings& s) {
       // As the value of an option "-" is plain text. Only as an operand does it stand for
       // standard input or output, as in dash_input and dash_is_standard_output.
       s.findText = "-";
       s.replaceValue = "-x-";
     }},
    {"equals_value", {"--find=a", "--replace=b", "in", "out"}, [](CliSettings&) {}},
    {"equals_value_with_equals",
     {"--find=x=1", "--replace==2=", "in", "out"},
     [](CliSettings& s) {
       // The argument is split at its first "=" and the rest is kept whole: "--find=x=1" gives
       // "x=1", and "--replace==2=" gives "=2=". Splitting at the last one would give an option
       // called "--find=x".
       s.findText = "x=1";
       s.replaceValue = "=2=";
     }},
    {"equals_empty_value",
     {"--find=", "--replace=", "in", "out"},
     [](CliSettings& s) {
       // Nothing after the "=" is a value that was given and is empty, which differs from an
       // option without a value. The line is therefore complete, and the parser accepts even an
       // empty find text.
       s.findText = "";
       s.replaceValue = "";
     }},
    {"equals_marker_arrow",
     {"--begin=<!--", "--end=-->", "--replace", "b", "in", "out"},
     [](CliSettings& s) {
       // The "=" form leaves the value as unread as the separate form does: "<!--" and "-->"
       // arrive with their dashes, and the "=" that splits "--end=-->" belongs to neither side.
       s.useFind = false;
       s.findText = "";
       s.beginText = "<!--";
       s.endText = "-->";
     }},
    {"empty_value_as_own_argument",
     {"--find", "a", "--replace", "", "in", "out"},
     [](CliSettings& s) { s.replaceValue = ""; }},
    {"empty_operands_reach_the_job",
     {"--find", "a", "--replace", "b", "", ""},
     [](CliSettings& s) {
       // An empty argument still counts as an operand and fills its place. If it were dropped, the
       // command would look like one without names and both paths would become "-".
       s.inputPath = "";
       s.outputPath = "";
     }},
    {"double_dash_ends_options",
     {"--find", "a", "--replace", "b", "--", "-x.txt", "--ring"},
     [](CliSettings& s) {
       // From "--" on, "-x.txt" and "--ring" are names. ring must keep its default, which shows
       // that the second one was not also read as an option.
       s.inputPath = "-x.txt";
       s.outputPath = "--ring";
     }},
    {"double_dash_twice_second_is_operand",
     {"--find", "a", "--replace", "b", "--", "--", "out"},
     [](CliSettings& s) { s.inputPath = "--"; }},
    {"dash_is_standard_output",
     {"--find", "a", "--replace", "b", "in", "-"},
     [](CliSettings& s) { s.outputPath = "-"; }},
    {"last_find_counts", {"--find", "x", "--find", "a", "--replace", "b", "in", "out"}, [](CliSettings&) {}},
    {"last_replace_counts", {"--find", "a", "--replace", "x", "--replace=b", "in", "out"}, [](CliSettings&) {}},
    {"last_replace_file_counts",
     {"--find", "a", "--replace-file", "r1", "--replace-file", "r2", "in", "out"},
     [](CliSettings& s) {
       // replaceValue has two meanings, and useString says which one holds: with useString true it
       // is the replacement text, with false it is the name of the file given to --replace-file.
       // Code that reads one has to look at the other.
       s.useString = false;
       s.replaceValue = "r2";
     }},
    {"last_marker_counts",
     {"--begin", "x", "--end", "y", "--begin", "[", "--replace", "b", "in", "out"},
     [](CliSettings& s) {
       // "The last one counts" holds for each marker by itself. The second --begin replaces "x" by
       // "[", while the "y" of --end, given in between, stays.
       s.useFind = false;
       s.findText = "";
       s.beginText = "[";
       s.endText = "y";
     }},
    {"last_include_counts",
     {"--include", "--no-include", "--find", "a", "--replace", "b", "in", "out"},
     [](CliSettings& s) { s.include = false; }},
    {"no_include_then_include",
     {"--no-include", "--include", "--find", "a", "--replace", "b", "in", "out"},
     [](CliSettings&) {}},
    {"ring_then_no_ring", {"--ring", "--no-ring", "--find", "a", "--replace", "b", "in", "out"}, [](CliSettings&) {}},
    {"no_ring_then_ring",
     {"--no-ring", "--ring", "--find", "a", "--replace", "b", "in", "out"},
     [](CliSettings& s) { s.ring = true; }},
    {"no_unchanged",
     {"--no-unchanged", "--find", "a", "--replace", "b", "in", "out"},
     [](CliSettings& s) { s.unchanged = false; }},
    {"append_no_progress_stats_must_match",
     {"--append", "--no-progress", "--stats", "--must-match", "--dry-run", "--find", "a", "--replace", "b", "in",
      "out"},
     [](CliSettings& s) {
       // Five flags that must not disturb one another. progress is the one switched off, because
       // it is on unless --no-progress is given; the other four start as false.
       s.append = true;
       s.progress = false;
       s.stats = true;
       s.mustMatch = true;
       s.dryRun = true;
     }},
    {"block_size_128",
     {"--block-size", "128", "--find", "a", "--replace", "b", "in", "out"},
     [](CliSettings& s) {
       // blockSizeGiven records that the option was used, separately from the number. That keeps a
       // size the user chose distinguishable from a default of the same value.
       s.blockSize = 128;
       s.blockSizeGiven = true;
     }},
    {"block_size_leading_zeros",
     {"--block-size", "0000000000128", "--find", "a", "--replace", "b", "in", "out"},
     [](CliSettings& s) {
       // Leading zeros neither make the number octal nor count as too many digits: the limit
       // applies to the value, which is 128.
       s.blockSize = 128;
       s.blockSizeGiven = true;
     }},
    {"block_size_limits_last_counts",
     {"--block-size=1", "--block-size", "67108864", "--find", "a", "--replace", "b", "in", "out"},
     [](CliSettings& s) {
       // Both ends of the permitted range in one row: 1 is accepted, then 67108864 (64 * 1024 *
       // 1024) replaces it. One more, 67108865, is refused in kUsageCases.
       s.blockSize = 67108864;
       s.blockSizeGiven = true;
     }},
    {"eol_lf",
     {"--layout", "dialog", "--eol", "lf", "--find", "a", "--replace", "b", "in", "out"},
     [](CliSettings& s) {
       // --eol is valid together with the dialog layout, which is why keepLayout turns false here
       // too. The next row ends with "crlf" and sets no lineEnd, so "\r\n" is the default that
       // this row departs from.
       s.lineEnd = "\n";
       s.keepLayout = false;
     }},
    {"eol_last_counts",
     {"--eol=lf", "--eol", "crlf", "--layout=dialog", "--find", "a", "--replace", "b", "in", "out"},
     [](CliSettings& s) { s.keepLayout = false; }},
    {"layout_last_counts",
     {"--layout", "dialog", "--layout", "keep", "--find", "a", "--replace", "b", "in", "out"},
     [](CliSettings&) {}},
    {"one_name_writes_standard_output",
     {"--find", "a", "--replace", "b", "in"},
     [](CliSettings& s) { s.outputPath = "-"; }},
    {"no_name_is_standard_input_to_standard_output",
     {"--find", "a", "--replace", "b"},
     [](CliSettings& s) {
       // Missing names are filled with "-": both of them here, and just the output in the row
       // above. The settings thus hold a definite path on either side and no separate mark for
       // "not given".
       s.inputPath = "-";
       s.outputPath = "-";
     }},
    {"dash_input", {"--find", "a", "--replace", "b", "-", "out"}, [](CliSettings& s) { s.inputPath = "-"; }},
    {"all_long", {"--all", "--find", "a", "--replace", "b", "in", "out"}, [](CliSettings& s) { s.all = true; }},
    {"all_short_bundled_with_dry_run",
     {"-gn", "--find", "a", "--replace", "b", "in", "out"},
     [](CliSettings& s) {
       // In "-gn" the letter n must set dryRun as --dry-run does. The flags of a bundle may come
       // in this order because neither takes a value.
       s.all = true;
       s.dryRun = true;
     }},
    {"jobs_short_with_separate_value",
     {"-j", "4", "--find", "a", "--replace", "b", "in", "out"},
     [](CliSettings& s) { s.jobs = 4; }},
    {"jobs_short_attached_after_a_flag",
     {"-gj15", "--find", "a", "--replace", "b", "in", "out"},
     [](CliSettings& s) {
       // A letter that takes a value ends the bundle: g is a flag, then j takes the remaining
       // "15". With nothing left behind the j, as in the row above, the next argument is the
       // value.
       s.all = true;
       s.jobs = 15;
     }},
    {"jobs_long", {"--jobs=1024", "--find", "a", "--replace", "b", "in", "out"}, [](CliSettings& s) { s.jobs = 1024; }},
    {"delete_is_an_empty_replacement",
     {"--find", "a", "--delete", "in", "out"},
     [](CliSettings& s) {
       // The deletion is recorded twice, as a flag and as an empty replacement. The "b" of
       // plainRun() has to be cleared, because a text left beside deleteMatch would contradict it.
       s.deleteMatch = true;
       s.replaceValue.clear();
     }},
    {"in_place",
     {"--in-place", "--find", "a", "--replace", "b", "in"},
     [](CliSettings& s) {
       // An in-place run has its input as its output, so the single name appears in both paths.
       // Without --in-place the same operands would give "-" as the output, as in
       // one_name_writes_standard_output.
       s.inPlace = true;
       s.outputPath = "in";
     }},
    {"in_place_suffix",
     {"--find", "a", "--replace", "b", "--in-place=.bak", "in"},
     [](CliSettings& s) {
       // The suffix is recognised by its "=". It goes into its own field, and outputPath still
       // names the file itself, not the copy.
       s.inPlace = true;
       s.backupSuffix = ".bak";
       s.outputPath = "in";
     }},
    {"in_place_empty_suffix_keeps_no_copy",
     {"--find", "a", "--replace", "b", "--in-place=", "in"},
     [](CliSettings& s) {
       // An "=" with nothing behind it is accepted here and gives the same settings as a bare
       // --in-place: backupSuffix stays at its default.
       s.inPlace = true;
       s.outputPath = "in";
     }},
    {"in_place_last_counts",
     {"--in-place=~", "--in-place", "--find", "a", "--replace", "b", "in"},
     [](CliSettings& s) {
       // The later --in-place has no suffix and takes back the "~" of the first one. Keeping the
       // old suffix when none is given would make this row fail.
       s.inPlace = true;
       s.outputPath = "in";
     }},
    {"in_place_file_after_double_dash",
     {"--in-place", "--find", "a", "--replace", "b", "--", "-in"},
     [](CliSettings& s) {
       // "-in" needs the "--" before it. Read as an option it would be -i with "n" attached as its
       // suffix, in the way that "-i.bak" is read in the next row.
       s.inPlace = true;
       s.inputPath = "-in";
       s.outputPath = "-in";
     }},
    {"short_in_place_with_suffix_attached",
     {"--find", "a", "--replace", "b", "-i.bak", "in"},
     [](CliSettings& s) {
       // The short form takes what is attached to it as the suffix, without an "=". This makes the
       // place of i in a bundle matter, as the next row shows.
       s.inPlace = true;
       s.backupSuffix = ".bak";
       s.outputPath = "in";
     }},
    {"short_flags_bundled_in_place_last",
     {"--find", "a", "--replace", "b", "-ni", "in"},
     [](CliSettings& s) {
       // i has to come last. In "-ni" the n is read as a flag and i has nothing behind it, so
       // there is no suffix; in "-in" the n would be the suffix and not a dry run.
       s.inPlace = true;
       s.dryRun = true;
       s.outputPath = "in";
     }},
    // FIND and REPLACE as the first operands, when no option names what to find.
    {"find_and_replace_operands",
     {"a", "b", "in", "out"},
     [](CliSettings& s) { s.findOperand = s.replaceOperand = true; }},
    {"find_and_replace_operands_among_options",
     {"-g", "a", "--stats", "b", "in", "out"},
     [](CliSettings& s) {
       // -g and --stats take no value, so "a" and "b" remain the first two operands although
       // options stand around them. The texts equal those of plainRun(); the two operand flags
       // record that they came without --find and --replace.
       s.findOperand = s.replaceOperand = true;
       s.all = s.stats = true;
     }},
    {"find_operand_with_replace_option",
     {"--replace", "b", "a", "in", "out"},
     [](CliSettings& s) { s.findOperand = true; }},
    {"find_operand_with_delete",
     {"--delete", "a", "in", "out"},
     [](CliSettings& s) {
       // --delete already settles the replacement, so just one operand is taken as a text: "a" is
       // FIND, and "in" and "out" stay names. replaceOperand must not be set.
       s.findOperand = true;
       s.deleteMatch = true;
       s.replaceValue.clear();
     }},
    // After "--", and written ./name, an operand is a name even where FIND or REPLACE is missing.
    {"double_dash_keeps_operands_names",
     {"--replace", "b", "a", "--", "in", "out"},
     [](CliSettings& s) { s.findOperand = true; }},
    {"dot_slash_keeps_an_operand_a_name",
     {"./in", "a", "b", "out"},
     [](CliSettings& s) {
       // "./in" comes first but is passed over when FIND and REPLACE are picked, so these become
       // "a" and "b". The names are then "./in" and "out", in their order on the line, and the
       // "./" is not cut off.
       s.findOperand = s.replaceOperand = true;
       s.inputPath = "./in";
     }},
    {"sed_like_text_by_option_is_taken_as_it_is",
     {"--find", "s/a/b/", "--replace", "b", "in", "out"},
     [](CliSettings& s) { s.findText = "s/a/b/"; }},
    {"short_forms_of_the_new_options",
     {"-I", "-m", "3", "-L", "a", "b", "in", "out"},
     [](CliSettings& s) {
       // -L sets nothing that PrintTo shows. The row proves that it is accepted and does not take
       // "a" as a value, for otherwise "b" and "in" would become FIND and REPLACE.
       s.findOperand = s.replaceOperand = true;
       s.ignoreCase = true;
       s.maxCount = 3;
     }},
    {"lines_and_where",
     {"--lines", "2:5", "--where", "x", "a", "b", "in", "out"},
     [](CliSettings& s) {
       // Both --lines and --where keep a "given" flag beside their values, so that the absence of
       // a limit can be told from its values. The range is stored as it is written, "2:5" as 2 and
       // 5.
       s.findOperand = s.replaceOperand = true;
       s.firstLine = 2;
       s.lastLine = 5;
       s.lineRangeGiven = true;
       s.whereGiven = true;
       s.whereText = "x";
     }},
    {"lines_open_at_the_end",
     {"--lines", "7:", "a", "b", "in", "out"},
     [](CliSettings& s) {
       // An empty side of the colon leaves that bound at its default: "7:" sets firstLine alone,
       // and ":7" in the next row sets lastLine alone. lineRangeGiven is true for either form.
       s.findOperand = s.replaceOperand = true;
       s.firstLine = 7;
       s.lineRangeGiven = true;
     }},
    {"lines_open_at_the_start",
     {"--lines=:7", "a", "b", "in", "out"},
     [](CliSettings& s) {
       s.findOperand = s.replaceOperand = true;
       s.lastLine = 7;
       s.lineRangeGiven = true;
     }},
    {"lines_one_number_is_one_line",
     {"--lines", "4", "a", "b", "in", "out"},
     [](CliSettings& s) {
       // A number without a colon sets both bounds, so "4" means the same as "4:4". It is not an
       // open range, which needs the colon as in "4:".
       s.findOperand = s.replaceOperand = true;
       s.firstLine = s.lastLine = 4;
       s.lineRangeGiven = true;
     }},
    {"short_in_place_takes_no_next_argument",
     {"-i", "--find", "a", "--replace", "b", "in"},
     [](CliSettings& s) {
       // A bare -i must not reach for the next argument. If it did, "--find" would become the
       // suffix, and "a" and "b" would lose the options they belong to.
       s.inPlace = true;
       s.outputPath = "in";
     }},
};

// Runs through the whole table even if a row fails, since EXPECT_EQ does not end the test; the
// row's name in the message tells which one it was.
TEST(ParseArguments, GivesTheSettings) {
  for (const RunCase& row : kRunCases) {
    ParsedArguments expected = plainRun();
    row.expect(expected.settings);
    // Has to come after expect(), which is what sets useFind. It removes the "a" inherited from
    // plainRun() for a marker row that sets useFind to false and does not clear the text itself.
    if (!expected.settings.useFind) expected.settings.findText.clear();
    const ParsedArguments actual = parseArguments(row.arguments);
    // Comparing the printed text needs no equality operator on the settings, and GoogleTest shows
    // texts of several lines as a diff. Expected and actual go through the same PrintTo, so a
    // difference in the output is a difference in a field.
    EXPECT_EQ(testing::PrintToString(expected), testing::PrintToString(actual)) << "row " << row.name;
  }
}

// Checks the action and nothing else: neither the message of a usage error nor the settings of a
// Run are looked at here.
struct ActionCase {
  const char* name;
  std::vector<std::string> arguments;
  CliAction action;
};

// The arguments are read from left to right, and what comes first decides: "--help --bogus" is
// Help, "--bogus --help" is an error. Checks on the command as a whole, such as a missing
// replacement or --find beside --begin, must wait until the reading is done, or a --help at the
// end would be lost. A "--help" that is taken as a value, or stands after "--", does not ask for
// help.
const ActionCase kActionCases[] = {
    {"help_alone", {"--help"}, CliAction::Help},
    {"help_with_incomplete_line", {"--find", "a", "--help"}, CliAction::Help},
    {"help_before_unknown_option", {"--help", "--bogus"}, CliAction::Help},
    {"help_despite_mixed_modes", {"--find", "a", "--begin", "b", "--help"}, CliAction::Help},
    {"version", {"--version"}, CliAction::Version},
    {"short_help", {"-h"}, CliAction::Help},
    {"short_version", {"-V"}, CliAction::Version},
    {"short_help_bundled_after_a_flag", {"-nh"}, CliAction::Help},
    {"short_unknown_letter_in_a_bundle", {"-nq"}, CliAction::UsageError},
    {"help_as_value_is_no_help", {"--find", "--help"}, CliAction::UsageError},
    {"unknown_before_help", {"--bogus", "--help"}, CliAction::UsageError},
    {"help_after_double_dash_is_a_file", {"--find", "a", "--replace", "b", "--", "--help", "out"}, CliAction::Run},
};

// The casts make both sides plain integers, so a failure shows numbers; the names in the first
// PrintTo table of actions follow the same numbering.
TEST(ParseArguments, HelpAndVersionInTheirPlace) {
  for (const ActionCase& row : kActionCases) {
    EXPECT_EQ(static_cast<int>(row.action), static_cast<int>(parseArguments(row.arguments).action))
        << "row " << row.name;
  }
}

// The fragment must occur letter for letter, but the words around it are free to change. Choose a
// part that names the options concerned or quotes the bad value, so that another message cannot
// match by chance.
struct UsageCase {
  const char* name;
  std::vector<std::string> arguments;
  const char* error;  // a part of the one-line error
};

// Where a command has two faults, the row also fixes which is reported: "--eol cr" without the
// dialog layout complains about 'cr', so values are checked before combinations. Conflicts are
// refused in either order, as in replace_and_replace_file and its reverse. Numbers must be digits
// throughout: a sign, space, "0x" or "k" is refused, and 18446744073709551616, which is 2^64 and
// would wrap to 0 in 64 bits, must be reported as typed. After "--" operands are names, so they
// cannot supply a missing FIND.
const UsageCase kUsageCases[] = {
    {"map_and_find", {"--map", "m", "--find", "a", "in", "out"}, "--map cannot be combined with --find"},
    {"sync_and_no_sync", {"--sync", "--no-sync", "a", "b", "in", "out"}, "--sync cannot be combined with --no-sync"},
    {"map_and_markers", {"--map", "m", "--begin", "a", "in", "out"}, "--map cannot be combined with --find"},
    {"map_and_regex", {"--map", "m", "-E", "in", "out"}, "--map takes literal keys"},
    {"map_and_replace", {"--map", "m", "--replace", "b", "in", "out"}, "leave out --replace and --replace-file"},
    {"map_and_delete", {"--map", "m", "--delete", "in", "out"}, "leave out --delete"},
    {"map_empty_name", {"--map", "", "in", "out"}, "--map needs a file name"},
    {"nothing", {}, "give FIND and REPLACE, or --find TEXT, or --begin and/or --end"},
    {"sed_command_as_find", {"s/a/b/g", "in"}, "FIND 's/a/b/g' is a sed command"},
    {"preserve_case_with_regex", {"-k", "-E", "a", "b"}, "--preserve-case takes FIND as plain text"},
    {"preserve_case_with_markers", {"-k", "--begin", "a", "--replace", "b"}, "--preserve-case needs a FIND text"},
    {"preserve_case_with_ignore_case", {"-k", "-I", "a", "b"}, "leave out --ignore-case"},
    {"preserve_case_with_replace_file", {"-k", "--replace-file", "r", "a"}, "cannot be combined with --replace-file"},
    {"lines_from_zero", {"--lines", "0:3", "a", "b"}, "--lines takes FROM:TO"},
    {"lines_backwards", {"--lines", "5:2", "a", "b"}, "not '5:2'"},
    {"lines_words", {"--lines", "two", "a", "b"}, "not 'two'"},
    {"lines_empty", {"--lines=", "a", "b"}, "not ''"},
    {"max_count_negative", {"-m", "-1", "a", "b"}, "--max-count takes a whole number, not '-1'"},
    {"where_empty", {"--where", "", "a", "b"}, "--where needs a text"},
    {"dialog_refuses_preserve_case", {"--layout", "dialog", "-k", "a", "b"}, "--preserve-case is for the keep layout"},
    {"dialog_refuses_max_count", {"--layout", "dialog", "-m", "1", "a", "b"}, "--max-count is for the keep layout"},
    {"dialog_refuses_lines", {"--layout", "dialog", "--lines", "1:2", "a", "b"}, "--lines is for the keep layout"},
    {"dialog_refuses_where", {"--layout", "dialog", "--where", "x", "a", "b"}, "--where is for the keep layout"},
    {"unknown_type", {"-r", "-D", "-t", "c", "-t", "nosuch", "a", "b"}, "unknown file type 'nosuch'"},
    {"unknown_type_not", {"-r", "-D", "-T", "Cpp", "a", "b"}, "unknown file type 'Cpp'"},
    {"no_mode", {"--replace", "b"}, "--find TEXT, or --begin and/or --end"},
    {"no_source", {"--find", "a", "in", "out"}, "give --replace TEXT, --replace-file FILE or --delete"},
    {"delete_and_replace",
     {"--find", "a", "--delete", "--replace", "b", "in", "out"},
     "--delete cannot be combined with --replace"},
    {"delete_and_replace_file",
     {"--find", "a", "--replace-file", "r", "--delete", "in", "out"},
     "--delete cannot be combined with --replace-file"},
    {"eol_without_dialog_layout",
     {"--eol", "lf", "--find", "a", "--replace", "b", "in", "out"},
     "--eol needs --layout dialog"},
    {"eol_with_keep_layout",
     {"--layout", "keep", "--eol", "crlf", "--find", "a", "--replace", "b", "in", "out"},
     "--eol needs --layout dialog"},
    {"layout_unknown", {"--layout", "unix", "--find", "a", "--replace", "b", "in"}, "--layout takes keep or dialog"},
    {"in_place_standard_input", {"--find", "a", "--replace", "b", "-i", "-"}, "--in-place cannot edit standard input"},
    {"find_and_begin",
     {"--find", "a", "--begin", "[", "--replace", "b", "in", "out"},
     "--find cannot be combined with --begin/--end"},
    {"end_then_find",
     {"--end", "]", "--find", "a", "--replace", "b", "in", "out"},
     "--find cannot be combined with --begin/--end"},
    {"empty_find_and_empty_end",
     {"--find=", "--end=", "--replace", "b", "in", "out"},
     "--find cannot be combined with --begin/--end"},
    {"replace_and_replace_file",
     {"--find", "a", "--replace", "b", "--replace-file", "r", "in", "out"},
     "--replace cannot be combined with --replace-file"},
    {"replace_file_then_replace",
     {"--find", "a", "--replace-file", "r", "--replace", "b", "in", "out"},
     "--replace cannot be combined with --replace-file"},
    {"in_place_with_append",
     {"--find", "a", "--replace", "b", "--append", "--in-place", "in"},
     "--in-place cannot be combined with --append"},
    {"in_place_without_file",
     {"--find", "a", "--replace", "b", "--in-place"},
     "--in-place needs a FILE (or --recursive for this folder)"},
    {"in_place_standard_input",
     {"--find", "a", "--replace", "b", "-i", "f", "-"},
     "--in-place cannot edit standard input ('-')"},
    {"many_standard_input", {"--find", "a", "--replace", "b", "--diff", "f", "-"}, "standard input ('-') cannot be"},
    {"in_place_and_output_dir",
     {"--find", "a", "--replace", "b", "-i", "-o", "out", "f"},
     "--in-place cannot be combined with --output-dir"},
    {"output_dir_absolute_input",
     {"--find", "a", "--replace", "b", "-o", "out", "/etc/passwd"},
     "below this folder, without '..': not '/etc/passwd'"},
    {"output_dir_dot_dot_input", {"--find", "a", "--replace", "b", "-o", "out", "a/../../b"}, "not 'a/../../b'"},
    {"output_dir_backslash_root", {"--find", "a", "--replace", "b", "-o", "out", "\\x"}, "not '\\x'"},
    {"output_dir_drive", {"--find", "a", "--replace", "b", "-o", "out", "c:x"}, "not 'c:x'"},
    {"output_dir_without_input", {"--find", "a", "--replace", "b", "-o", "out"}, "--output-dir needs an INPUT"},
    {"output_dir_empty", {"--find", "a", "--replace", "b", "-o", "", "f"}, "--output-dir needs a folder name"},
    {"recursive_alone", {"--find", "a", "--replace", "b", "-r"}, "--recursive needs --in-place, --output-dir"},
    {"diff_and_list", {"--find", "a", "--replace", "b", "--diff", "-l", "f"}, "--diff cannot be combined with --list"},
    {"diff_without_file", {"--find", "a", "--replace", "b", "--diff"}, "--diff needs a FILE"},
    {"json_without_a_way_to_write", {"--find", "a", "--replace", "b", "--json", "f"}, "--json needs --in-place"},
    {"json_and_diff",
     {"--find", "a", "--replace", "b", "--json", "--diff", "f"},
     "--json cannot be combined with --diff"},
    {"json_and_list", {"--find", "a", "--replace", "b", "--json", "-l", "f"}, "--json cannot be combined with --list"},
    {"json_dialog_layout",
     {"--find", "a", "--replace", "b", "--json", "-n", "--layout", "dialog", "f"},
     "--json needs the keep layout"},
    {"json_without_file", {"--find", "a", "--replace", "b", "--json", "-n"}, "--json needs a FILE"},
    {"interactive_and_diff",
     {"--find", "a", "--replace", "b", "-p", "--diff", "f"},
     "it cannot be combined with --diff"},
    {"interactive_and_dry_run", {"--find", "a", "--replace", "b", "-p", "-n", "f"}, "combined with --dry-run"},
    {"interactive_and_json", {"--find", "a", "--replace", "b", "-p", "--json", "-i", "f"}, "combined with --json"},
    {"interactive_dialog_layout",
     {"--find", "a", "--replace", "b", "--interactive", "--layout", "dialog", "in", "out"},
     "--interactive needs the keep layout"},
    {"many_with_append", {"--find", "a", "--replace", "b", "--append", "--diff", "f"}, "--append takes one INPUT"},
    {"null_without_list", {"--find", "a", "--replace", "b", "-0", "in", "out"}, "-0 (--null) needs --list"},
    {"unified_without_diff", {"--find", "a", "--replace", "b", "-U", "1", "in", "out"}, "-U (--unified) needs --diff"},
    {"jobs_words", {"--find", "a", "--replace", "b", "--jobs=all", "-i", "f"}, "not 'all'"},
    {"unified_negative", {"--find", "a", "--replace", "b", "--diff", "-U", "-1", "f"}, "not '-1'"},
    {"color_unknown", {"--find", "a", "--replace", "b", "--diff", "--color", "yes", "f"}, "not 'yes'"},
    {"three_operands", {"--find", "a", "--replace", "b", "in", "out", "more"}, "too many file names"},
    {"options_after_double_dash_are_files",
     {"--", "--find", "a", "--replace", "b"},
     "--find TEXT, or --begin and/or --end"},
    {"unknown_long_option",
     {"--frobnicate", "--find", "a", "--replace", "b", "in", "out"},
     "unknown option '--frobnicate'"},
    {"unknown_with_value", {"--colour=red"}, "unknown option '--colour'"},
    {"no_abbreviations", {"--fin", "a", "--replace", "b", "in", "out"}, "unknown option '--fin'"},
    {"short_option", {"-x", "--find", "a", "--replace", "b", "in", "out"}, "unknown option '-x'"},
    {"file_beginning_with_dash",
     {"--find", "a", "--replace", "b", "-data.txt", "out"},
     "put \"--\" before a file name"},
    {"value_missing_at_the_end", {"--replace", "b", "in", "out", "--find"}, "option '--find' needs a value"},
    {"flag_with_value", {"--ring=yes", "--find", "a", "--replace", "b", "in", "out"}, "option '--ring' takes no value"},
    {"flag_with_empty_value",
     {"--append=", "--find", "a", "--replace", "b", "in", "out"},
     "option '--append' takes no value"},
    {"block_size_zero", {"--block-size", "0", "--find", "a", "--replace", "b", "in", "out"}, "not '0'"},
    {"block_size_negative", {"--block-size", "-1", "--find", "a", "--replace", "b", "in", "out"}, "not '-1'"},
    {"block_size_words", {"--block-size", "64k", "--find", "a", "--replace", "b", "in", "out"}, "not '64k'"},
    {"block_size_empty", {"--block-size=", "--find", "a", "--replace", "b", "in", "out"}, "not ''"},
    {"block_size_above_limit",
     {"--block-size", "67108865", "--find", "a", "--replace", "b", "in", "out"},
     "--block-size takes a whole number from 1 to 67108864"},
    {"block_size_huge",
     {"--block-size", "99999999999999999999", "--find", "a", "--replace", "b", "in", "out"},
     "not '99999999999999999999'"},
    {"block_size_plus_sign", {"--block-size=+128", "--find", "a", "--replace", "b", "in"}, "not '+128'"},
    {"block_size_leading_space", {"--block-size", " 128", "--find", "a", "--replace", "b", "in"}, "not ' 128'"},
    {"block_size_trailing_space", {"--block-size", "128 ", "--find", "a", "--replace", "b", "in"}, "not '128 '"},
    {"block_size_hexadecimal", {"--block-size", "0x80", "--find", "a", "--replace", "b", "in"}, "not '0x80'"},
    {"block_size_fraction", {"--block-size", "1.5", "--find", "a", "--replace", "b", "in"}, "not '1.5'"},
    {"block_size_two_to_the_64",
     {"--block-size", "18446744073709551616", "--find", "a", "--replace", "b", "in"},
     "not '18446744073709551616'"},
    {"eol_unknown", {"--eol", "cr", "--find", "a", "--replace", "b", "in", "out"}, "--eol takes crlf or lf, not 'cr'"},
    {"jobs_zero", {"-j", "0", "--find", "a", "--replace", "b", "in"}, "--jobs takes a whole number from 1 to 1024"},
    {"jobs_too_many", {"--jobs", "1025", "--find", "a", "--replace", "b", "in"}, "not '1025'"},
    {"jobs_without_value", {"--find", "a", "--replace", "b", "in", "-j"}, "option '-j' needs a value"},
    {"short_all_takes_no_value", {"-gx", "--find", "a", "--replace", "b", "in"}, "unknown option '-x'"},
    {"eol_upper_case", {"--eol=LF", "--find", "a", "--replace", "b", "in", "out"}, "not 'LF'"},
};

// The settings of many files, beside the single run's.
std::string describeMany(const ParsedArguments& parsed) {
  // Shows the fields that matter for runs over many files, most of which PrintTo leaves out. The
  // find and replace texts are not among them, which lets manyRun() leave these at their defaults
  // although the arguments give both.
  std::ostringstream out;
  const CliSettings& s = parsed.settings;
  // The error is written for every action, unlike in PrintTo. If the parser refuses a row that
  // should run, the diff then shows its reason along with the wrong action.
  out << "action=" << static_cast<int>(parsed.action) << " error=[" << parsed.error << "]\n";
  out << "many=" << s.manyFiles << " files=[";
  // The ";" follows each name and does not merely separate them, so an empty list gives "[]" and a
  // list with one empty name gives "[;]".
  for (const std::string& file : s.files) out << file << ";";
  out << "] input=[" << s.inputPath << "] inPlace=" << s.inPlace << " suffix=[" << s.backupSuffix
      << "] dryRun=" << s.dryRun << "\n"
      << "recursive=" << s.recursive << " hidden=" << s.hidden << " noIgnore=" << s.noIgnore << " binary=" << s.binary
      << " follow=" << s.follow << " globs=[";
  // The patterns are written in stored order, so the test also notices when they are kept in a
  // different order from the command line.
  for (const std::string& glob : s.globs) out << glob << ";";
  out << "] excludes=[";
  for (const std::string& exclude : s.excludes) out << exclude << ";";
  out << "] jobs=" << s.jobs << " outputDir=[" << s.outputDir << "]\n"
      << "diff=" << s.diff << " context=" << s.diffContext << " colour=" << static_cast<int>(s.colour)
      << " list=" << s.list << " null=" << s.listNull << " noSync=" << s.noSync << " sync=" << s.sync << "\n";
  return out.str();
}

// The counterpart of plainRun() for several files. inputPath is left at its default; rows with
// exactly one name have to set it as well.
ParsedArguments manyRun(std::vector<std::string> files) {
  ParsedArguments parsed;
  // True for all the rows of the test below, even those with one name or none: it is the kind of
  // run that counts here, not the number of files.
  parsed.settings.manyFiles = true;
  // The list was passed by value, so moving it empties the parameter and leaves the table row it
  // was copied from as it was.
  parsed.settings.files = std::move(files);
  return parsed;
}

// The options here, such as -i, -r, -o, --diff and -l, turn the operands into a list of inputs.
// Without them a second name would be the output.
TEST(ParseArguments, ManyFilesAndTheirOptions) {
  struct ManyCase {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<std::string> files;
    std::function<void(CliSettings&)> expect;
  };
  // ".bak" after a separate --in-place is a file, since a suffix has to be attached. In
  // output_dir_relative_names "./c..d" is accepted because its two dots are inside a name;
  // "a/../../b", where ".." is a step of its own, is refused in kUsageCases.
  const ManyCase cases[] = {
      {"in_place_many", {"-i", "a", "b", "c"}, {"a", "b", "c"}, [](CliSettings& s) { s.inPlace = true; }},
      {"in_place_space_then_name_is_two_files",
       {"--in-place", ".bak", "in"},
       {".bak", "in"},
       [](CliSettings& s) { s.inPlace = true; }},
      {"in_place_one_keeps_input",
       {"-i.orig", "f"},
       {"f"},
       [](CliSettings& s) {
         // A single name is stored twice, in files and in inputPath. With several names, as in
         // in_place_many, inputPath stays at its default.
         s.inPlace = true;
         s.backupSuffix = ".orig";
         s.inputPath = "f";
       }},
      {"recursive_without_names_and_rules",
       {"-r", "-i", "--hidden", "--no-ignore", "--binary", "--follow", "--glob", "*.c", "--glob=**/*.h", "--exclude",
        "build", "-j", "3"},
       {},
       [](CliSettings& s) {
         // With -r no name is needed and files stays empty. --glob may be repeated and collects
         // its values in order, in the separate and the "=" form alike; this differs from --find
         // or --replace, where the last one replaces the others.
         s.inPlace = s.recursive = s.hidden = s.noIgnore = s.binary = s.follow = true;
         s.globs = {"*.c", "**/*.h"};
         s.excludes = {"build"};
         s.jobs = 3;
       }},
      {"bundled_short_forms",
       {"-rnj2", "src"},
       {"src"},
       [](CliSettings& s) {
         // r and n are flags and j takes the "2" that remains, as in "-gj15" above. "src" goes
         // into files and, being the only name, into inputPath too.
         s.recursive = s.dryRun = true;
         s.jobs = 2;
         s.inputPath = "src";
       }},
      {"output_dir_relative_names",
       {"-o", "out", "a.txt", "d/b.txt", "./c..d"},
       {"a.txt", "d/b.txt", "./c..d"},
       [](CliSettings& s) { s.outputDir = "out"; }},
      {"diff_context_and_colour",
       {"--diff", "-U", "0", "--color=always", "x", "y"},
       {"x", "y"},
       [](CliSettings& s) {
         // Zero is a valid value for -U and must not be taken for a missing one; "-1" is refused
         // in kUsageCases.
         s.diff = true;
         s.diffContext = 0;
         s.colour = ColourChoice::Always;
       }},
      {"diff_with_in_place_writes_nothing",
       {"--diff", "-i", "--color", "never", "x"},
       {"x"},
       [](CliSettings& s) {
         // The parser accepts both options and leaves both flags set; it does not clear inPlace
         // because of diff. Code that acts on the settings therefore has to look at diff before it
         // goes by inPlace.
         s.diff = s.inPlace = true;
         s.colour = ColourChoice::Never;
         s.inputPath = "x";
       }},
      {"no_sync",
       {"-i", "--no-sync", "x"},
       {"x"},
       [](CliSettings& s) {
         // sync and noSync are separate fields, so that giving neither is a state of its own.
         // Giving both is a usage error, which keeps them from being true together.
         s.inPlace = s.noSync = true;
         s.inputPath = "x";
       }},
      {"sync_output_dir",
       {"--sync", "-o", "d", "x"},
       {"x"},
       [](CliSettings& s) {
         s.sync = true;
         s.outputDir = "d";
         s.inputPath = "x";
       }},
      {"list_null_recursive", {"-rl0"}, {}, [](CliSettings& s) { s.recursive = s.list = s.listNull = true; }},
  };
  for (const ManyCase& row : cases) {
    // The texts are given by option, so that the row's own names stay names. Without this "-i a b
    // c" would take "a" and "b" as FIND and REPLACE and leave "c" as the single file.
    std::vector<std::string> arguments = {"--find", "a", "--replace", "b"};
    arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
    ParsedArguments expected = manyRun(row.files);
    row.expect(expected.settings);
    // The expected side passes through describeMany() as well, so a row has to spell out just the
    // fields it changes, and a failure shows two texts with the same layout.
    EXPECT_EQ(describeMany(expected), describeMany(parseArguments(arguments))) << "row " << row.name;
  }
}

// Three separate conditions for each row: the action is UsageError, the message contains the row's
// fragment, and the message is a single line. A failure of one does not hide the others.
TEST(ParseArguments, RefusesWithAOneLineReason) {
  for (const UsageCase& row : kUsageCases) {
    const ParsedArguments parsed = parseArguments(row.arguments);
    EXPECT_EQ(static_cast<int>(CliAction::UsageError), static_cast<int>(parsed.action)) << "row " << row.name;
    // find() gives npos when the fragment is absent. The whole message is printed beside the
    // expected part, since "not equal to npos" alone would say nothing about what went wrong.
    EXPECT_NE(std::string::npos, parsed.error.find(row.error))
        << "row " << row.name << "\n  expected a part: " << row.error << "\n  actual: " << parsed.error;
    // The message must not contain a line break even at its end; whoever prints it adds its own. A
    // suggested command belongs in the separate suggestion field and not on a second line here.
    EXPECT_EQ(std::string::npos, parsed.error.find('\n')) << "row " << row.name;
  }
}

// Here the whole text must match, not a part as in UsageCase. An empty string means that the error
// comes without a suggestion.
struct SuggestionCase {
  const char* name;
  std::vector<std::string> arguments;
  const char* suggestion;
};

// A first try in the habits of sed, sd or perl shows the command that does what was meant.
TEST(ParseArguments, SuggestsTheCommandProbablyMeant) {
  const SuggestionCase cases[] = {
      {"sed_command", {"s/a/b/g", "f.txt"}, "tarnwick-cli -g a b f.txt"},
      {"sed_in_place_with_expression", {"-i", "s|x.y|z|", "f"}, "tarnwick-cli -i -E x.y z f"},
#ifdef _WIN32
      {"sed_expression_option", {"-e", "s/a/&&/", "f"}, "tarnwick-cli -E a \"$0$0\" f"},
      {"sed_quote_in_text", {"s/say \"hi\"/x/"}, "tarnwick-cli \"say \\\"hi\\\"\" x"},
#else
      {"sed_expression_option", {"-e", "s/a/&&/", "f"}, "tarnwick-cli -E a '$0$0' f"},
      {"sed_quote_in_text", {"s/it's/x/"}, "tarnwick-cli 'it'\\''s' x"},
#endif
      {"sed_escaped_delimiter", {"s/a\\/b/c/", "f"}, "tarnwick-cli a/b c f"},
      {"sed_text_beginning_with_dash", {"s/-x/y/I"}, "tarnwick-cli -I --find -x --replace y"},
      {"many_names_without_a_mode", {"a", "b", "c", "d", "e"}, "tarnwick-cli -i a b c d e"},
      {"walk_without_a_mode", {"-r", "a", "b"}, "tarnwick-cli -i -r a b"},
      {"no_suggestion_for_other_errors", {"--lines", "x", "a", "b"}, ""},
  };
  // The commands stay usage errors even when their meaning is clear: the suggestion is offered as
  // text and nothing is run on the strength of it.
  for (const SuggestionCase& row : cases) {
    const ParsedArguments parsed = parseArguments(row.arguments);
    EXPECT_EQ(static_cast<int>(CliAction::UsageError), static_cast<int>(parsed.action)) << "row " << row.name;
    // Order of options, spacing and quotes all count, because the text is meant to be copied into
    // a shell. A change in the order in which options are written out needs the rows above changed
    // too.
    EXPECT_EQ(row.suggestion, parsed.suggestion) << "row " << row.name;
  }
}

TEST(ParseArguments, TypeListIsAnAction) {
  // --type-list stands alone, without FIND, REPLACE or a file, so it must be settled before the
  // check for a complete command, as --help is.
  EXPECT_EQ(static_cast<int>(CliAction::TypeList), static_cast<int>(parseArguments({"--type-list"}).action));
}

TEST(HelpText, NamesEveryOptionAndExitStatus) {
  const std::string help = helpText();
  // Searched as plain text anywhere in the help. "--replace " ends in a space because
  // "--replace-file" would otherwise satisfy it, and entries such as "-g, --all" also fix that the
  // short and long forms stand together. The list is kept by hand: an option is checked once it
  // has an entry here.
  for (const char* option : {"--find",
                             "--begin",
                             "--end",
                             "--include",
                             "--no-include",
                             "--replace ",
                             "--replace-file",
                             "--ring",
                             "--no-ring",
                             "--append",
                             "--unchanged",
                             "--no-unchanged",
                             "--no-progress",
                             "--block-size",
                             "--eol",
                             "--in-place",
                             "--dry-run",
                             "--stats",
                             "--must-match",
                             "--help",
                             "--version",
                             "130",
                             "--layout",
                             "--delete",
                             "-g, --all",
                             "-h, --help",
                             "-V, --version",
                             "-n, --dry-run",
                             "-i, --in-place",
                             "141",
                             "-I, --ignore-case",
                             "-D, --diff",
                             "-k, --preserve-case",
                             "-m, --max-count",
                             "-t, --type",
                             "-T, --type-not",
                             "--lines",
                             "--where",
                             "--type-list"}) {
    // The missing entry itself is printed, and the loop goes on, so one run lists everything the
    // help text lacks.
    EXPECT_NE(std::string::npos, help.find(option)) << option;
  }
}

TEST(HelpText, FitsEightyColumns) {
  // The stream keeps its own copy of the text, so the temporary string that helpText() returns
  // need not outlive this line. getline removes the "\n", which leaves 80 as the full width a line
  // may use; size() counts bytes, which equals columns as long as the text is ASCII.
  std::istringstream lines(helpText());
  std::string line;
  while (std::getline(lines, line)) EXPECT_LE(line.size(), 80u) << line;
}

}  // namespace
}  // namespace tarnwick
