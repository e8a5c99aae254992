// What the command line says after a run and which exit status it gives, for every way a
// run can end; and the progress bar's line.
#include <gtest/gtest.h>

#include <algorithm>

#include <functional>
#include <string>

#include "run/console_host.h"
#include "io/file_system.h"
#include "run/report.h"

namespace tarnwick {
namespace {

// Checks the text and exit status derived from a finished run, and the exact characters of the
// progress lines. Small builders make a JobOutcome and a CliSettings for each table row; both go
// to outcomeMessage, together with a temporary file's name, and to exitStatusFor, and the two
// answers are compared with the row. The settings matter as much as the outcome, because they
// decide which option or file a message names and whether a run without matches counts as a
// failure. The progress tests call the line builders directly with fixed widths, sizes and times.
JobOutcome outcomeOf(JobEnd end, const char* message = nullptr, JobControl field = JobControl::None,
                     JobFile file = JobFile::None, std::uint32_t code = 0) {
  JobOutcome outcome;
  outcome.end = end;
  outcome.message = message;
  outcome.field = field;
  outcome.failedFile = file;
  outcome.systemCode = code;
  return outcome;
}

// The change runs last, so it can override any default and can read them: inPlace copies the
// inputPath set here. replaceValue holds a file name so that the same default serves rows that
// read replacements from a file.
CliSettings settingsOf(std::function<void(CliSettings&)> change) {
  CliSettings settings;
  settings.findText = "a";
  settings.replaceValue = "r.txt";
  settings.inputPath = "in.txt";
  settings.outputPath = "out.txt";
  change(settings);
  return settings;
}

// With useString off, replaceValue is taken as a file name, so messages say --replace-file 'r.txt'
// where they would otherwise say --replace.
void fromFile(CliSettings& s) { s.useString = false; }
// Input and output become one path, and messages then call it FILE in place of INPUT or OUTPUT.
void inPlace(CliSettings& s) {
  s.inPlace = true;
  s.outputPath = s.inputPath;
}
// Turns an otherwise good end with no matched line into status 3; one matched line is enough for
// 0.
void mustMatch(CliSettings& s) { s.mustMatch = true; }
void nothing(CliSettings&) {}

struct ReportCase {
  const char* name;
  JobOutcome outcome;
  std::function<void(CliSettings&)> settings;
  // Name of the temporary file taking the new text, empty for none. It appears in the message when
  // the output failed; the bad_in_place_file row passes t.tmp with a failed input, and the name
  // stays out.
  std::string temporary;
  // The whole text, compared exactly. Empty means nothing is said, which does not imply success: a
  // closed standard output is silent and still gives 141.
  std::string message;
  // 0 for success, 1 for a failure or refusal, 3 for no match under --must-match. 130 and 141
  // follow the shell's 128 plus signal number: 2 for an interrupt, 13 for a broken pipe.
  int status;
};

// Memory running out is an Unexpected end with a flag set, and the flag replaces the general
// failure text. Given a file, the message tells the line's size and the file; with JobFile::None
// and 0 bytes it is just "out of memory".
JobOutcome outOfMemory(JobFile file, std::uint64_t lineBytes) {
  JobOutcome outcome = outcomeOf(JobEnd::Unexpected, nullptr, JobControl::None, file);
  outcome.outOfMemory = true;
  outcome.lineBytes = lineBytes;
  return outcome;
}

JobOutcome matched(JobEnd end, std::uint64_t lines) {
  JobOutcome outcome = outcomeOf(end);
  outcome.stats.linesMatched = lines;
  return outcome;
}

TEST(Report, NamesTheOptionOrFileAndGivesTheStatus) {
  // The system's wording differs between platforms, so it is fetched here and spliced into the
  // expected messages instead of being written out.
  const std::string notFound = systemErrorText(kErrorFileNotFound);
  const std::string diskFull = systemErrorText(kErrorDiskFull);
  // Some rows come in pairs that differ in one input, to pin what decides the answer. A broken
  // pipe is quiet when outputPath is "-" but a Bad file message for out.txt. In the escaping row a
  // newline becomes \n, and the escape and delete bytes become \033 and \177, while a backslash
  // stays single.
  const ReportCase cases[] = {
      {"normal_end", outcomeOf(JobEnd::Normal), nothing, "", "", 0},
      {"quiet_end", outcomeOf(JobEnd::Quiet), nothing, "", "", 0},
      {"find_empty", outcomeOf(JobEnd::Refused, kMessageTextEmpty, JobControl::FindText), nothing, "",
       "Text is empty (--find)", 1},
      {"markers_empty", outcomeOf(JobEnd::Refused, kMessageMarkersEmpty, JobControl::EndText), nothing, "",
       "Begin & End texts is empty (--begin/--end)", 1},
      {"input_name_empty", outcomeOf(JobEnd::Refused, kMessageFileNameEmpty, JobControl::InputFile), nothing, "",
       "File name is empty (INPUT)", 1},
      {"in_place_name_empty", outcomeOf(JobEnd::Refused, kMessageFileNameEmpty, JobControl::InputFile), inPlace, "",
       "File name is empty (FILE)", 1},
      {"replace_text_empty", outcomeOf(JobEnd::Refused, kMessageTextEmpty, JobControl::ReplaceValue), nothing, "",
       "Text is empty (--replace); use --delete to remove the match", 1},
      {"replace_file_name_empty", outcomeOf(JobEnd::Refused, kMessageFileNameEmpty, JobControl::ReplaceValue), fromFile,
       "", "File name is empty (--replace-file)", 1},
      {"output_name_empty", outcomeOf(JobEnd::Refused, kMessageFileNameEmpty, JobControl::OutputFile), nothing, "",
       "File name is empty (OUTPUT)", 1},
      {"bad_input", outcomeOf(JobEnd::BadFile, kMessageBadFile, JobControl::None, JobFile::Input, kErrorFileNotFound),
       nothing, "", "Bad file (INPUT 'in.txt': " + notFound + ")", 1},
      {"bad_in_place_file",
       outcomeOf(JobEnd::BadFile, kMessageBadFile, JobControl::None, JobFile::Input, kErrorFileNotFound), inPlace,
       "t.tmp", "Bad file (FILE 'in.txt': " + notFound + ")", 1},
      {"bad_replace_file",
       outcomeOf(JobEnd::BadFile, kMessageBadFile, JobControl::None, JobFile::Replace, kErrorFileNotFound), fromFile,
       "", "Bad file (--replace-file 'r.txt': " + notFound + ")", 1},
      {"bad_output", outcomeOf(JobEnd::BadFile, kMessageBadFile, JobControl::None, JobFile::Output, kErrorDiskFull),
       nothing, "", "Bad file (OUTPUT 'out.txt': " + diskFull + ")", 1},
      {"bad_output_without_code", outcomeOf(JobEnd::BadFile, kMessageBadFile, JobControl::None, JobFile::Output),
       nothing, "", "Bad file (OUTPUT 'out.txt')", 1},
      {"bad_standard_output",
       outcomeOf(JobEnd::BadFile, kMessageBadFile, JobControl::None, JobFile::Output, kErrorDiskFull),
       [](CliSettings& s) { s.outputPath = "-"; }, "", "Bad file (standard output: " + diskFull + ")", 1},
      {"standard_output_reader_gone_is_quiet",
       outcomeOf(JobEnd::BadFile, kMessageBadFile, JobControl::None, JobFile::Output, kErrorBrokenPipe),
       [](CliSettings& s) { s.outputPath = "-"; }, "", "", 141},
      {"standard_output_pipe_not_connected_under_wine_is_quiet",
       outcomeOf(JobEnd::BadFile, kMessageBadFile, JobControl::None, JobFile::Output, 233),
       [](CliSettings& s) { s.outputPath = "-"; }, "", "", 141},
      {"output_file_broken_pipe_is_no_closed_standard_output",
       outcomeOf(JobEnd::BadFile, kMessageBadFile, JobControl::None, JobFile::Output, kErrorBrokenPipe), nothing, "",
       "Bad file (OUTPUT 'out.txt': " + systemErrorText(kErrorBrokenPipe) + ")", 1},
      {"bad_temporary_file",
       outcomeOf(JobEnd::BadFile, kMessageBadFile, JobControl::None, JobFile::Output, kErrorDiskFull), inPlace,
       "d/.tarnwick-in.txt-1.tmp", "Bad file (FILE 'in.txt', new text in 'd/.tarnwick-in.txt-1.tmp': " + diskFull + ")",
       1},
      {"bad_output_through_temporary_file",
       outcomeOf(JobEnd::BadFile, kMessageBadFile, JobControl::None, JobFile::Output, kErrorDiskFull), nothing,
       ".tarnwick-out.txt-1.tmp",
       "Bad file (OUTPUT 'out.txt', new text in '.tarnwick-out.txt-1.tmp': " + diskFull + ")", 1},
      {"control_bytes_in_a_name_are_escaped",
       outcomeOf(JobEnd::BadFile, kMessageBadFile, JobControl::None, JobFile::Input, kErrorFileNotFound),
       [](CliSettings& s) { s.inputPath = "a\nb\033[2J\x7f\\c"; }, "",
       "Bad file (INPUT 'a\\nb\\033[2J\\177\\c': " + notFound + ")", 1},
      {"out_of_memory_reading_a_line", outOfMemory(JobFile::Input, 1048576), nothing, "",
       "out of memory reading a line of 1048576 bytes (INPUT 'in.txt')", 1},
      {"out_of_memory_reading_a_replacement", outOfMemory(JobFile::Replace, 99), fromFile, "",
       "out of memory reading a line of 99 bytes (--replace-file 'r.txt')", 1},
      {"out_of_memory_elsewhere", outOfMemory(JobFile::None, 0), nothing, "", "out of memory", 1},
      {"replace_file_used_up", outcomeOf(JobEnd::ReplaceUsedUp, kMessageEndOfReplaceFile), fromFile, "",
       "End of Replace file (--replace-file 'r.txt')", 1},
      {"stopped", outcomeOf(JobEnd::Stopped), nothing, "", "interrupted", 130},
      {"unexpected", outcomeOf(JobEnd::Unexpected), nothing, "", "the run ended by an unexpected failure", 1},
      {"must_match_none", matched(JobEnd::Normal, 0), mustMatch, "", "no line matched (--must-match)", 3},
      {"must_match_quiet_end", matched(JobEnd::Quiet, 0), mustMatch, "", "no line matched (--must-match)", 3},
      {"must_match_one", matched(JobEnd::Normal, 1), mustMatch, "", "", 0},
      {"no_match_without_must_match", matched(JobEnd::Normal, 0), nothing, "", "", 0},
      {"must_match_does_not_hide_a_message", outcomeOf(JobEnd::ReplaceUsedUp, kMessageEndOfReplaceFile),
       [](CliSettings& s) {
         // Both changes apply, with no matched lines recorded in the outcome. The replace file's
         // message and status 1 must win over --must-match and its 3.
         fromFile(s);
         mustMatch(s);
       },
       "", "End of Replace file (--replace-file 'r.txt')", 1},
  };
  for (const ReportCase& row : cases) {
    // Built afresh for each row, so no change leaks into the next, and shared by both checks so
    // that message and status are judged on the same settings.
    const CliSettings settings = settingsOf(row.settings);
    EXPECT_EQ(row.message, outcomeMessage(row.outcome, settings, row.temporary)) << "row " << row.name;
    EXPECT_EQ(row.status, exitStatusFor(row.outcome, settings)) << "row " << row.name;
  }
}

TEST(Report, StatsLineInItsOrder) {
  JobStats stats;
  // The five values all differ, so two fields swapped in the line would change the text.
  stats.linesRead = 7;
  stats.linesMatched = 5;
  stats.linesWritten = 6;
  stats.replacementsTaken = 4;
  stats.ringRewinds = 2;
  EXPECT_EQ("7 lines read, 5 matched, 6 written, 4 replacement lines taken, 2 ring rewinds", statsLine(stats));
}

// The bar and the stream's line never reach the terminal's last column, so they never wrap.
TEST(ConsoleProgress, FitsTheTerminalWidth) {
  for (int columns : {1, 5, 20, 24, 30, 61, 80, 200}) {
    for (int position : {0, 50, 100}) {
      const std::string line = progressLine(position, columns);
      // One is taken off the size for the leading carriage return, which fills no column. At 80
      // columns that leaves at most 79 visible characters, and at 1 column none at all.
      EXPECT_LE(line.size() - 1, static_cast<std::size_t>(std::max(columns - 1, 0))) << columns << " " << line;
      // Five columns leave four usable, just enough for "100%", so from that width on the
      // percentage must survive whatever else is cut.
      if (columns >= 5) {
        EXPECT_NE(line.find('%'), std::string::npos) << columns;
      }
    }
    const std::string bytes = bytesLine(123456789012ull, 3.5, columns);
    EXPECT_LE(bytes.size() - 1, static_cast<std::size_t>(std::max(columns - 1, 0))) << columns << " " << bytes;
    const std::string files = filesLine(123456, 7654321, 123456789012ull, 3.5, columns);
    EXPECT_LE(files.size() - 1, static_cast<std::size_t>(std::max(columns - 1, 0))) << columns << " " << files;
  }
  // 41 columns leave 40: the name and its space take 13, the brackets 2, and the space with the
  // padded percentage 5, so 20 cells remain and 50% fills 10.
  EXPECT_EQ("\rtarnwick-cli [##########..........]  50%", progressLine(50, 41));
  // A megabyte is 1000000 bytes here: 123456789012 bytes give 123456.8 MB, and divided by 3.5
  // seconds 35273.4 MB/s.
  EXPECT_EQ("\rtarnwick-cli 123456.8 MB read, 35273.4 MB/s", bytesLine(123456789012ull, 3.5, 80));
  // 120.4 MB in half a second gives 240.8 MB/s.
  EXPECT_EQ("\rtarnwick-cli 3 of 10 files, 120.4 MB, 240.8 MB/s", filesLine(3, 10, 120400000, 0.5, 80));
  // No speed before there is time enough to tell one.
  EXPECT_EQ("\rtarnwick-cli 0 of 10 files, 0.0 MB", filesLine(0, 10, 0, 0.0, 80));
}

TEST(ConsoleProgress, BarFillsWithThePosition) {
  EXPECT_EQ("\rtarnwick-cli [........................................]   0%", progressLine(0));
  // Cells are rounded down: 14% of 40 is 5.6, and 5 are filled. The number is padded to three
  // places, so each of these lines has the same length and a redraw after the carriage return
  // covers the one before.
  EXPECT_EQ("\rtarnwick-cli [#####...................................]  14%", progressLine(14));
  EXPECT_EQ("\rtarnwick-cli [########################################] 100%", progressLine(100));
}

}  // namespace
}  // namespace tarnwick
