// The job's shell: one replacement run from the host's settings to the output file, the files
// opened, progress, clean-up; the dialog's lines and the keep stream do the reading in between.
#include "job/replace_job.h"

#include <cmath>
#include <new>

#include "job/replace_run.h"

namespace tarnwick {

namespace {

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

}  // namespace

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
  } catch (const std::bad_alloc&) {
    outOfMemory();
  } catch (...) {
    outcome.end = JobEnd::Unexpected;
  }
  cleanUp();
}

// The handler costs nothing until memory runs out; it only notes whose line it was.
std::string_view ReplaceRun::collectLine(TextLineReader& reader, std::string& spill, JobFile file) {
  try {
    return reader.nextLine(spill);
  } catch (const std::bad_alloc&) {
    collecting = file;
    collected = spill.size();
    throw;
  }
}

// The line being collected when memory ran out is the likely cause: a file without line ends.
void ReplaceRun::outOfMemory() {
  outcome.end = JobEnd::Unexpected;
  outcome.outOfMemory = true;
  outcome.failedFile = collecting;
  outcome.lineBytes = collected;
}

void ReplaceRun::work() {
  if (!readSettings() || !openFiles() || !sizesAllowLines()) return;
  unchanged = host.isChecked(JobControl::Unchanged);
  ring = host.isChecked(JobControl::Ring);
  include = host.isChecked(JobControl::Include);
  if (keep && !passMark()) return;
  const bool wide = textEncoding == TextEncoding::Utf16LE || textEncoding == TextEncoding::Utf16BE;
  const bool done = !keep                 ? runLines()
                    : wide && !wideStream ? runKeepWide()
                    : edit == nullptr     ? runKeep()
                    : edit->multiline     ? runKeepMultiline()
                                          : runKeepEdit();
  if (!done) return;
  if (!streaming) host.setProgress(100);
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
  if (replaceValue.empty() && !(useString && options.deleteSpans) && !mapEdit()) {
    return refuse(useString ? kMessageTextEmpty : kMessageFileNameEmpty, JobControl::ReplaceValue);
  }
  outputPath = host.readText(JobControl::OutputFile);
  if (outputPath.empty()) return refuse(kMessageFileNameEmpty, JobControl::OutputFile);
  return true;
}

bool ReplaceRun::openFiles() {
  if (keep) {
    bytesIn.bind(inputPath);
    options.inputFromStandardInput ? bytesIn.openOnStandardInput() : bytesIn.openForReading();
  } else {
    if (!dialogTakesInput()) return false;
    input.bind(inputPath);
    options.inputFromStandardInput ? input.openOnStandardInput() : input.openForReading();
  }
  if (!ioSucceeded(JobFile::Input)) return false;
  streaming = options.readStreamsToEnd && (keep ? bytesIn.isStream() : input.isStream());
  // The texts are known to have a form in the input's encoding before any output is opened.
  if (keep && !settleEncoding()) return false;
  if (!useString) {
    replacement.bind(replaceValue);
    replacement.openForReading();
    if (!ioSucceeded(JobFile::Replace)) return false;
    replacementStreams = options.readStreamsToEnd && replacement.isStream();
  }
  // Shown before the output is opened, so a failed output open hides it again in the clean-up.
  host.setVisible(JobControl::Progress, true);
  // A stream has no percentage: its first count of bytes draws the progress.
  if (!streaming) host.setProgress(0);
  return openOutput();
}

// "AppEnd" creates a missing file; a name that is a directory is opened for rewriting, which
// fails and gives "Bad file".
bool ReplaceRun::openOutput() {
  const bool rewriteOutput = host.isChecked(JobControl::RewriteOutput);
  if (options.discardOutput) return true;
  const bool given = !options.outputToStandardOutput && options.outputFile != kNoSystemFile;
  if (!options.outputToStandardOutput && options.outputFailure != 0) {
    return badFile(JobFile::Output, options.outputFailure);
  }
  if (keep) {
    bytesOut.bind(outputPath);
    if (options.outputToStandardOutput) {
      bytesOut.openOnStandardOutput();
    } else if (given) {
      bytesOut.openOnFile(options.outputFile);
    } else if (rewriteOutput || !options.files->isPlain(outputPath)) {
      bytesOut.openForRewriting();
    } else {
      bytesOut.openForAppending();
    }
    return ioSucceeded(JobFile::Output);
  }
  if (options.outputToStandardOutput) {
    output.openOnStandardOutput();
  } else if (given) {
    output.openOnFile(options.outputFile);
  } else {
    output.bind(outputPath);
    if (rewriteOutput || !options.files->isPlain(outputPath)) {
      output.openForRewriting();
    } else {
      output.openForAppending();
    }
  }
  return ioSucceeded(JobFile::Output);
}

// The dialog layout's sizes come from the file system by name; an empty input or replacement
// file ends the run quietly, leaving a rewritten output empty.
bool ReplaceRun::sizesAllowLines() {
  // Standard input has no name to ask; a stream has no size worth asking. The kept layout asks
  // the file it has open, which the command line may have been lent rather than opened by name.
  const std::uint64_t size = keep ? bytesIn.openSize()
                             : !options.inputFromStandardInput
                                 ? static_cast<std::uint64_t>(options.files->sizeOfName(inputPath))
                                 : input.openSize();
  hundredth = roundedToDouble(static_cast<double>(size) / 100.0);
  if (!useString && !replacementStreams && options.files->sizeOfName(replaceValue) <= 0) return end(JobEnd::Quiet);
  if (!(hundredth > 0) && !streaming) {
    // A file whose size says 0 may hold text all the same (Linux's /proc and /sys): the kept
    // layout reads one byte at its start to tell, and reads such a file as a stream.
    char probe = 0;
    std::size_t got = 0;
    if (!keep || !options.readStreamsToEnd || bytesIn.readAt(0, &probe, 1, got) != 0 || got != 1) {
      return end(JobEnd::Quiet);
    }
    streaming = true;
  }
  return true;
}

void ReplaceRun::reportProgress(std::uint64_t bytesDone) {
  if (!streaming) {
    host.setProgress(progressPosition(bytesDone, hundredth));
  } else if (host.setBytesDone) {
    host.setBytesDone(bytesDone);
  }
}

// Before each non-empty line, matching or not: a used-up replacement file is read again from
// its first line under "Ring", and otherwise ends the run.
bool ReplaceRun::replacementReady() {
  const bool usedUp = replacement.atEnd();
  if (!ioSucceeded(JobFile::Replace)) return false;
  if (!usedUp) return true;
  // A pipe opened again would be at its end still, and every later match would lose its span.
  if (!ring || replacementStreams) return showAndEnd(JobEnd::ReplaceUsedUp, kMessageEndOfReplaceFile);
  replacement.close();
  // Closing a reader loses nothing; only the new open counts.
  takeIoResult();
  replacement.openForReading();
  if (!ioSucceeded(JobFile::Replace)) return false;
  ++outcome.stats.ringRewinds;
  return true;
}

// Runs on every way out: the files first (output, replacement, input: only those opened), then
// the controls back as they were before the run.
void ReplaceRun::cleanUp() {
  std::uint32_t outputCode = 0;
  guarded([&] {
    if (bytesOut.isOpen()) {
      bytesOut.close();
      outputCode = takeIoResult();
    }
    bytesIn.close();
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
