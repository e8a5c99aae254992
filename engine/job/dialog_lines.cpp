// The dialog layout's line loop: one line read, matched, given its replacement and written.
#include <string>
#include <string_view>

#include "job/replace_run.h"

namespace tarnwick {

namespace {

// Progress goes to the host once per 256 lines, since each report is a synchronous exchange
// with the user-interface thread; the counter wraps from 255 to 0.
using LineCounter = std::uint8_t;

}  // namespace

bool ReplaceRun::runLines() {
  const LineRewriter rule = makeLineRewriter(mode, findText, beginText, endText, include);
  EditScratch editScratch;
  ReplacementTemplate fixedTemplate;
  std::string edited;
  if (edit != nullptr) {
    editScratch = makeEditScratch(*edit);
    // The command line checked the text before the run.
    TemplateError unused;
    if (useString) parseReplacement(*edit, replaceValue, fixedTemplate, unused);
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
      if (edit != nullptr) {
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
      if (matched && options.allSpans && edit == nullptr) {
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

}  // namespace tarnwick
