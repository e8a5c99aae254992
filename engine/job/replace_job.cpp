// One replacement run from the host's settings to the output file, clean-up included.
#include "job/replace_job.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <string_view>
#include <vector>

#include "match/byte_search.h"
#include "match/edit_matcher.h"
#include "rewrite/keep_threaded.h"
#include "rewrite/keep_rewriter.h"
#include "rewrite/line_rewriter.h"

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
  // The line files of the layout not in use keep only a byte of buffer.
  ReplaceRun(const JobHost& jobHost, const JobOptions& jobOptions)
      : host(jobHost),
        options(jobOptions),
        keep(jobOptions.layout == Layout::Keep),
        input(keep ? 1 : jobOptions.blockSize, *jobOptions.files),
        // The keep layout's replacement file needs no block as large as the input's.
        replacement(keep ? std::min(jobOptions.blockSize, kGatherLimit) : jobOptions.blockSize, *jobOptions.files),
        output(keep ? 1 : jobOptions.blockSize, jobOptions.lineEnd, *jobOptions.files),
        bytesIn(*jobOptions.files),
        bytesOut(*jobOptions.files) {}

  void execute();

  const JobHost& host;
  const JobOptions& options;
  const bool keep;
  TextLineReader input;
  TextLineReader replacement;
  TextLineWriter output;
  ByteFileReader bytesIn;
  ByteFileWriter bytesOut;
  JobOutcome outcome;
  bool streaming = false;
  // The replacement file is a pipe: it has no size, and cannot be read round again.
  bool replacementStreams = false;
  std::string replacementSpill;
  std::string replacementText;  // the matcher's replacement of one span, expanded
  // A replacement-file line whose span the observer left: it goes to the next span.
  bool replacementHeld = false;
  std::string heldReplacement;
  // Whose line was being collected when memory ran out, and how long it had grown.
  JobFile collecting = JobFile::None;
  std::uint64_t collected = 0;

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
  void outOfMemory();
  std::string_view collectLine(TextLineReader& reader, std::string& spill, JobFile file);
  void work();
  bool readSettings();
  bool openFiles();
  bool openOutput();
  bool sizesAllowLines();
  bool runLines();
  bool runKeep();
  void openSink(ByteSink& sink, std::size_t blockSize);
  bool runKeepInChunks(const KeepRule& rule, std::uint64_t size);
  bool runKeepEdit();
  template <class Put>
  bool editLine(std::string_view line, EditScratch& scratch, const ReplacementTemplate& fixed, bool firstReady,
                Put&& put, bool& matched, const SpanOffer* where = nullptr);
  bool mapEdit() const { return options.edit != nullptr && options.edit->kind == FindKind::Map; }
  bool nextReplacement(std::string_view& text);
  void reportProgress(std::uint64_t bytesDone);
  bool replacementReady();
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
  const bool done = !keep ? runLines() : options.edit != nullptr ? runKeepEdit() : runKeep();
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
    input.bind(inputPath);
    options.inputFromStandardInput ? input.openOnStandardInput() : input.openForReading();
  }
  if (!ioSucceeded(JobFile::Input)) return false;
  streaming = options.readStreamsToEnd && (keep ? bytesIn.isStream() : input.isStream());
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
  if (!(hundredth > 0) && !streaming) return end(JobEnd::Quiet);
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

