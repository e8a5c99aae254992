// One replacement run from the host's settings to the output file, clean-up included.
#include "replace_job.h"

#include <cmath>
#include <string_view>

#include "edit_matcher.h"
#include "line_rewriter.h"

namespace tarnwick {

namespace {

// Progress goes to the host once per 256 lines, since each report is a synchronous exchange
// with the user-interface thread; the counter wraps from 255 to 0.
using LineCounter = std::uint8_t;

// The 32-bit Windows build computes on the x87 unit, whose registers hold more than double
// precision; passing a quotient through memory rounds it to double, so that both builds report
// the same positions at the exact halves.
double roundedToDouble(double value) {
  volatile double stored = value;
  return stored;
}

// bytesDone / hundredth, rounded to the nearest whole number with an exact half going to the
// even neighbour, and at most 100 (LF-only lines count 2 bytes of terminator and run ahead).
int progressPosition(std::uint64_t bytesDone, double hundredth) {
  const double ratio = roundedToDouble(static_cast<double>(bytesDone) / hundredth);
  if (!(ratio < 100.0)) return 100;
  double whole = std::floor(ratio);
  const double fraction = ratio - whole;
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(whole, 2.0) != 0.0)) whole += 1.0;
  return static_cast<int>(whole);
}

struct ReplaceRun {
  ReplaceRun(const JobHost& host, const JobOptions& options)
      : host(host),
        options(options),
        input(options.blockSize),
        replacement(options.blockSize),
        output(options.blockSize, options.lineEnd) {}

  void execute();

  const JobHost& host;
  const JobOptions& options;
  TextLineReader input;
  TextLineReader replacement;
  TextLineWriter output;
  JobOutcome outcome;
  // A line usually stays where the reader found it; the two buffers only collect those that do
  // not, and keep their capacity from line to line, so the steady state allocates nothing.
  std::string lineSpill;
  std::string replacementSpill;

  CursorToken cursor = nullptr;
  bool useString = false;
  MatchMode mode = MatchMode::Text;
  std::string findText;
  std::string beginText;
  std::string endText;
  std::string inputPath;
  std::string replaceValue;
  std::string outputPath;
  bool unchanged = false;
  bool ring = false;
  bool include = false;
  double hundredth = 0;

 private:
  void work();
  bool readSettings();
  bool openFiles();
  bool openOutput();
  bool sizesAllowLines();
  bool runLines();
  bool replacementReady();
  bool editLine(std::string_view line, EditScratch& scratch, const ReplacementTemplate& fixed, std::string& edited,
                bool& matched);
  bool mapEdit() const { return options.edit != nullptr && options.edit->kind == FindKind::Map; }
  void cleanUp();

  bool end(JobEnd how);
  bool refuse(const char* message, JobControl field);
  bool showAndEnd(JobEnd how, const char* message);
  bool badFile(JobFile file, std::uint32_t code);
  bool ioSucceeded(JobFile file);
  template <class Step>
  void guarded(Step&& step);
};

bool ReplaceRun::end(JobEnd how) {
  outcome.end = how;
  return false;
}

bool ReplaceRun::showAndEnd(JobEnd how, const char* message) {
  outcome.end = how;
  outcome.message = message;
  host.showError(message);
  return false;
}

// The focus moves only once the user has closed the box.
bool ReplaceRun::refuse(const char* message, JobControl field) {
  showAndEnd(JobEnd::Refused, message);
  outcome.field = field;
  host.focusControl(field);
  return false;
}

bool ReplaceRun::badFile(JobFile file, std::uint32_t code) {
  outcome.failedFile = file;
  outcome.systemCode = code;
  return showAndEnd(JobEnd::BadFile, kMessageBadFile);
}

// Takes the thread's result code right after a file operation, so that a failure is charged to
// the file that caused it and no output is lost unnoticed.
bool ReplaceRun::ioSucceeded(JobFile file) {
  const std::uint32_t code = takeIoResult();
  return code == 0 || badFile(file, code);
}

// A failing clean-up step must not keep the later ones from running.
template <class Step>
void ReplaceRun::guarded(Step&& step) {
  try {
    step();
  } catch (...) {
    outcome.end = JobEnd::Unexpected;
  }
}

void ReplaceRun::execute() {
  cursor = host.showWaitCursor();
  try {
    // The first request that the user-interface thread carries out; it completes only once
    // the dialog has stored the job's thread handle, which the end of the thread closes.
    useString = host.isChecked(JobControl::SourceString);
    host.setEnabled(JobControl::Go, false);
    // The progress bar takes the check box's place while the run is in progress.
    host.setVisible(JobControl::StayOnTop, false);
    work();
  } catch (...) {
    outcome.end = JobEnd::Unexpected;
  }
  cleanUp();
}

