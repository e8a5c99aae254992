// The state of one replacement run, shared by the job's shell (settings, files, progress,
// clean-up), the dialog's lines and the keep stream, each in its own file. Private to engine/job;
// a run lives on the one thread that called runReplaceJob.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "io/line_files.h"
#include "job/replace_job.h"
#include "match/edit_matcher.h"
#include "rewrite/keep_rewriter.h"
#include "rewrite/line_rewriter.h"
#include "rewrite/wide_lines.h"

namespace tarnwick {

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
        bytesOut(*jobOptions.files),
        edit(jobOptions.edit) {}

  void execute();

  const JobHost& host;
  const JobOptions& options;
  const bool keep;
  TextLineReader input;
  TextLineReader replacement;
  TextLineWriter output;
  ByteFileReader bytesIn;
  ByteFileWriter bytesOut;
  // The command line's matcher for this input's text (see matcherForText), settled with its
  // encoding; the run's own until then.
  const EditMatcher* edit;
  JobOutcome outcome;
  bool streaming = false;
  // Where in its file the input's first byte read lies, when the sink may copy from the file.
  std::uint64_t inputStart = 0;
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
  // The input's text as settleEncoding found it at its start: Bytes, Utf8, Utf16LE, Utf16BE or
  // CodePage, and how many bytes of byte order mark went out before the first line.
  TextEncoding textEncoding = TextEncoding::Bytes;
  std::uint64_t markBytes = 0;
  // Bytes read in looking for a mark that were no mark: the blocks take them first.
  std::string readAhead;
  // A replacement-file line in the input's encoding.
  std::string encodedLine;
  // UTF-16 text through the command line's matcher: each line is matched in its UTF-8 form, and
  // the replacements (given in UTF-8) are converted as they are written.
  bool wideEdit = false;
  Utf8View wideView;
  // A matched line made in UTF-8, and in units.
  std::string wideMade;
  std::string wideMadeUnits;
  // UTF-16 text across lines: the multi-line rewriter reads the input as UTF-8 and its output is
  // turned back into units as it is written. wideRead holds units read but not yet given (an odd
  // byte, a high surrogate waiting for its partner), wideGiven UTF-8 made but not yet given,
  // wideWritten the start of a character cut off at the end of a write. wideTorn: the input ended
  // on an odd byte; wideUnwritable: the output held bytes that are no UTF-8.
  bool wideStream = false;
  std::vector<char> wideChunk;
  std::string wideRead;
  std::string wideGiven;
  std::size_t wideGivenFrom = 0;  // what of wideGiven was given already
  bool wideEnded = false;
  std::string wideWritten;
  std::string wideUnits;
  std::uint64_t wideBytesRead = 0;  // progress is told in the file's bytes
  bool wideTorn = false;
  bool wideUnwritable = false;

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
  bool runKeepMultiline();
  bool runKeepWide();
  template <class Put>
  bool editWideLine(std::string_view text, std::size_t lone, const UnitOrder& order, EditScratch& scratch,
                    const ReplacementTemplate& fixed, Put&& emit, bool& matched, SpanOffer& where);
  bool settleEncoding();
  bool passMark();
  bool dialogTakesInput();
  bool encodeWideSettings();
  bool encodeSetting(std::string& text, const char* option);
  bool encodeReplacementLine(std::string_view& text);
  bool textFailed(std::string detail, std::uint64_t lineNumber);
  std::size_t readInput(char* into, std::size_t size);
  std::size_t readBytes(char* into, std::size_t size);
  bool writeUnits(const char* utf8, std::size_t size);
  bool wideStreamSound();
  bool copyFrom(std::uint64_t offset, ByteSink& sink, std::size_t blockSize);
  enum class BlocksEnd { Done, Stopped, Failed };
  template <class Step>
  BlocksEnd keepBlocks(ByteSink& sink, std::size_t blockSize, bool heldIsLine, Step&& step, std::size_t mostHeld = 0);
  bool endLines(BlocksEnd how, ByteSink& sink);
  template <class Finish>
  bool endKeep(BlocksEnd how, ByteSink& sink, bool& inputDone, Finish&& finishStats);
  template <class Put>
  bool editLine(std::string_view line, EditScratch& scratch, const ReplacementTemplate& fixed, bool firstReady,
                Put&& put, bool& matched, const SpanOffer* where = nullptr);
  bool mapEdit() const { return edit != nullptr && edit->kind == FindKind::Map; }
  ReplacementSupply keepSupply();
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
    return ioSucceeded(JobFile::Replace) && encodeReplacementLine(text);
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
  switch (
      rewriteEditLineTo(*edit, scratch, line, options.allSpans, take, put, decide, replacementText, spans, failure)) {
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

}  // namespace tarnwick