// One line by the command line's matcher: the new line goes to put in pieces when it matched.
// Each span asks for the replacement file's next line; in the dialog layout the line itself has
// asked already for its first (firstReady). With an observer each span is offered first (where:
// the line's number, offset and end); a replacement-file line meant for a span it leaves is kept
// for the next span.
template <class Put>
bool ReplaceRun::editLine(std::string_view line, EditScratch& scratch, const ReplacementTemplate& fixed,
                          bool firstReady, Put&& put, bool& matched, const SpanOffer* where) {
  bool ready = firstReady;
  // The replacement-file line the last span took, until the span is decided.
  bool fromFile = false;
  std::string_view lastTaken;
  auto take = [&](std::string_view& text, const ReplacementTemplate*& parsed) {
    parsed = &fixed;
    fromFile = false;
    if (mapEdit()) return true;
    ++outcome.stats.replacementsTaken;
    if (useString) {
      text = replaceValue;
      return true;
    }
    parsed = nullptr;
    fromFile = true;
    if (replacementHeld) {
      replacementHeld = false;
      lastTaken = text = heldReplacement;
      return true;
    }
    if (!ready && !replacementReady()) return false;
    ready = false;
    lastTaken = text = collectLine(replacement, replacementSpill, JobFile::Replace);
    return ioSucceeded(JobFile::Replace);
  };
  auto decide = [&](const EditMatch& match, std::string_view made) {
    if (options.observer == nullptr || where == nullptr) return true;
    SpanOffer span = *where;
    span.line = line;
    span.start = match.start;
    span.stop = match.stop;
    span.replacement = made;
    if (options.observer->offer(span)) return true;
    if (!mapEdit()) --outcome.stats.replacementsTaken;
    if (fromFile) {
      // The text may lie in the reader's block, which the next read replaces.
      heldReplacement.assign(lastTaken.data(), lastTaken.size());
      replacementHeld = true;
    }
    return false;
  };
  std::size_t spans = 0;
  std::string failure;
  scratch.limits.lineNumber = outcome.stats.linesRead;
  switch (rewriteEditLineTo(*options.edit, scratch, line, options.allSpans, take, put, decide, replacementText, spans,
                            failure)) {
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
  // A line usually stays where the reader found it; the two buffers only collect those that do
  // not, and keep their capacity from line to line, so the steady state allocates nothing.
  std::string lineSpill;
  std::string assembled;
  auto takeReplacement = [&]() -> std::string_view {
    ++stats.replacementsTaken;
    if (useString) return replaceValue;
    return collectLine(replacement, replacementSpill, JobFile::Replace);
  };
  std::uint64_t bytesDone = 0;
  LineCounter counter = 0;
  for (;;) {
    const bool inputDone = input.atEnd();
    if (!ioSucceeded(JobFile::Input)) return false;
    if (inputDone) return true;
    if (host.stopRequested && host.stopRequested()) return end(JobEnd::Stopped);
    ++counter;
    const std::string_view line = collectLine(input, lineSpill, JobFile::Input);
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
        edited.clear();
        auto put = [&edited](const char* data, std::size_t size) { edited.append(data, size); };
        if (!editLine(line, editScratch, fixedTemplate, true, put, matched)) return false;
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
      if (matched && options.allSpans && options.edit == nullptr) {
        // Every later span takes its own replacement, each made ready as the first one was.
        assembled.assign(head.data(), head.size());
        assembled.append(middle.data(), middle.size());
        std::size_t resume = 0;
        findMatchFrom(rule, line, 0, span, resume);
        std::size_t copied = span.stop;
        MatchSpan next;
        std::size_t nextResume = 0;
        while (findMatchFrom(rule, line, resume, next, nextResume)) {
          if (!useString && !replacementReady()) return false;
          const std::string_view more = takeReplacement();
          if (!useString && !ioSucceeded(JobFile::Replace)) return false;
          assembled.append(line.data() + copied, next.start - copied);
          assembled.append(more.data(), more.size());
          copied = next.stop;
          resume = nextResume;
        }
        head = assembled;
        middle = {};
        tail = line.substr(copied);
      }
      if (matched || unchanged) {
        if (!options.discardOutput) {
          output.writeLine(head, middle, tail);
          if (!ioSucceeded(JobFile::Output)) return false;
        }
        ++stats.linesWritten;
      }
    }
    if (counter == 0) reportProgress(bytesDone);
  }
}