void ReplaceRun::work() {
  if (!readSettings() || !openFiles() || !sizesAllowLines()) return;
  unchanged = host.isChecked(JobControl::Unchanged);
  ring = host.isChecked(JobControl::Ring);
  include = host.isChecked(JobControl::Include);
  if (!runLines()) return;
  host.setProgress(100);
  end(JobEnd::Normal);
}

// Each setting is read once, in this order; a change made later does not affect the run.
bool ReplaceRun::readSettings() {
  if (host.isChecked(JobControl::ModeText)) {
    findText = host.readText(JobControl::FindText);
    if (findText.empty() && !mapEdit()) return refuse(kMessageTextEmpty, JobControl::FindText);
    mode = MatchMode::Text;
  } else {
    beginText = host.readText(JobControl::BeginText);
    endText = host.readText(JobControl::EndText);
    if (beginText.empty() && endText.empty()) return refuse(kMessageMarkersEmpty, JobControl::EndText);
    mode = beginText.empty() ? MatchMode::EndOnly : endText.empty() ? MatchMode::BeginOnly : MatchMode::BeginEnd;
  }
  inputPath = host.readText(JobControl::InputFile);
  if (inputPath.empty()) return refuse(kMessageFileNameEmpty, JobControl::InputFile);
  replaceValue = host.readText(JobControl::ReplaceValue);
  if (replaceValue.empty() && !mapEdit()) {
    return refuse(useString ? kMessageTextEmpty : kMessageFileNameEmpty, JobControl::ReplaceValue);
  }
  outputPath = host.readText(JobControl::OutputFile);
  if (outputPath.empty()) return refuse(kMessageFileNameEmpty, JobControl::OutputFile);
  return true;
}

bool ReplaceRun::openFiles() {
  input.bind(inputPath);
  input.openForReading();
  if (!ioSucceeded(JobFile::Input)) return false;
  if (!useString) {
    replacement.bind(replaceValue);
    replacement.openForReading();
    if (!ioSucceeded(JobFile::Replace)) return false;
  }
  // Shown before the output is opened, so a failed output open hides it again in the clean-up.
  host.setVisible(JobControl::Progress, true);
  host.setProgress(0);
  return openOutput();
}

// "AppEnd" creates a missing file; a name that is a directory is opened for rewriting, which
// fails and gives "Bad file".
bool ReplaceRun::openOutput() {
  const bool rewriteOutput = host.isChecked(JobControl::RewriteOutput);
  if (options.discardOutput) return true;
  if (options.outputToStandardOutput) {
    output.openOnStandardOutput();
  } else {
    output.bind(outputPath);
    if (rewriteOutput || !isPlainFile(outputPath)) {
      output.openForRewriting();
    } else {
      output.openForAppending();
    }
  }
  return ioSucceeded(JobFile::Output);
}

// The sizes come from the file system by name; an empty input or replacement file ends the
// run quietly, leaving a rewritten output empty.
bool ReplaceRun::sizesAllowLines() {
  hundredth = roundedToDouble(static_cast<double>(fileSizeByName(inputPath)) / 100.0);
  if (!useString && fileSizeByName(replaceValue) <= 0) return end(JobEnd::Quiet);
  if (!(hundredth > 0)) return end(JobEnd::Quiet);
  return true;
}

// Before each non-empty line, matching or not: a used-up replacement file is read again from
// its first line under "Ring", and otherwise ends the run.
bool ReplaceRun::replacementReady() {
  const bool usedUp = replacement.atEnd();
  if (!ioSucceeded(JobFile::Replace)) return false;
  if (!usedUp) return true;
  if (!ring) return showAndEnd(JobEnd::ReplaceUsedUp, kMessageEndOfReplaceFile);
  replacement.close();
  // Closing a reader loses nothing; only the new open counts.
  takeIoResult();
  replacement.openForReading();
  if (!ioSucceeded(JobFile::Replace)) return false;
  ++outcome.stats.ringRewinds;
  return true;
}

// One line by the command line's matcher: edited receives the whole new line. Each span after a
// line's first asks for the replacement file's next line as the line itself did.
bool ReplaceRun::editLine(std::string_view line, EditScratch& scratch, const ReplacementTemplate& fixed,
                          std::string& edited, bool& matched) {
  bool first = true;
  auto take = [&](std::string_view& text, const ReplacementTemplate*& parsed) {
    parsed = &fixed;
    if (mapEdit()) return true;
    if (!first && !useString && !replacementReady()) return false;
    first = false;
    ++outcome.stats.replacementsTaken;
    if (useString) {
      text = replaceValue;
      return true;
    }
    text = replacement.nextLine(replacementSpill);
    parsed = nullptr;
    return ioSucceeded(JobFile::Replace);
  };
  std::size_t spans = 0;
  std::string failure;
  switch (rewriteEditLine(*options.edit, scratch, line, options.all, take, edited, spans, failure)) {
    case EditLineEnd::Done: break;
    case EditLineEnd::Stopped: return false;
    case EditLineEnd::Failed:
      outcome.detail = failure;
      outcome.lineNumber = outcome.stats.linesRead;
      return end(JobEnd::MatchFailed);
  }
  matched = spans > 0;
  return true;
}

