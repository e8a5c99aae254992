// Whole replacement runs against a recording host on real files: validation, the opens, the
// line loop, progress, every way out and its clean-up.
#include "job/replace_job.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <random>
#include <ostream>
#include <new>
#include <string>
#include <vector>

#include "faulty_files.h"
#include "keep_reference.h"
#include "match/edit_matcher.h"
#include "recording_host.h"
#include "rewrite/keep_rewriter.h"
#include "temp_folder.h"

namespace tarnwick {
namespace {

using Log = std::vector<std::string>;

Log join(std::initializer_list<Log> parts) {
  Log all;
  for (const Log& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// One call a line, so that a failing comparison shows a readable diff.
std::string lines(const Log& log) {
  std::string text;
  for (const std::string& call : log) text += call + "\n";
  return text;
}

const char* endName(JobEnd end) {
  switch (end) {
    case JobEnd::Normal: return "Normal";
    case JobEnd::Quiet: return "Quiet";
    case JobEnd::Refused: return "Refused";
    case JobEnd::BadFile: return "BadFile";
    case JobEnd::ReplaceUsedUp: return "ReplaceUsedUp";
    case JobEnd::Stopped: return "Stopped";
    case JobEnd::Unexpected: return "Unexpected";
    case JobEnd::MatchFailed: return "MatchFailed";
  }
  return "?";
}

std::string text(const char* message) { return message ? message : "(none)"; }

std::string repeat(const std::string& piece, int count) {
  std::string all;
  for (int i = 0; i < count; ++i) all += piece;
  return all;
}

#ifdef _WIN32
const char* const kNullDevice = "NUL";
#else
const char* const kNullDevice = "/dev/null";
#endif

// The parts of a run's log that many runs share.
const Log kStart = {"waitCursor", "isChecked(SourceString)", "enabled(Go,0)", "visible(StayOnTop,0)"};
const Log kTextSettings = {"isChecked(ModeText)", "readText(FindText)", "readText(InputFile)", "readText(ReplaceValue)",
                           "readText(OutputFile)"};
const Log kProgressShown = {"visible(Progress,1)", "progress(0)"};
const Log kOutputOpened = {"visible(Progress,1)", "progress(0)", "isChecked(RewriteOutput)"};
const Log kLineSettings = {"isChecked(Unchanged)", "isChecked(Ring)", "isChecked(Include)"};
const Log kCleanUp = {"visible(Progress,0)", "visible(StayOnTop,1)", "enabled(Go,1)", "restoreCursor(kept)"};
const Log kBadFile = {"showError(Bad file)"};

// What the dialog's controls hold for one run. File names are inside the test's folder unless
// they are absolute or a device; an empty name stays empty.
struct Settings {
  bool modeText = true;
  std::string find = "m";
  std::string begin;
  std::string end;
  std::string input = "in.txt";
  bool useString = true;
  std::string replace = "R";  // the string, or the replacement file's name
  std::string output = "out.txt";
  bool rewrite = true;
  bool unchanged = true;
  bool ring = false;
  bool include = true;
};

Settings brackets(std::string begin, std::string end, bool include) {
  Settings s;
  s.modeText = false;
  s.begin = std::move(begin);
  s.end = std::move(end);
  s.include = include;
  return s;
}

// A "File" source reading rep.txt.
Settings fromFile(bool ring) {
  Settings s;
  s.useString = false;
  s.replace = "rep.txt";
  s.ring = ring;
  return s;
}

class JobRunner {
 protected:
  std::string resolve(const std::string& name) const {
    if (name.empty() || name == kNullDevice || std::filesystem::path(name).is_absolute()) return name;
    return folder.path(name);
  }

  JobOutcome run(const Settings& s, const JobOptions& options = {}) {
    recorder.checks = {{JobControl::ModeText, s.modeText},
                       {JobControl::SourceString, s.useString},
                       {JobControl::RewriteOutput, s.rewrite},
                       {JobControl::Unchanged, s.unchanged},
                       {JobControl::Ring, s.ring},
                       {JobControl::Include, s.include}};
    recorder.texts = {{JobControl::FindText, s.find},
                      {JobControl::BeginText, s.begin},
                      {JobControl::EndText, s.end},
                      {JobControl::InputFile, resolve(s.input)},
                      {JobControl::ReplaceValue, s.useString ? s.replace : resolve(s.replace)},
                      {JobControl::OutputFile, resolve(s.output)}};
    JobOptions faultable = options;
    faultable.files = &testFiles();
    JobOutcome outcome = runReplaceJob(recorder.host(), faultable);
    clearFileFault();
    return outcome;
  }

  // Every way out ends with the controls as they were before the run.
  void expectCleanUpLast() const {
    ASSERT_GE(recorder.log.size(), kCleanUp.size());
    const Log tail(recorder.log.end() - static_cast<std::ptrdiff_t>(kCleanUp.size()), recorder.log.end());
    EXPECT_EQ(lines(tail), lines(kCleanUp));
  }

  TempFolder folder;
  RecordingHost recorder;
};

class ReplaceJob : public JobRunner, public testing::Test {};

// ---- Validation ----

struct RefusalCase {
  const char* name;
  Settings settings;
  Log settingsRead;  // what the job reads before it refuses
  const char* message;
  JobControl field;
  bool toStandardOutput = false;
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

Settings with(void (*change)(Settings&)) {
  Settings s;
  change(s);
  return s;
}

const std::vector<RefusalCase> kRefusalCases = {
    {"FindTextEmpty",
     with([](Settings& s) { s.find = ""; }),
     {"isChecked(ModeText)", "readText(FindText)"},
     kMessageTextEmpty,
     JobControl::FindText},
    {"FindTextRefusedBeforeEmptyNames",
     with([](Settings& s) { s.find = s.input = s.replace = s.output = ""; }),
     {"isChecked(ModeText)", "readText(FindText)"},
     kMessageTextEmpty,
     JobControl::FindText},
    {"MarkersBothEmpty",
     brackets("", "", true),
     {"isChecked(ModeText)", "readText(BeginText)", "readText(EndText)"},
     kMessageMarkersEmpty,
     JobControl::EndText},
    {"InputNameEmpty",
     with([](Settings& s) { s.input = s.output = ""; }),
     {"isChecked(ModeText)", "readText(FindText)", "readText(InputFile)"},
     kMessageFileNameEmpty,
     JobControl::InputFile},
    {"ReplaceStringEmpty",
     with([](Settings& s) { s.replace = s.output = ""; }),
     {"isChecked(ModeText)", "readText(FindText)", "readText(InputFile)", "readText(ReplaceValue)"},
     kMessageTextEmpty,
     JobControl::ReplaceValue},
    {"ReplaceFileNameEmpty",
     with([](Settings& s) { s.useString = false, s.replace = ""; }),
     {"isChecked(ModeText)", "readText(FindText)", "readText(InputFile)", "readText(ReplaceValue)"},
     kMessageFileNameEmpty,
     JobControl::ReplaceValue},
    {"OutputNameEmpty", with([](Settings& s) { s.output = ""; }), kTextSettings, kMessageFileNameEmpty,
     JobControl::OutputFile},
    {"OutputNameEmptyOnStandardOutput", with([](Settings& s) { s.output = ""; }), kTextSettings, kMessageFileNameEmpty,
     JobControl::OutputFile, true},
};

class JobRefusal : public JobRunner, public testing::TestWithParam<RefusalCase> {};

TEST_P(JobRefusal, ShowsTheMessageThenMovesTheFocusAndOpensNothing) {
  const RefusalCase& c = GetParam();
  folder.write("in.txt", "m\r\n");
  JobOptions options;
  options.outputToStandardOutput = c.toStandardOutput;
  const JobOutcome outcome = run(c.settings, options);
  const std::string focus = std::string("focus(") + controlName(c.field) + ")";
  EXPECT_EQ(lines(recorder.log),
            lines(join({kStart, c.settingsRead, {"showError(" + text(c.message) + ")", focus}, kCleanUp})));
  EXPECT_EQ(outcome.end, JobEnd::Refused) << endName(outcome.end);
  EXPECT_EQ(text(outcome.message), text(c.message));
  EXPECT_EQ(outcome.field, c.field) << controlName(outcome.field);
  EXPECT_FALSE(folder.exists("out.txt"));
}

INSTANTIATE_TEST_SUITE_P(Settings, JobRefusal, testing::ValuesIn(kRefusalCases), testing::PrintToStringParamName());

// ---- Files that cannot be opened ----

struct OpenFailureCase {
  const char* name;
  Settings settings;
  Log beforeMessage;  // after the settings are read
  JobFile failedFile;
  std::uint32_t systemCode;  // 0: any code but 0
};

void PrintTo(const OpenFailureCase& c, std::ostream* out) { *out << c.name; }

const std::string kTooLongName = std::string(300, 'n') + ".txt";

const std::vector<OpenFailureCase> kOpenFailureCases = {
    // The progress bar is never shown and the output is not touched.
    {"MissingInput", with([](Settings& s) { s.input = "missing.txt"; }), {}, JobFile::Input, kErrorFileNotFound},
    {"MissingReplaceFile",
     with([](Settings& s) { s.useString = false, s.replace = "missing.txt"; }),
     {},
     JobFile::Replace,
     kErrorFileNotFound},
    {"InputNameTooLong", with([](Settings& s) { s.input = kTooLongName; }), {}, JobFile::Input, kErrorFilenameTooLong},
    {"ReplaceNameTooLong",
     with([](Settings& s) { s.useString = false, s.replace = kTooLongName; }),
     {},
     JobFile::Replace,
     kErrorFilenameTooLong},
    // The progress bar was shown at 0; the clean-up hides it again.
    {"OutputInMissingFolder", with([](Settings& s) { s.output = "no-such-folder/out.txt"; }), kOutputOpened,
     JobFile::Output, 0},
    {"OutputIsAFolderUnderAppEnd", with([](Settings& s) { s.output = "folder", s.rewrite = false; }), kOutputOpened,
     JobFile::Output, 0},
    {"OutputIsAFolderUnderReWrite", with([](Settings& s) { s.output = "folder"; }), kOutputOpened, JobFile::Output, 0},
    {"OutputNameTooLong", with([](Settings& s) { s.output = kTooLongName; }), kOutputOpened, JobFile::Output,
     kErrorFilenameTooLong},
    {"OutputIsTheInput", with([](Settings& s) { s.output = "in.txt"; }), kOutputOpened, JobFile::Output,
     kErrorSharingViolation},
    {"OutputIsTheReplaceFile", with([](Settings& s) { s.useString = false, s.replace = s.output = "rep.txt"; }),
     kOutputOpened, JobFile::Output, kErrorSharingViolation},
};

class JobOpenFailure : public JobRunner, public testing::TestWithParam<OpenFailureCase> {};

TEST_P(JobOpenFailure, GivesBadFileAndLeavesTheFilesAlone) {
  const OpenFailureCase& c = GetParam();
  folder.write("in.txt", "m\r\n");
  folder.write("rep.txt", "1\r\n");
  folder.write("out.txt", "old\r\n");
  std::filesystem::create_directory(folder.root / "folder");
  const JobOutcome outcome = run(c.settings);
  EXPECT_EQ(lines(recorder.log), lines(join({kStart, kTextSettings, c.beforeMessage, kBadFile, kCleanUp})));
  EXPECT_EQ(outcome.end, JobEnd::BadFile) << endName(outcome.end);
  EXPECT_EQ(text(outcome.message), kMessageBadFile);
  EXPECT_EQ(outcome.field, JobControl::None);
  EXPECT_EQ(static_cast<int>(outcome.failedFile), static_cast<int>(c.failedFile));
  if (c.systemCode != 0) {
    EXPECT_EQ(outcome.systemCode, c.systemCode);
  } else {
    EXPECT_NE(outcome.systemCode, 0u);
  }
  EXPECT_EQ(folder.read("in.txt"), "m\r\n");
  EXPECT_EQ(folder.read("rep.txt"), "1\r\n");
  EXPECT_EQ(folder.read("out.txt"), "old\r\n");
}

INSTANTIATE_TEST_SUITE_P(Files, JobOpenFailure, testing::ValuesIn(kOpenFailureCases),
                         testing::PrintToStringParamName());

// ---- Runs that reach the lines ----

struct RunCase {
  const char* name;
  Settings settings;
  std::string input;
  std::string replaceFile;               // rep.txt
  std::optional<std::string> oldOutput;  // out.txt before the run
  std::string expectedOutput;
  JobEnd end = JobEnd::Normal;
  const char* message = nullptr;
  Log progress = {"progress(0)", "progress(100)"};
};

void PrintTo(const RunCase& c, std::ostream* out) { *out << c.name; }

const std::string kLongFind(300, 'f');
const std::string kLongReplacement(1000, 'r');
const Log kNoFinalProgress = {"progress(0)"};

const std::vector<RunCase> kRunCases = {
    {"UnchangedWritesEveryLine", {}, "am\r\nb\r\n", "", std::nullopt, "aR\r\nb\r\n"},
    {"WithoutUnchangedOnlyMatches", with([](Settings& s) { s.unchanged = false; }), "am\r\nb\r\nm\r\n", "",
     std::nullopt, "aR\r\nR\r\n"},
    {"EmptyLinesNeverReachTheOutput", {}, "a\r\n\r\n\nb\r\n", "", std::nullopt, "a\r\nb\r\n"},
    {"BlankFindTextIsNotEmpty", with([](Settings& s) { s.find = " "; }), "a b c\r\n", "", std::nullopt, "aRb c\r\n"},
    {"EveryLineEndBecomesCrLf", {}, "am\nb\rc\n", "", std::nullopt, "aR\r\nbc\r\n"},
    {"LastLineWithoutTerminator", {}, "a\r\nm", "", std::nullopt, "a\r\nR\r\n"},
    {"BeginEndClear", brackets("[", "]", false), "a[b]c\r\n", "", std::nullopt, "a[R]c\r\n"},
    {"BeginEndInclude", brackets("[", "]", true), "a[b]c\r\n", "", std::nullopt, "aRc\r\n"},
    {"EndOnlyInclude", brackets("", "]", true), "a[b]c\r\n", "", std::nullopt, "Rc\r\n"},
    {"BeginOnlyClear", brackets("[", "", false), "a[b]c\r\n", "", std::nullopt, "a[R\r\n"},
    {"LongTextsTakenWhole", with([](Settings& s) { s.find = kLongFind, s.replace = kLongReplacement; }),
     "a" + kLongFind + "b\r\n", "", std::nullopt, "a" + kLongReplacement + "b\r\n"},
    // A replacement file: one line per matching input line, none for the others.
    {"ReplacementOnlyForMatches", fromFile(false), "a\r\nm\r\n\r\nm\r\n", "1\r\n2\r\n", std::nullopt,
     "a\r\n1\r\n2\r\n"},
    {"RingRepeatsTheReplacements", fromFile(true), repeat("m\r\n", 5), "1\r\n2\r\n", std::nullopt,
     "1\r\n2\r\n1\r\n2\r\n1\r\n"},
    {"EndOfReplaceFile", fromFile(false), "m\r\nm\r\nx\r\n", "1\r\n2\r\n", std::nullopt, "1\r\n2\r\n",
     JobEnd::ReplaceUsedUp, kMessageEndOfReplaceFile, kNoFinalProgress},
    {"ReplaceFileUsedUpByTheLastLine", fromFile(false), "m\r\nm\r\n\r\n", "1\r\n2", std::nullopt, "1\r\n2\r\n"},
    {"EmptyReplacementLineLeavesAnEmptyLine", fromFile(false), "m\r\nxmx\r\n", "\r\nR\r\n", std::nullopt,
     "\r\nxRx\r\n"},
    {"LongReplacementLine", fromFile(false), "m\r\n", kLongReplacement + "\r\n", std::nullopt,
     kLongReplacement + "\r\n"},
    // The output file.
    {"ReWriteEmptiesTheOldOutput", {}, "m\r\n", "", "old\r\n", "R\r\n"},
    {"AppEndFollowsTheOldOutput", with([](Settings& s) { s.rewrite = false; }), "m\r\n", "", "old\r\n", "old\r\nR\r\n"},
    {"AppEndCreatesAMissingOutput", with([](Settings& s) { s.rewrite = false; }), "m\r\n", "", std::nullopt, "R\r\n"},
    // Quiet ends: no message, no final position, the output opened all the same.
    {"EmptyInputLeavesAnEmptyOutput", {}, "", "", "old\r\n", "", JobEnd::Quiet, nullptr, kNoFinalProgress},
    {"EmptyInputUnderAppEnd", with([](Settings& s) { s.rewrite = false; }), "", "", "old\r\n", "old\r\n", JobEnd::Quiet,
     nullptr, kNoFinalProgress},
    {"EmptyReplaceFile", fromFile(false), "m\r\n", "", std::nullopt, "", JobEnd::Quiet, nullptr, kNoFinalProgress},
    // A size above 0 but no line in it.
    {"InputAtItsEndFromTheStart",
     {},
     "\x1a"
     "m\r\n",
     "",
     std::nullopt,
     ""},
};

class JobRun : public JobRunner, public testing::TestWithParam<std::tuple<RunCase, std::size_t>> {};

TEST_P(JobRun, WritesTheSelectedLines) {
  const RunCase& c = std::get<0>(GetParam());
  folder.write("in.txt", c.input);
  folder.write("rep.txt", c.replaceFile);
  if (c.oldOutput) folder.write("out.txt", *c.oldOutput);
  JobOptions options;
  options.blockSize = std::get<1>(GetParam());
  const JobOutcome outcome = run(c.settings, options);
  EXPECT_EQ(outcome.end, c.end) << endName(outcome.end);
  EXPECT_EQ(text(outcome.message), text(c.message));
  EXPECT_EQ(lines(recorder.calls("showError(")), c.message ? "showError(" + text(c.message) + ")\n" : "");
  EXPECT_EQ(lines(recorder.calls("progress(")), lines(c.progress));
  ASSERT_TRUE(folder.exists("out.txt"));
  EXPECT_EQ(folder.read("out.txt"), c.expectedOutput);
  expectCleanUpLast();
}

// The dialog's block, and a tiny one so that lines and CR LF pairs straddle the refills.
INSTANTIATE_TEST_SUITE_P(Lines, JobRun, testing::Combine(testing::ValuesIn(kRunCases), testing::Values(128, 3)),
                         [](const testing::TestParamInfo<std::tuple<RunCase, std::size_t>>& row) {
                           return testing::PrintToString(std::get<0>(row.param)) + "_Block" +
                                  std::to_string(std::get<1>(row.param));
                         });

// ---- Progress ----

struct ProgressCase {
  const char* name;
  std::string input;  // no line matches
  Log progress;
};

void PrintTo(const ProgressCase& c, std::ostream* out) { *out << c.name; }

const std::vector<ProgressCase> kProgressCases = {
    {"Lines255", repeat("a\r\n", 255), {"progress(0)", "progress(100)"}},
    {"Lines256", repeat("a\r\n", 256), {"progress(0)", "progress(100)", "progress(100)"}},
    // 2,560 bytes of a 102,400-byte file: 2.5, and the half goes to the even neighbour.
    {"HalfGoesDownToEven",
     repeat("12345678\r\n", 256) + std::string(99838, 'f') + "\r\n",
     {"progress(0)", "progress(2)", "progress(100)"}},
    // 3,840 bytes of 51,200: 7.5.
    {"HalfGoesUpToEven",
     repeat("1234567890123\r\n", 256) + std::string(47358, 'f') + "\r\n",
     {"progress(0)", "progress(8)", "progress(100)"}},
    // Empty lines count as lines and as 2 bytes each.
    {"EmptyLinesCount",
     repeat("\r\n", 256) + std::string(510, 'f') + "\r\n",
     {"progress(0)", "progress(50)", "progress(100)"}},
    // Each LF-only line counts one byte more than it has, so the count runs past the size.
    {"LfOnlyLinesStayAt100", repeat("a\n", 512), {"progress(0)", "progress(75)", "progress(100)", "progress(100)"}},
};

class JobProgress : public JobRunner, public testing::TestWithParam<ProgressCase> {};

TEST_P(JobProgress, ReportsEvery256LinesAnd100AtTheEnd) {
  const ProgressCase& c = GetParam();
  folder.write("in.txt", c.input);
  Settings s;
  s.find = "#";
  s.unchanged = false;
  const JobOutcome outcome = run(s);
  EXPECT_EQ(outcome.end, JobEnd::Normal) << endName(outcome.end);
  EXPECT_EQ(lines(recorder.calls("progress(")), lines(c.progress));
}

INSTANTIATE_TEST_SUITE_P(Positions, JobProgress, testing::ValuesIn(kProgressCases), testing::PrintToStringParamName());

// ---- Whole runs, call by call ----

TEST_F(ReplaceJob, NormalRunReadsEachSettingOnceAtItsMoment) {
  folder.write("in.txt", "a[b]c\r\n");
  folder.write("rep.txt", "1\r\n");
  Settings s = brackets("[", "]", false);
  s.useString = false;
  s.replace = "rep.txt";
  const JobOutcome outcome = run(s);
  EXPECT_EQ(lines(recorder.log), lines(join({kStart,
                                             {"isChecked(ModeText)", "readText(BeginText)", "readText(EndText)",
                                              "readText(InputFile)", "readText(ReplaceValue)", "readText(OutputFile)"},
                                             kOutputOpened,
                                             kLineSettings,
                                             {"progress(100)"},
                                             kCleanUp})));
  EXPECT_EQ(outcome.end, JobEnd::Normal) << endName(outcome.end);
  EXPECT_EQ(outcome.message, nullptr);
  EXPECT_EQ(folder.read("out.txt"), "a[1]c\r\n");
}

TEST_F(ReplaceJob, StatsCountLinesMatchesAndReplacements) {
  folder.write("in.txt", "m\r\n\r\nx\r\nm\r\nm\r\n");
  folder.write("rep.txt", "1\r\n2\r\n");
  const JobOutcome outcome = run(fromFile(true));
  EXPECT_EQ(folder.read("out.txt"), "1\r\nx\r\n2\r\n1\r\n");
  EXPECT_EQ(outcome.stats.linesRead, 5u);
  EXPECT_EQ(outcome.stats.linesMatched, 3u);
  EXPECT_EQ(outcome.stats.linesWritten, 4u);
  EXPECT_EQ(outcome.stats.replacementsTaken, 3u);
  EXPECT_EQ(outcome.stats.ringRewinds, 1u);
}

TEST_F(ReplaceJob, DryRunCreatesNoOutputButCountsItsLines) {
  folder.write("in.txt", "m\r\nx\r\n");
  JobOptions options;
  options.discardOutput = true;
  const JobOutcome outcome = run({}, options);
  EXPECT_EQ(lines(recorder.log),
            lines(join({kStart, kTextSettings, kOutputOpened, kLineSettings, {"progress(100)"}, kCleanUp})));
  EXPECT_EQ(outcome.end, JobEnd::Normal) << endName(outcome.end);
  EXPECT_EQ(outcome.stats.linesWritten, 2u);
  EXPECT_FALSE(folder.exists("out.txt"));
}

TEST_F(ReplaceJob, StandardOutputLeavesTheNamedOutputAlone) {
  folder.write("in.txt", "");
  JobOptions options;
  options.outputToStandardOutput = true;
  const JobOutcome outcome = run({}, options);
  EXPECT_EQ(outcome.end, JobEnd::Quiet) << endName(outcome.end);
  EXPECT_FALSE(folder.exists("out.txt"));
}

TEST_F(ReplaceJob, LineEndForTheWriterComesFromTheOptions) {
  folder.write("in.txt", "am\r\nb\n");
  JobOptions options;
  options.lineEnd = "\n";
  run({}, options);
  EXPECT_EQ(folder.read("out.txt"), "aR\nb\n");
}

TEST_F(ReplaceJob, NullDeviceTakesTheOutput) {
  folder.write("in.txt", "m\r\nx\r\n");
  Settings s;
  s.output = kNullDevice;
  const JobOutcome outcome = run(s);
  EXPECT_EQ(outcome.end, JobEnd::Normal) << endName(outcome.end);
  EXPECT_EQ(outcome.stats.linesWritten, 2u);
}

// A code left over from earlier work on the thread must not fail the first open.
TEST_F(ReplaceJob, StaleResultCodeIsClearedAtTheStart) {
  folder.write("in.txt", "m\r\n");
  storeIoResult(kErrorAccessDenied);
  const JobOutcome outcome = run({});
  EXPECT_EQ(outcome.end, JobEnd::Normal) << endName(outcome.end);
  EXPECT_EQ(folder.read("out.txt"), "R\r\n");
}

// ---- Stopping and unexpected failures ----

TEST_F(ReplaceJob, StopEndsAfterTheCurrentLineWithoutTheFinalPosition) {
  folder.write("in.txt", "m1\r\nm2\r\nm3\r\n");
  recorder.stopRequested = [](int queriesBefore) { return queriesBefore == 2; };
  const JobOutcome outcome = run({});
  EXPECT_EQ(lines(recorder.log), lines(join({kStart, kTextSettings, kOutputOpened, kLineSettings, kCleanUp})));
  EXPECT_EQ(outcome.end, JobEnd::Stopped) << endName(outcome.end);
  EXPECT_EQ(outcome.message, nullptr);
  EXPECT_EQ(recorder.stopQueries, 3);
  EXPECT_EQ(folder.read("out.txt"), "R1\r\nR2\r\n");
}

struct UnexpectedCase {
  const char* name;
  std::string throwAt;
  FileCall fault;  // a file call that fails first, or None
  Log log;
};

void PrintTo(const UnexpectedCase& c, std::ostream* out) { *out << c.name; }

const std::vector<UnexpectedCase> kUnexpectedCases = {
    {"ReadingTheSource", "isChecked(SourceString)", FileCall::None,
     join({{"waitCursor", "isChecked(SourceString)"}, kCleanUp})},
    {"ReadingAName", "readText(InputFile)", FileCall::None,
     join({kStart, {"isChecked(ModeText)", "readText(FindText)", "readText(InputFile)"}, kCleanUp})},
    {"ShowingTheProgressBar", "progress(0)", FileCall::None, join({kStart, kTextSettings, kProgressShown, kCleanUp})},
    {"WithAllFilesOpen", "isChecked(Include)", FileCall::None,
     join({kStart, kTextSettings, kOutputOpened, kLineSettings, kCleanUp})},
    // The input's first read fails.
    {"ShowingAnError", "showError(Bad file)", FileCall::Read,
     join({kStart, kTextSettings, kOutputOpened, kLineSettings, kBadFile, kCleanUp})},
    // The output's only block is lost at the close.
    {"ShowingAnErrorInTheCleanUp", "showError(Bad file)", FileCall::Write,
     join({kStart, kTextSettings, kOutputOpened, kLineSettings, {"progress(100)"}, kBadFile, kCleanUp})},
    // A failing clean-up step does not keep the later ones from running.
    {"HidingTheProgressBar", "visible(Progress,0)", FileCall::None,
     join({kStart, kTextSettings, kOutputOpened, kLineSettings, {"progress(100)"}, kCleanUp})},
};

class JobUnexpected : public JobRunner, public testing::TestWithParam<UnexpectedCase> {};

TEST_P(JobUnexpected, EndsWithoutAMessageAndStillCleansUp) {
  const UnexpectedCase& c = GetParam();
  folder.write("in.txt", "m\r\n");
  recorder.throwAt = c.throwAt;
  if (c.fault != FileCall::None) injectFileFault(c.fault, kErrorDiskFull);
  const JobOutcome outcome = run({});
  EXPECT_EQ(lines(recorder.log), lines(c.log));
  EXPECT_EQ(outcome.end, JobEnd::Unexpected) << endName(outcome.end);
}

INSTANTIATE_TEST_SUITE_P(Failures, JobUnexpected, testing::ValuesIn(kUnexpectedCases),
                         testing::PrintToStringParamName());

// Memory that runs out while a long line is collected: the outcome names the file and how long
// the line had grown; the run still cleans up.
TEST_F(ReplaceJob, OutOfMemoryNamesTheLineBeingCollected) {
  struct MemoryRunsOut : FileSystemWrapper {
    using FileSystemWrapper::FileSystemWrapper;
    std::uint32_t read(SystemFile file, void* buffer, std::uint32_t size, std::uint32_t& bytesRead) override {
      if (++reads == 5) throw std::bad_alloc();
      return target.read(file, buffer, size, bytesRead);
    }
    // Read block by block, as a pipe is, so that the line is collected across reads.
    std::uint32_t kind(SystemFile, FileKind& kind) override {
      kind = FileKind::Pipe;
      return 0;
    }
    int reads = 0;
  } files(systemFiles());
  folder.write("in.txt", std::string(100, 'm') + "\r\n");
  JobOptions options;
  options.blockSize = 8;
  options.files = &files;
  recorder.checks = {{JobControl::ModeText, true}, {JobControl::SourceString, true}};
  recorder.texts = {{JobControl::FindText, "m"},
                    {JobControl::InputFile, folder.path("in.txt")},
                    {JobControl::ReplaceValue, "R"},
                    {JobControl::OutputFile, folder.path("out.txt")}};
  const JobOutcome outcome = runReplaceJob(recorder.host(), options);
  EXPECT_EQ(outcome.end, JobEnd::Unexpected) << endName(outcome.end);
  EXPECT_TRUE(outcome.outOfMemory);
  EXPECT_EQ(static_cast<int>(outcome.failedFile), static_cast<int>(JobFile::Input));
  // Four blocks of 8 bytes were collected when the fifth read failed.
  EXPECT_EQ(outcome.lineBytes, 32u);
  expectCleanUpLast();
}

TEST_F(ReplaceJob, MissingWaitCursorChangesNothing) {
  folder.write("in.txt", "m\r\n");
  recorder.throwAt = "waitCursor";
  const JobOutcome outcome = run({});
  EXPECT_EQ(lines(recorder.log), "waitCursor\n");
  EXPECT_EQ(outcome.end, JobEnd::Unexpected) << endName(outcome.end);
  EXPECT_FALSE(folder.exists("out.txt"));
}

// ---- Lost output and failing reads during the run ----

struct RunFaultCase {
  const char* name;
  Settings settings;
  std::size_t blockSize;
  FileCall call;
  std::uint32_t afterCalls;
  JobFile failedFile;
  Log afterLineSettings;  // from the line settings to the clean-up
  std::string expectedOutput;
};

void PrintTo(const RunFaultCase& c, std::ostream* out) { *out << c.name; }

// Input m1, m2, m3; replacement file 1, 2 (each line CR LF ended).
const std::vector<RunFaultCase> kRunFaultCases = {
    // The first block (the first line) is read, the second read fails.
    {"InputReadFailsMidRun", {}, 4, FileCall::Read, 1, JobFile::Input, kBadFile, "R1\r\n"},
    // The input's first block, then the replacement file's first fetch.
    {"ReplaceFileReadFails", fromFile(false), 128, FileCall::Read, 1, JobFile::Replace, kBadFile, ""},
    // Two-byte blocks: the input's seven reads (a disk file is read ahead: its six blocks and
    // the end), the replacement's «1\r», then its «\n» fails while the replacement line is
    // taken; the line is not written.
    {"ReplaceLineReadFailsWhileTaken", fromFile(false), 2, FileCall::Read, 8, JobFile::Replace, kBadFile, ""},
    // Each line fills a 4-byte block; a disk file takes them a window at a time, here all at
    // the close. The first block's write fails.
    {"FirstBlockWriteFails", {}, 4, FileCall::Write, 0, JobFile::Output, join({{"progress(100)"}, kBadFile}), ""},
    // A later block's write fails; what was written before stays.
    {"LaterBlockWriteFails", {}, 4, FileCall::Write, 1, JobFile::Output, join({{"progress(100)"}, kBadFile}), "R1\r\n"},
    // All lines fit the block, whose write-out at the close fails.
    {"LastBlockLostAtClose", {}, 128, FileCall::Write, 0, JobFile::Output, join({{"progress(100)"}, kBadFile}), ""},
    {"CloseFails",
     {},
     128,
     FileCall::Close,
     0,
     JobFile::Output,
     join({{"progress(100)"}, kBadFile}),
     "R1\r\nR2\r\nR3\r\n"},
    // Output lost at the close after another message is still reported.
    {"CloseFailsAfterEndOfReplaceFile",
     fromFile(false),
     128,
     FileCall::Close,
     0,
     JobFile::Output,
     {"showError(End of Replace file)", "showError(Bad file)"},
     "11\r\n22\r\n"},
    // The ring's reopening of the replacement file fails: the input, replacement and output
    // opens pass.
    {"RingReopenFails", fromFile(true), 128, FileCall::Open, 3, JobFile::Replace, kBadFile, "11\r\n22\r\n"},
};

class JobRunFault : public JobRunner, public testing::TestWithParam<RunFaultCase> {};

TEST_P(JobRunFault, EndsWithBadFileAndKeepsWhatWasWritten) {
  const RunFaultCase& c = GetParam();
  folder.write("in.txt", "m1\r\nm2\r\nm3\r\n");
  folder.write("rep.txt", "1\r\n2\r\n");
  JobOptions options;
  options.blockSize = c.blockSize;
  injectFileFault(c.call, 9999, c.afterCalls);
  const JobOutcome outcome = run(c.settings, options);
  EXPECT_EQ(lines(recorder.log),
            lines(join({kStart, kTextSettings, kOutputOpened, kLineSettings, c.afterLineSettings, kCleanUp})));
  EXPECT_EQ(outcome.end, JobEnd::BadFile) << endName(outcome.end);
  EXPECT_EQ(static_cast<int>(outcome.failedFile), static_cast<int>(c.failedFile));
  EXPECT_EQ(outcome.systemCode, 9999u);
  EXPECT_EQ(folder.read("out.txt"), c.expectedOutput);
}

INSTANTIATE_TEST_SUITE_P(Faults, JobRunFault, testing::ValuesIn(kRunFaultCases), testing::PrintToStringParamName());

// Once a window of output has gathered, it is written out in the middle of the run; a write that
// fails then ends the run at that line, and the blocks written before it stay.
TEST_F(ReplaceJob, WriteFailsMidRunWhenAWindowIsWrittenOut) {
  // 600 lines, each rewritten to one 128-byte block; the 512th fills the window.
  const std::string text(125, 'x');
  std::string input;
  for (int line = 0; line < 600; ++line) input += "m" + text + "\r\n";
  folder.write("in.txt", input);
  injectFileFault(FileCall::Write, 9999, 3);
  const JobOutcome outcome = run({});
  // The 256th line's progress: 32768 bytes of 768 a hundredth, 42.67 rounded.
  EXPECT_EQ(lines(recorder.log),
            lines(join({kStart, kTextSettings, kOutputOpened, kLineSettings, {"progress(43)"}, kBadFile, kCleanUp})));
  EXPECT_EQ(outcome.end, JobEnd::BadFile) << endName(outcome.end);
  EXPECT_EQ(static_cast<int>(outcome.failedFile), static_cast<int>(JobFile::Output));
  EXPECT_EQ(outcome.systemCode, 9999u);
  EXPECT_EQ(outcome.stats.linesRead, 512u);
  const std::string written = "R" + text + "\r\n";
  EXPECT_EQ(folder.read("out.txt"), written + written + written);
}

// ---- The keep layout through the job ----

struct KeepJobCase {
  const char* name;
  Settings settings;
  std::string input;
  bool all;
  std::size_t blockSize;
  JobEnd end;
  std::string expectedOutput;
};

void PrintTo(const KeepJobCase& c, std::ostream* out) { *out << c.name; }

const std::vector<KeepJobCase> kKeepJobCases = {
    {"BytesStayAsTheyCame", {}, "m\r\n\nx\rm\x1am\n", false, 3, JobEnd::Normal, "R\r\n\nx\rR\x1am\n"},
    {"EveryMatch", {}, "mm\nm", true, 1, JobEnd::Normal, "RR\nR"},
    {"ReplacementFileTakenOnlyAtAMatch", fromFile(false), "x\nm\n\nm\nx\n", false, 2, JobEnd::Normal,
     "x\n11\n\n22\nx\n"},
    {"ReplacementFileEachOccurrence", fromFile(true), "mmm\n", true, 4, JobEnd::Normal, "112211\n"},
    {"ReplacementFileUsedUp", fromFile(false), "m\nm\nm\n", false, 1, JobEnd::ReplaceUsedUp, "11\n22\n"},
    {"EmptyInputIsQuiet", {}, "", false, 8, JobEnd::Quiet, ""},
};

class KeepJob : public JobRunner, public testing::TestWithParam<KeepJobCase> {};

TEST_P(KeepJob, WritesOnlyTheSpansChanged) {
  const KeepJobCase& c = GetParam();
  folder.write("in.txt", c.input);
  folder.write("rep.txt", "11\r\n22\n");
  JobOptions options;
  options.layout = Layout::Keep;
  options.allSpans = c.all;
  options.blockSize = c.blockSize;
  const JobOutcome outcome = run(c.settings, options);
  EXPECT_EQ(outcome.end, c.end) << endName(outcome.end);
  EXPECT_EQ(folder.read("out.txt"), c.expectedOutput);
}

INSTANTIATE_TEST_SUITE_P(Rows, KeepJob, testing::ValuesIn(kKeepJobCases), testing::PrintToStringParamName());

// ---- The keep layout on marked and UTF-16 text ----

// ASCII widened to UTF-16 LE, as a stand-in for the command line's converter; bytes above 7F
// have no form, so that the refusal is reached.
bool widenAscii(std::string_view text, TextEncoding to, std::string& out, std::string& failure) {
  out.clear();
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      failure = "no form";
      return false;
    }
    out += to == TextEncoding::Utf16BE ? std::string{'\0', c} : std::string{c, '\0'};
  }
  return true;
}

std::string le(std::string_view text) {
  std::string out;
  std::string unused;
  widenAscii(text, TextEncoding::Utf16LE, out, unused);
  return out;
}

struct EncodedJobCase {
  const char* name;
  Settings settings;
  TextEncoding encoding;
  std::string input;
  JobEnd end;
  std::string expectedOutput;  // for Normal
  bool outputMade;             // refusals found before anything is written make no output
};

void PrintTo(const EncodedJobCase& c, std::ostream* out) { *out << c.name; }

const std::string kLeMark = "\xFF\xFE";
const std::string kUtf8Mark = "\xEF\xBB\xBF";

const std::vector<EncodedJobCase> kEncodedJobCases = {
    {"Utf8MarkIsNoPartOfTheFirstLine", brackets("", "]", true), TextEncoding::Auto, kUtf8Mark + "a]b\n", JobEnd::Normal,
     kUtf8Mark + "Rb\n", true},
    {"BytesTakeTheMarkAsText", brackets("", "]", true), TextEncoding::Bytes, kUtf8Mark + "a]b\n", JobEnd::Normal,
     "Rb\n", true},
    {"MarkAloneStays", {}, TextEncoding::Auto, kUtf8Mark, JobEnd::Normal, kUtf8Mark, true},
    {"ShortFileIsNoMark", {}, TextEncoding::Auto, "\xEFm", JobEnd::Normal, "\xEFR", true},
    {"Utf16ByItsMark",
     {},
     TextEncoding::Auto,
     kLeMark + le("xm\r\nm\rm\n"),
     JobEnd::Normal,
     kLeMark + le("xR\r\nR\rm\n"),
     true},
    {"Utf16SpanToTheLineEnd", brackets("[", "", true), TextEncoding::Utf16LE, le("a[b\r\n[\n"), JobEnd::Normal,
     le("aR\r\nR\n"), true},
    {"Utf16ReplacementFile", fromFile(false), TextEncoding::Auto, kLeMark + le("m\nm\n"), JobEnd::Normal,
     kLeMark + le("11\n22\n"), true},
    {"Utf16OddLengthRefused", {}, TextEncoding::Auto, kLeMark + le("m") + "x", JobEnd::MatchFailed, "", false},
    {"Utf16LoneSurrogateBesideMatch",
     {},
     TextEncoding::Auto,
     kLeMark + std::string("\x00\xD8", 2) + le("m"),
     JobEnd::MatchFailed,
     "",
     true},
    {"Utf16TextWithoutAForm",
     [] {
       Settings s;
       s.replace = "\xC3\xA9";
       return s;
     }(),
     TextEncoding::Auto, kLeMark + le("m"), JobEnd::MatchFailed, "", false},
};

class EncodedJob : public JobRunner, public testing::TestWithParam<std::tuple<EncodedJobCase, std::size_t>> {};

TEST_P(EncodedJob, KeepsTheMarkAndMatchesWholeUnits) {
  const auto& [c, blockSize] = GetParam();
  folder.write("in.txt", c.input);
  folder.write("rep.txt", "11\r\n22\n");
  JobOptions options;
  options.layout = Layout::Keep;
  options.blockSize = blockSize;
  options.encoding = c.encoding;
  options.encodeText = widenAscii;
  const JobOutcome outcome = run(c.settings, options);
  EXPECT_EQ(outcome.end, c.end) << endName(outcome.end) << " " << outcome.detail;
  if (c.end == JobEnd::Normal) {
    EXPECT_EQ(folder.read("out.txt"), c.expectedOutput);
  }
  EXPECT_EQ(folder.exists("out.txt"), c.outputMade);
}

INSTANTIATE_TEST_SUITE_P(Rows, EncodedJob,
                         testing::Combine(testing::ValuesIn(kEncodedJobCases), testing::Values(1, 2, 3, 5, 4096)),
                         [](const testing::TestParamInfo<std::tuple<EncodedJobCase, std::size_t>>& row) {
                           return std::string(std::get<0>(row.param).name) + "_" +
                                  std::to_string(std::get<1>(row.param));
                         });

// The dialog layout replaces every span too, each with its own replacement line.
TEST_F(ReplaceJob, DialogLayoutEveryMatchTakesItsOwnLine) {
  JobOptions options;
  options.allSpans = true;
  Settings s = fromFile(false);
  s.modeText = false;
  s.begin = "[";
  s.end = "]";
  s.include = false;
  folder.write("rep.txt", "1\r\n2\r\n3\r\n");
  folder.write("in.txt", "a[x]b[y]c\r\n\r\n[z]\n");
  const JobOutcome outcome = run(s, options);
  EXPECT_EQ(outcome.end, JobEnd::Normal) << endName(outcome.end);
  EXPECT_EQ(folder.read("out.txt"), "a[1]b[2]c\r\n[3]\r\n");
  EXPECT_EQ(outcome.stats.replacementsTaken, 3u);
  EXPECT_EQ(outcome.stats.linesMatched, 2u);
}

// Long stretches without a match go from file to file inside the system, the rest is written;
// the output is the reference's at every boundary, whether the system copies, refuses from the
// start (another file system, a pipe) or refuses part-way.
struct KernelCopyCase {
  const char* name;
  std::string input;
  std::size_t blockSize;
  bool copies;  // some stretch within a block is long enough to be copied inside the system
  const char* find = "m";
};

void PrintTo(const KernelCopyCase& c, std::ostream* out) { *out << c.name; }

std::string filler(std::size_t bytes) {
  std::string text;
  while (text.size() < bytes) text += "abcdefghijkl nopqrstuvwxyz " + std::to_string(text.size()) + "\n";
  return text;
}

// Matches placed so that one straddles each block edge, one ends right at it and one starts there.
std::string matchesAtBlockEdges(std::size_t block) {
  std::string text = filler(4 * block);
  text.replace(block - 1, 1, "m");
  text.replace(2 * block - 1, 2, "mm");
  text.replace(3 * block, 1, "m");
  return text;
}

const std::vector<KernelCopyCase> kKernelCopyCases = {
    {"MatchAtFirstAndLastByte", "m" + filler(300000) + "m", 100000, true},
    {"NoMatchAtAll", filler(300000), 65536, true},
    {"MatchesAtBlockEdges", matchesAtBlockEdges(70001), 70001, true},
    {"NoLineEndAtTheEnd", filler(200000) + "x m", 1 << 20, true},
    {"EmptyStretchesBetweenMatches", "m\nm\nmm\n" + filler(150000) + "m\nm\n", 1 << 20, true},
    {"StretchesShorterThanACopy", "m\n" + filler(kKernelCopyFrom - 10) + "m\n" + filler(1000), 8192, false},
    // A stretch is copied within one block read: blocks shorter than a copy write every byte.
    {"SmallBlocksLongStretch", filler(100000) + "m" + filler(100000), 977, false},
    // Output a byte behind its input: no block of the two lines up, so nothing is shared.
    {"OutputOffsetOutOfStep", "mm\n" + filler(300000), 1 << 20, false, "mm"},
    // The first bytes are read ahead to tell the encoding (every row runs with Auto) and given
    // out again, all but a byte order mark: the stretches after them still line up with the file.
    {"ByteOrderMarkReadAhead", "\xEF\xBB\xBF" + filler(300000) + "m", 100000, true},
};

#ifdef _WIN32
constexpr bool kSystemCopies = false;  // no copy between two open files: every byte is written
#else
constexpr bool kSystemCopies = true;
#endif

class KernelCopy : public JobRunner, public testing::TestWithParam<KernelCopyCase> {};

TEST_P(KernelCopy, OutputIsTheReferenceWhicheverWayTheBytesGo) {
  const KernelCopyCase& c = GetParam();
  folder.write("in.txt", c.input);
  int taken = 0;
  Rule rule;
  rule.find = c.find;
  const std::string expected = reference(rule, c.input, false, taken);
  Settings settings;
  settings.find = c.find;
  // ext4 and tmpfs share no blocks; the copy is still made there when asked, and is what is tested.
  testFiles().claimSharing = true;
  struct Way {
    const char* name;
    bool refused;
    std::uint32_t afterCalls;
  };
  for (const Way way : {Way{"copied", false, 0}, Way{"refused", true, 0}, Way{"refused later", true, 1}}) {
    SCOPED_TRACE(way.name);
    JobOptions options;
    options.layout = Layout::Keep;
    options.blockSize = c.blockSize;
    options.encoding = TextEncoding::Auto;
    if (way.refused) injectFileFault(FileCall::CopyRange, kErrorNotSupported, way.afterCalls);
    testFiles().bytesCopied = 0;
    const JobOutcome outcome = run(settings, options);
    EXPECT_EQ(outcome.end, JobEnd::Normal) << endName(outcome.end);
    EXPECT_TRUE(folder.read("out.txt") == expected);
    if (!way.refused || way.afterCalls > 0) {
      EXPECT_EQ(testFiles().bytesCopied > 0, c.copies && kSystemCopies);
    } else {
      EXPECT_EQ(testFiles().bytesCopied, 0u);
    }
  }
  testFiles().claimSharing = false;
}

INSTANTIATE_TEST_SUITE_P(Stretches, KernelCopy, testing::ValuesIn(kKernelCopyCases), testing::PrintToStringParamName());

// A copy the disk refuses (full) is a failure of the output, not a reason to write instead.
TEST_F(ReplaceJob, KernelCopyThatFailsIsBadOutput) {
  folder.write("in.txt", filler(200000) + "m\n");
  JobOptions options;
  options.layout = Layout::Keep;
  options.blockSize = 65536;
  testFiles().claimSharing = true;
  injectFileFault(FileCall::CopyRange, kErrorDiskFull);
  const JobOutcome outcome = run({}, options);
  testFiles().claimSharing = false;
  EXPECT_EQ(outcome.end, JobEnd::BadFile) << endName(outcome.end);
  EXPECT_EQ(static_cast<int>(outcome.failedFile), static_cast<int>(JobFile::Output));
  EXPECT_EQ(outcome.systemCode, kErrorDiskFull);
  expectCleanUpLast();
}

struct KeepFaultCase {
  const char* name;
  FileCall call;
  std::uint32_t afterCalls;
  JobFile failedFile;
};

void PrintTo(const KeepFaultCase& c, std::ostream* out) { *out << c.name; }

const std::vector<KeepFaultCase> kKeepFaultCases = {
    {"InputOpenFails", FileCall::Open, 0, JobFile::Input},     {"OutputOpenFails", FileCall::Open, 1, JobFile::Output},
    {"FirstReadFails", FileCall::Read, 0, JobFile::Input},     {"LaterReadFails", FileCall::Read, 2, JobFile::Input},
    {"FirstWriteFails", FileCall::Write, 0, JobFile::Output},  {"LaterWriteFails", FileCall::Write, 2, JobFile::Output},
    {"OutputCloseFails", FileCall::Close, 0, JobFile::Output},
};

class KeepFault : public JobRunner, public testing::TestWithParam<KeepFaultCase> {};

TEST_P(KeepFault, EndsWithBadFileForTheFileThatFailed) {
  const KeepFaultCase& c = GetParam();
  folder.write("in.txt", "m1\nm2\nm3\nm4\n");
  JobOptions options;
  options.layout = Layout::Keep;
  options.blockSize = 3;
  injectFileFault(c.call, 9999, c.afterCalls);
  const JobOutcome outcome = run({}, options);
  EXPECT_EQ(outcome.end, JobEnd::BadFile) << endName(outcome.end);
  EXPECT_EQ(static_cast<int>(outcome.failedFile), static_cast<int>(c.failedFile));
  EXPECT_EQ(outcome.systemCode, 9999u);
  expectCleanUpLast();
}

INSTANTIATE_TEST_SUITE_P(Faults, KeepFault, testing::ValuesIn(kKeepFaultCases), testing::PrintToStringParamName());

#ifndef _WIN32
// The full device takes the open and refuses every write: output lost must not look like success.
TEST_F(ReplaceJob, FullDeviceOutputIsBadFile) {
  folder.write("in.txt", "m\r\nm\r\n");
  Settings s;
  s.output = "/dev/full";
  const JobOutcome outcome = run(s);
  EXPECT_EQ(lines(recorder.log),
            lines(join({kStart, kTextSettings, kOutputOpened, kLineSettings, kBadFile, kCleanUp})));
  EXPECT_EQ(outcome.end, JobEnd::BadFile) << endName(outcome.end);
  EXPECT_EQ(static_cast<int>(outcome.failedFile), static_cast<int>(JobFile::Output));
  EXPECT_EQ(outcome.systemCode, kErrorDiskFull);
}

TEST_F(ReplaceJob, FullDeviceOutputIsBadFileInTheKeepLayout) {
  folder.write("in.txt", "m\r\nm\r\n");
  Settings s;
  s.output = "/dev/full";
  JobOptions options;
  options.layout = Layout::Keep;
  const JobOutcome outcome = run(s, options);
  EXPECT_EQ(outcome.end, JobEnd::BadFile) << endName(outcome.end);
  EXPECT_EQ(static_cast<int>(outcome.failedFile), static_cast<int>(JobFile::Output));
  EXPECT_EQ(outcome.systemCode, kErrorDiskFull);
}
#endif

// ---- Matches across lines ----

// A literal span of a regular file open longer than the limit is no longer held: its end is
// searched for alone, and should the file end first, its bytes are read again from the file.
struct LetGoCase {
  const char* name;
  std::string input;
  std::string output;
  FileCall fault = FileCall::None;
};

void PrintTo(const LetGoCase& c, std::ostream* out) { *out << c.name; }

const std::string kLongBody(100, 'x');

const std::vector<LetGoCase> kLetGoCases = {
    {"ClosedAfterTheLimit", "A<<" + kLongBody + "\r\n>>B<<c>>", "ARBR"},
    {"UnclosedReadAgain", "A<<y>><<" + kLongBody + "\r\nz\r", "AR<<" + kLongBody + "\r\nz\r"},
    {"ReadAgainFails", "A<<" + kLongBody, "", FileCall::ReadAt},
};

EditPatternSettings spanAcrossLines(std::string begin, std::string end) {
  EditPatternSettings pattern;
  pattern.mode = MatchMode::BeginEnd;
  pattern.beginText = std::move(begin);
  pattern.endText = std::move(end);
  pattern.multiline = true;
  return pattern;
}

class LetGoSpan : public JobRunner, public testing::TestWithParam<LetGoCase> {};

TEST_P(LetGoSpan, WritesTheSpanOrItsBytesAsTheyWere) {
  const LetGoCase& c = GetParam();
  EditMatcher matcher;
  EditSetupError error;
  ASSERT_TRUE(makeEditMatcher(spanAcrossLines("<<", ">>"), matcher, error)) << error.message;
  folder.write("in.txt", c.input);
  JobOptions options;
  options.layout = Layout::Keep;
  options.edit = &matcher;
  options.allSpans = true;
  options.maxSpan = 16;
  for (const std::size_t block : {1, 3, 64}) {
    options.blockSize = block;
    if (c.fault != FileCall::None) injectFileFault(c.fault, 9999);
    const JobOutcome outcome = run(brackets("<<", ">>", true), options);
    if (c.fault == FileCall::None) {
      EXPECT_EQ(outcome.end, JobEnd::Normal) << endName(outcome.end) << ", block " << block;
      EXPECT_EQ(folder.read("out.txt"), c.output) << "block " << block;
      EXPECT_EQ(outcome.stats.spansGivenUp, 0u);
    } else {
      EXPECT_EQ(outcome.end, JobEnd::BadFile) << endName(outcome.end) << ", block " << block;
      EXPECT_EQ(static_cast<int>(outcome.failedFile), static_cast<int>(JobFile::Input));
      EXPECT_EQ(outcome.systemCode, 9999u);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, LetGoSpan, testing::ValuesIn(kLetGoCases), testing::PrintToStringParamName());

// ---- Each span offered first ----

// Answers from a string ('y' replace, anything else leave), and every offer logged as
// "line@offset:start-stop>replacement|end".
struct ScriptedObserver : SpanObserver {
  std::string answers;
  std::size_t asked = 0;
  std::vector<std::string> offers;
  bool offer(const SpanOffer& span) override {
    std::string end;
    for (char c : span.lineEnd) end += c == '\r' ? "CR" : "LF";
    offers.push_back(std::to_string(span.lineNumber) + "@" + std::to_string(span.lineOffset) + ":" +
                     std::to_string(span.start) + "-" + std::to_string(span.stop) + ">" +
                     std::string(span.replacement) + "|" + end + " " + std::string(span.line));
    return asked < answers.size() && answers[asked++] == 'y';
  }
};

EditPatternSettings findM() {
  EditPatternSettings pattern;
  pattern.findText = "m";
  return pattern;
}

EditPatternSettings expressionAcrossLines(std::string expression) {
  EditPatternSettings pattern;
  pattern.kind = FindKind::Regex;
  pattern.findText = std::move(expression);
  pattern.multiline = true;
  return pattern;
}

struct OfferCase {
  const char* name;
  Settings settings;
  std::string input;
  bool all;
  std::size_t blockSize;
  std::string answers;
  std::string expectedOutput;
  std::vector<std::string> expectedOffers;
  EditPatternSettings pattern = findM();
};

void PrintTo(const OfferCase& c, std::ostream* out) { *out << c.name; }

const std::vector<OfferCase> kOfferCases = {
    {"FirstSpanOfEachLine",
     {},
     "xm\r\nmm\nm",
     false,
     1,
     "yyy",
     "xR\r\nRm\nR",
     {"1@0:1-2>R|CRLF xm", "2@4:0-1>R|LF mm", "3@7:0-1>R| m"}},
    {"LeftSpanKeepsItsLine", {}, "m\nam\n", false, 3, "ny", "m\naR\n", {"1@0:0-1>R|LF m", "2@2:1-2>R|LF am"}},
    {"EverySpanEachAsked", {}, "mam\n", true, 2, "ny", "maR\n", {"1@0:0-1>R|LF mam", "1@0:2-3>R|LF mam"}},
    {"LeftFileLineGoesToTheNextSpan",
     fromFile(false),
     "m\nm\nm\n",
     false,
     1,
     "nyy",
     "m\n11\n22\n",
     {"1@0:0-1>11|LF m", "2@2:0-1>11|LF m", "3@4:0-1>22|LF m"}},
    {"LinesWithoutASpanAreNotOffered", {}, "x\n\nym\n", false, 8, "y", "x\n\nyR\n", {"3@3:1-2>R|LF ym"}},
    // A match across lines is shown with its lines, from the first one's start to the line end
    // after it.
    {"SpanAcrossLinesShownWithItsLines",
     brackets("<", ">", true),
     "a<b\r\nc>d\nx<y>\n",
     true,
     1,
     "ny",
     "a<b\r\nc>d\nxR\n",
     {"1@0:1-7>R|LF a<b\r\nc>d", "3@9:1-4>R|LF x<y>"},
     spanAcrossLines("<", ">")},
    {"ExpressionEndingWithItsLineEndHoldsIt",
     {},
     "ab\nb\nc",
     true,
     2,
     "yn",
     "aRb\nc",
     {"1@0:1-3>R| ab\n", "2@3:0-2>R| b\n"},
     expressionAcrossLines("b\\n")},
    {"LeftFileLineGoesToTheNextMatchAcrossLines",
     fromFile(false),
     "<\n>\n<>\n<\n>",
     true,
     1,
     "nyy",
     "<\n>\n11\n22",
     {"1@0:0-3>11|LF <\n>", "3@4:0-2>11|LF <>", "4@7:0-3>22| <\n>"},
     spanAcrossLines("<", ">")},
    {"FirstMatchLeftEndsTheSearch",
     brackets("<", ">", true),
     "<\n>\n<>\n",
     false,
     1,
     "n",
     "<\n>\n<>\n",
     {"1@0:0-3>R|LF <\n>"},
     spanAcrossLines("<", ">")},
};

class JobOffers : public JobRunner, public testing::TestWithParam<OfferCase> {};

TEST_P(JobOffers, EachSpanIsOfferedAndMayBeLeft) {
  const OfferCase& c = GetParam();
  folder.write("in.txt", c.input);
  folder.write("rep.txt", "11\r\n22\n");
  EditMatcher matcher;
  EditSetupError error;
  ASSERT_TRUE(makeEditMatcher(c.pattern, matcher, error)) << error.message;
  // The offers and the output do not depend on how the input is read.
  for (const std::size_t block : {c.blockSize, std::size_t{1}, std::size_t{3}, std::size_t{64}}) {
    ScriptedObserver observer;
    observer.answers = c.answers;
    JobOptions options;
    options.layout = Layout::Keep;
    options.allSpans = c.all;
    options.blockSize = block;
    options.edit = &matcher;
    options.observer = &observer;
    const JobOutcome outcome = run(c.settings, options);
    EXPECT_EQ(outcome.end, JobEnd::Normal) << endName(outcome.end) << ", block " << block;
    EXPECT_EQ(folder.read("out.txt"), c.expectedOutput) << "block " << block;
    EXPECT_EQ(observer.offers, c.expectedOffers) << "block " << block;
    const auto replaced = static_cast<std::uint64_t>(std::count(c.answers.begin(), c.answers.end(), 'y'));
    EXPECT_EQ(outcome.stats.replacementsTaken, replaced) << "block " << block;
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, JobOffers, testing::ValuesIn(kOfferCases), testing::PrintToStringParamName());

// ---- An expression's matches straight from the block ----

// Takes every span, which keeps the run on the line by line search.
struct TakesEverySpan : SpanObserver {
  bool offer(const SpanOffer&) override { return true; }
};

// Random expressions, templates and inputs of many lines (LF and CR LF ends, lone CRs, now and
// then a long line or no last line end), read in blocks of a few bytes and more: where nothing
// needs the lines cut apart, the matches going out straight from each block give the output,
// counts and end that the line by line search gives; with a small match limit too, which the
// block's search may run into before a line's does.
TEST_F(ReplaceJob, ExpressionMatchesFromTheBlockAreTheLinesMatches) {
  const std::vector<std::string> pieces = {"a",   "b",     "ab",   "\\s",  "\\r",   "\\n",     ".",      "a?",
                                           "b*",  "c+",    "[ab]", "[^a]", "(a|b)", "(ab)?",   "\\d",    "|",
                                           "\\b", "(?s).", "\\R",  "x",    "\\h",   "(a\\s?)", "(?<n>b)"};
  const std::vector<std::string> runs = {"a", "b", "ab", "x", "1", " ", "\r", "\n", "\r\n", "c"};
  std::minstd_rand random(31);
  int direct = 0;
  for (int round = 0; round < 300; ++round) {
    EditPatternSettings pattern;
    pattern.kind = FindKind::Regex;
    const int count = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < count; ++i) pattern.findText += pieces[random() % pieces.size()];
    pattern.ignoreCase = random() % 4 == 0;
    pattern.word = random() % 4 == 0;
    if (random() % 6 == 0) pattern.regexLimits.matchLimit = 1 + static_cast<std::uint32_t>(random() % 3);
    EditMatcher matcher;
    EditSetupError error;
    if (!makeEditMatcher(pattern, matcher, error) || !regexSearchesBlocks(matcher.regex[0])) continue;
    ++direct;
    std::string input;
    const int length = static_cast<int>(random() % 120);
    for (int i = 0; i < length; ++i) input += runs[random() % runs.size()];
    if (random() % 5 == 0) input.insert(input.size() / 2, std::string(300, 'a') + "b");
    folder.write("in.txt", input);
    const std::vector<std::string> templates = {"X", "<$0>", "", matcher.markers[0].groupCount > 0 ? "[$1]" : "$$"};
    Settings settings;
    settings.find = pattern.findText;
    settings.replace = templates[random() % templates.size()];
    JobOptions options;
    options.layout = Layout::Keep;
    options.edit = &matcher;
    options.allSpans = random() % 2 == 0;
    options.deleteSpans = true;
    const std::size_t blocks[] = {1, 3, 7, 64, 4096};
    options.blockSize = blocks[random() % 5];
    const std::string shown = pattern.findText + " -> " + settings.replace + (options.allSpans ? " (all)" : "") +
                              ", block " + std::to_string(options.blockSize) + ", limit " +
                              std::to_string(pattern.regexLimits.matchLimit) + ", input \"" + input + "\"";
    TakesEverySpan everySpan;
    options.observer = &everySpan;
    const JobOutcome lineByLine = run(settings, options);
    const std::string lineByLineOutput = folder.read("out.txt");
    options.observer = nullptr;
    const JobOutcome straight = run(settings, options);
    ASSERT_EQ(endName(straight.end), std::string(endName(lineByLine.end))) << shown;
    EXPECT_EQ(folder.read("out.txt"), lineByLineOutput) << shown;
    if (lineByLine.end == JobEnd::MatchFailed) {
      EXPECT_EQ(straight.lineNumber, lineByLine.lineNumber) << shown;
      EXPECT_EQ(straight.detail, lineByLine.detail) << shown;
    }
    EXPECT_EQ(straight.stats.linesRead, lineByLine.stats.linesRead) << shown;
    EXPECT_EQ(straight.stats.linesMatched, lineByLine.stats.linesMatched) << shown;
    EXPECT_EQ(straight.stats.linesWritten, lineByLine.stats.linesWritten) << shown;
    EXPECT_EQ(straight.stats.replacementsTaken, lineByLine.stats.replacementsTaken) << shown;
  }
  EXPECT_GT(direct, 100);
}

// A line whose first match is found and whose search then fails further on is taken back whole,
// as the line by line search leaves it out: what was decided before it stays.
TEST_F(ReplaceJob, ExpressionFailingAfterAMatchTakesItsLineBack) {
  EditPatternSettings pattern;
  pattern.kind = FindKind::Regex;
  pattern.findText = "(ab)?(a\\s?)(a|b)";
  pattern.regexLimits.matchLimit = 2;
  EditMatcher matcher;
  EditSetupError error;
  ASSERT_TRUE(makeEditMatcher(pattern, matcher, error)) << error.message;
  folder.write("in.txt", "ok\n  aaabbx abb\nz\n");
  Settings settings;
  settings.find = pattern.findText;
  settings.replace = "X";
  JobOptions options;
  options.layout = Layout::Keep;
  options.edit = &matcher;
  options.allSpans = true;
  TakesEverySpan everySpan;
  for (SpanObserver* observer : {static_cast<SpanObserver*>(&everySpan), static_cast<SpanObserver*>(nullptr)}) {
    options.observer = observer;
    const JobOutcome outcome = run(settings, options);
    EXPECT_EQ(endName(outcome.end), std::string("MatchFailed")) << (observer ? "line by line" : "from the block");
    EXPECT_EQ(outcome.lineNumber, 2u);
    EXPECT_EQ(folder.read("out.txt"), "ok\n") << (observer ? "line by line" : "from the block");
  }
}

}  // namespace
}  // namespace tarnwick