// The keep layout's output: one block gathered, then written to OUTPUT (or dropped by a dry run).
void ReplaceRun::openSink(ByteSink& sink, std::size_t blockSize) {
  sink.reserve(blockSize);
  sink.context = this;
  sink.writeOut = [](void* context, const char* data, std::size_t size) {
    ReplaceRun& run = *static_cast<ReplaceRun*>(context);
    return run.options.discardOutput || run.bytesOut.write(data, size);
  };
}

bool ReplaceRun::runKeepInChunks(const KeepRule& rule, std::uint64_t size) {
  ChunkSettings settings;
  settings.threads = options.threads;
  settings.segmentSize = std::max<std::size_t>(options.segmentSize, 1);
  // Every thread holds a block and a segment's output, so the block is kept below the segment.
  settings.blockSize =
      std::clamp<std::size_t>(options.blockSize, 1, std::max<std::size_t>(settings.segmentSize / 4, 1));
  settings.outputLimit = std::max(settings.blockSize, settings.segmentSize + settings.segmentSize / 4);
  settings.countLines = options.countLines;
  const ChunkResult result =
      rewriteInChunks(rule, replaceValue, bytesIn, size, options.discardOutput ? nullptr : &bytesOut, settings,
                      host.stopRequested, [this](std::uint64_t bytesDone) { reportProgress(bytesDone); });
  JobStats& stats = outcome.stats;
  stats.linesRead = result.lines;
  stats.linesMatched = result.counts.linesMatched;
  stats.linesWritten = unchanged ? result.lines : result.counts.linesMatched;
  stats.replacementsTaken = result.counts.matches;
  switch (result.failure) {
    case ChunkFailure::None: return true;
    case ChunkFailure::Read: return badFile(JobFile::Input, result.code);
    case ChunkFailure::Write: return badFile(JobFile::Output, result.code);
    case ChunkFailure::Stopped: return end(JobEnd::Stopped);
  }
  return false;
}

bool ReplaceRun::nextReplacement(std::string_view& text) {
  if (!replacementReady()) return false;
  text = collectLine(replacement, replacementSpill, JobFile::Replace);
  ++outcome.stats.replacementsTaken;
  return ioSucceeded(JobFile::Replace);
}