bool ReplaceRun::runLines() {
  const LineRewriter rule = makeLineRewriter(mode, findText, beginText, endText, include);
  EditScratch editScratch;
  ReplacementTemplate fixedTemplate;
  std::string edited;
  if (options.edit != nullptr) {
    editScratch = makeEditScratch(*options.edit);
    // The command line checked the text before the run.
    TemplateError unused;
    if (useString) parseReplacement(*options.edit, replaceValue, fixedTemplate, unused);
  }
  JobStats& stats = outcome.stats;
  auto takeReplacement = [&]() -> std::string_view {
    ++stats.replacementsTaken;
    if (useString) return replaceValue;
    return replacement.nextLine(replacementSpill);
  };
  std::uint64_t bytesDone = 0;
  LineCounter counter = 0;
  for (;;) {
    const bool inputDone = input.atEnd();
    if (!ioSucceeded(JobFile::Input)) return false;
    if (inputDone) return true;
    if (host.stopRequested && host.stopRequested()) return end(JobEnd::Stopped);
    ++counter;
    const std::string_view line = input.nextLine(lineSpill);
    if (!ioSucceeded(JobFile::Input)) return false;
    ++stats.linesRead;
    // Counted with two terminator bytes whatever ended the line.
    bytesDone += line.size() + 2;
    // An empty line is never rewritten or written and takes no replacement.
    if (!line.empty()) {
      if (!useString && !replacementReady()) return false;
      // What is written: the part before the span, the replacement and the part after it, so
      // that a rewritten line is never assembled; a line without a match is the head alone.
      std::string_view head = line;
      std::string_view middle;
      std::string_view tail;
      MatchSpan span;
      bool matched = false;
      if (options.edit != nullptr) {
        if (!editLine(line, editScratch, fixedTemplate, edited, matched)) return false;
        if (matched) {
          ++stats.linesMatched;
          head = edited;
        }
      } else if ((matched = findMatch(rule, line, span))) {
        // Taken once the match is certain.
        middle = takeReplacement();
        ++stats.linesMatched;
        if (!useString && !ioSucceeded(JobFile::Replace)) return false;
        head = line.substr(0, span.start);
        tail = line.substr(span.stop);
      }
      if (matched || unchanged) {
        if (!options.discardOutput) {
          output.writeLine(head, middle, tail);
          if (!ioSucceeded(JobFile::Output)) return false;
        }
        ++stats.linesWritten;
      }
    }
    if (counter == 0) host.setProgress(progressPosition(bytesDone, hundredth));
  }
}

// Runs on every way out: the files first (output, replacement, input: only those opened), then
// the controls back as they were before the run.
void ReplaceRun::cleanUp() {
  std::uint32_t outputCode = 0;
  guarded([&] {
    if (output.isOpen()) {
      output.close();
      outputCode = takeIoResult();
      // A last block that could not be written out leaves the file open; the handle goes all
      // the same.
      if (output.isOpen()) output.close();
    }
    if (replacement.isOpen()) replacement.close();
    if (input.isOpen()) input.close();
    takeIoResult();
  });
  // Lines lost at the close are reported like any other lost output, once the files are shut.
  if (outputCode != 0 && outcome.end != JobEnd::BadFile) guarded([&] { badFile(JobFile::Output, outputCode); });
  guarded([&] { host.setVisible(JobControl::Progress, false); });
  guarded([&] { host.setVisible(JobControl::StayOnTop, true); });
  guarded([&] { host.setEnabled(JobControl::Go, true); });
  guarded([&] { host.restoreCursor(cursor); });
}

}  // namespace

JobOutcome runReplaceJob(const JobHost& host, const JobOptions& options) {
  while (takeIoResult() != 0) {
  }
  try {
    ReplaceRun run(host, options);
    try {
      run.execute();
    } catch (...) {
      // Only the wait cursor can have failed; nothing else has changed yet.
      run.outcome.end = JobEnd::Unexpected;
    }
    return run.outcome;
  } catch (...) {
    JobOutcome failed;
    failed.end = JobEnd::Unexpected;
    return failed;
  }
}

}  // namespace tarnwick