// The keep layout: blocks of the input go through the rewriter, and what it cannot decide yet
// (a few bytes, or a span or line being held) stays at the front of the buffer for the next.
bool ReplaceRun::runKeep() {
  const KeepRule rule =
      makeKeepRule(makeLineRewriter(mode, findText, beginText, endText, include), options.allSpans, unchanged);
  const std::size_t blockSize = std::clamp<std::size_t>(options.blockSize, 1, std::size_t{1} << 30);
  // Each replacement-file line goes to the match after the one before, which one thread decides.
  if (options.threads > 1 && useString && !streaming) {
    const std::uint64_t size = bytesIn.openSize();
    if (size >= options.parallelFrom) return runKeepInChunks(rule, size);
  }
  ByteSink sink;
  openSink(sink, blockSize);
  ReplacementSupply supply;
  if (useString) {
    supply.fixed = replaceValue;
  } else {
    supply.context = this;
    supply.next = [](void* context, std::string_view& text) {
      return static_cast<ReplaceRun*>(context)->nextReplacement(text);
    };
  }
  KeepState state;
  KeepCounts counts;
  // Room for what a block may leave behind, so that the usual few bytes move no buffer.
  std::vector<char> buffer;
  buffer.reserve(blockSize + 4096);
  buffer.resize(blockSize);
  std::size_t held = 0;
  std::uint64_t bytesDone = 0;
  std::uint64_t lines = 0;
  char lastByte = '\n';
  JobStats& stats = outcome.stats;
  auto finishStats = [&] {
    stats.linesRead = lines;
    stats.linesMatched = counts.linesMatched;
    stats.linesWritten = unchanged ? lines : counts.linesMatched;
    stats.replacementsTaken = counts.matches;
  };
  for (;;) {
    if (host.stopRequested && host.stopRequested()) {
      sink.flush();
      finishStats();
      return end(JobEnd::Stopped);
    }
    if (buffer.size() - held < blockSize) buffer.resize(held + blockSize);
    const std::size_t got = bytesIn.read(buffer.data() + held, blockSize);
    if (!ioSucceeded(JobFile::Input)) return false;
    const bool atEnd = got == 0;
    if (options.countLines && got != 0) {
      lines += static_cast<std::uint64_t>(std::count(buffer.data() + held, buffer.data() + held + got, '\n'));
      lastByte = buffer[held + got - 1];
    }
    held += got;
    bytesDone += got;
    const KeepResult result = rewriteKeep(rule, state, buffer.data(), held, atEnd, sink, supply, counts);
    if (result.end == KeepEnd::SinkFailed) return ioSucceeded(JobFile::Output);
    if (result.end == KeepEnd::ReplacementFailed) {
      // What was decided before the match that found no replacement stays, as whole lines do
      // in the dialog layout.
      sink.flush();
      finishStats();
      return false;
    }
    held -= result.consumed;
    if (held != 0 && result.consumed != 0) std::memmove(buffer.data(), buffer.data() + result.consumed, held);
    // A stream that gave less than a block has caught up with its writer (`tail -f`, typing):
    // what is decided goes out now rather than when the block is full.
    if (streaming && got != 0 && got < blockSize && !sink.flush()) return ioSucceeded(JobFile::Output);
    reportProgress(bytesDone);
    if (atEnd) break;
  }
  // The last line counts even without its line end.
  if (options.countLines && lastByte != '\n') ++lines;
  finishStats();
  if (!sink.flush()) return ioSucceeded(JobFile::Output);
  return true;
}

// The keep layout with the command line's matcher: lines are cut from the blocks at each LF (a CR
// right before it belongs to the line end) and each goes whole through the matcher, since an
// expression may look at all of it; a line is held until its end is read. Every line is offered,
// the empty ones too, so that an expression such as ^$ finds them.
bool ReplaceRun::runKeepEdit() {
  EditScratch scratch = makeEditScratch(*options.edit);
  ReplacementTemplate fixed;
  TemplateError unused;
  if (useString) parseReplacement(*options.edit, replaceValue, fixed, unused);
  const std::size_t blockSize = std::clamp<std::size_t>(options.blockSize, 1, std::size_t{1} << 30);
  ByteSink sink;
  openSink(sink, blockSize);
  JobStats& stats = outcome.stats;
  const LiteralPattern& prefilter = options.edit->prefilter;
  std::vector<char> buffer(blockSize);
  std::size_t held = 0;
  std::uint64_t bytesDone = 0;
  // How far from the first held line's start the prefilter and the line end were looked for in
  // vain (the prefilter: where its first candidate is), so that a long line is not searched again
  // from its start with every block.
  std::size_t filterSearched = 0;
  std::size_t lfSearched = 0;
  // Lines without a candidate go on (or, with --no-unchanged, are left out) in one piece.
  auto passOver = [&](const char* from, const char* to, bool lastLineOpen) {
    const std::uint64_t lines = countByte(from, to, '\n') + (lastLineOpen ? 1 : 0);
    stats.linesRead += lines;
    if (!unchanged) return;
    sink.put(from, static_cast<std::size_t>(to - from));
    stats.linesWritten += lines;
  };
  for (;;) {
    if (host.stopRequested && host.stopRequested()) {
      sink.flush();
      return end(JobEnd::Stopped);
    }
    if (buffer.size() - held < blockSize) {
      // A line goes to the matcher whole, so a file without line ends is held whole: name it.
      try {
        buffer.resize(held + blockSize);
      } catch (const std::bad_alloc&) {
        collecting = JobFile::Input;
        collected = held;
        throw;
      }
    }
    const std::size_t got = bytesIn.read(buffer.data() + held, blockSize);
    if (!ioSucceeded(JobFile::Input)) return false;
    const bool atEnd = got == 0;
    held += got;
    bytesDone += got;
    const char* const end = buffer.data() + held;
    const char* at = buffer.data();
    for (;;) {
      const std::size_t open = static_cast<std::size_t>(end - at);
      if (!prefilter.text.empty()) {
        const std::size_t found = tarnwick::findText(prefilter, std::string_view(at, open), filterSearched);
        const char* const candidate = found == kNoMatch ? end : at + found;
        // The candidate's line starts after the last LF before it.
        const char* const lastLf = findLastByte(at, candidate, '\n');
        const char* lineStart = lastLf != nullptr ? lastLf + 1 : at;
        if (found == kNoMatch && atEnd) lineStart = end;
        passOver(at, lineStart, lineStart == end && atEnd && lineStart > at && end[-1] != '\n');
        if (lineStart != at) lfSearched = 0;
        at = lineStart;
        if (found == kNoMatch) {
          // The prefilter may still begin in the bytes that a longer read completes.
          const std::size_t rest = static_cast<std::size_t>(end - at);
          filterSearched = rest >= prefilter.text.size() ? rest - prefilter.text.size() + 1 : 0;
          break;
        }
        filterSearched = static_cast<std::size_t>(candidate - at);
      }
      const char* const lf = findByte(at + lfSearched, end, '\n');
      // The last line may lack its line end; any other line waits for its LF.
      if (lf == end && !(atEnd && at < end)) {
        lfSearched = static_cast<std::size_t>(end - at);
        break;
      }
      filterSearched = 0;
      lfSearched = 0;
      const char* const next = lf == end ? end : lf + 1;
      const char* const textEnd = lf != end && lf > at && lf[-1] == '\r' ? lf - 1 : lf;
      const std::string_view line(at, static_cast<std::size_t>(textEnd - at));
      ++stats.linesRead;
      bool matched = false;
      // The new line goes straight into the sink; a line that fails part-way is taken back out
      // unless the sink had to pass it on already (a line longer than the sink's buffer).
      const std::size_t lineMark = sink.used;
      std::size_t linePut = 0;
      auto put = [&sink, &linePut](const char* data, std::size_t size) {
        sink.put(data, size);
        linePut += size;
      };
      SpanOffer where;
      where.lineNumber = stats.linesRead;
      where.lineOffset = bytesDone - held + static_cast<std::uint64_t>(at - buffer.data());
      where.lineEnd = std::string_view(textEnd, static_cast<std::size_t>(next - textEnd));
      if (!editLine(line, scratch, fixed, false, put, matched, &where)) {
        if (sink.used == lineMark + linePut) sink.used = lineMark;
        // What was decided before this line stays, as whole lines do in the dialog layout.
        sink.flush();
        return false;
      }
      if (matched) {
        ++stats.linesMatched;
      } else if (unchanged) {
        sink.put(line);
      }
      if (matched || unchanged) {
        sink.put(textEnd, static_cast<std::size_t>(next - textEnd));
        ++stats.linesWritten;
      }
      if (sink.failed) return ioSucceeded(JobFile::Output);
      at = next;
    }
    if (sink.failed) return ioSucceeded(JobFile::Output);
    const std::size_t consumed = static_cast<std::size_t>(at - buffer.data());
    held -= consumed;
    if (held != 0 && consumed != 0) std::memmove(buffer.data(), at, held);
    // As in the plain keep layout: a stream that has caught up with its writer is answered now.
    if (streaming && got != 0 && got < blockSize && !sink.flush()) return ioSucceeded(JobFile::Output);
    reportProgress(bytesDone);
    if (atEnd) break;
  }
  if (!sink.flush()) return ioSucceeded(JobFile::Output);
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
