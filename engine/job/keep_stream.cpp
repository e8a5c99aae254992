// The keep layout's stream: blocks of the input through the rewriter or the command line's
// matcher, what is undecided held for the next block, the output gathered in one sink.
#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "job/keep_blocks.h"
#include "match/byte_search.h"
#include "rewrite/keep_threaded.h"
#include "rewrite/multiline_rewriter.h"
#include "rewrite/wide_lines.h"

namespace tarnwick {

namespace {

// The lines of the bytes read so far; the last one counts even without its line end, once the
// input is done.
struct LineCount {
  std::uint64_t lineEnds = 0;
  char lastByte = '\n';
  void add(const char* fresh, std::size_t size) {
    if (size == 0) return;
    lineEnds += static_cast<std::uint64_t>(std::count(fresh, fresh + size, '\n'));
    lastByte = fresh[size - 1];
  }
  std::uint64_t total(bool done) const { return lineEnds + (done && lastByte != '\n' ? 1 : 0); }
};

}  // namespace

// The keep layout's output: one block gathered, then written to OUTPUT (or dropped by a dry run).
void ReplaceRun::openSink(ByteSink& sink, std::size_t blockSize) {
  sink.reserve(blockSize);
  sink.context = this;
  sink.writeOut = [](void* context, const char* data, std::size_t size) {
    ReplaceRun& run = *static_cast<ReplaceRun*>(context);
    if (run.wideStream) return run.writeUnits(data, size);
    return run.options.discardOutput || run.bytesOut.write(data, size);
  };
  // UTF-16 read as UTF-8 has no stretch that is the file's own bytes.
  if (wideStream) return;
  // The untouched stretches of a disk file are the file's own bytes where it is read from; they
  // are gathered as ranges only where the output may share them, which elsewhere costs a little
  // on every put.
  if (!options.discardOutput && !bytesIn.isStream() && bytesOut.sharesBlocks() && bytesIn.position(inputStart)) {
    // The bytes read ahead to tell the encoding come again first.
    inputStart -= readAhead.size();
    sink.copyOut = [](void* context, std::uint64_t offset, const char* data, std::size_t size) {
      ReplaceRun& run = *static_cast<ReplaceRun*>(context);
      return run.bytesOut.copyFrom(run.bytesIn.handle(), offset, data, size);
    };
  }
}

bool ReplaceRun::runKeepInChunks(const KeepRule& rule, std::uint64_t size) {
  ChunkSettings settings;
  settings.threads = threadsFor(rule, replaceValue, bytesIn, size, options.threads);
  settings.segmentSize = std::max<std::size_t>(options.segmentSize, 1);
  // Every thread holds a block and a segment's output, so the block is kept to the segment, which
  // it then reads in one call: less work in all than a few smaller reads (measured).
  settings.blockSize = std::clamp<std::size_t>(options.blockSize, 1, settings.segmentSize);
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

// The fixed --replace text, or the replacement file's next line for each match.
ReplacementSupply ReplaceRun::keepSupply() {
  ReplacementSupply supply;
  if (useString) {
    supply.fixed = replaceValue;
  } else {
    supply.context = this;
    supply.next = [](void* context, std::string_view& text) {
      return static_cast<ReplaceRun*>(context)->nextReplacement(text);
    };
  }
  return supply;
}

bool ReplaceRun::nextReplacement(std::string_view& text) {
  if (!replacementReady()) return false;
  text = collectLine(replacement, replacementSpill, JobFile::Replace);
  ++outcome.stats.replacementsTaken;
  return ioSucceeded(JobFile::Replace) && encodeReplacementLine(text);
}

// How a keep run ends once its blocks are done: the counts settled, the sink's rest written.
template <class Finish>
bool ReplaceRun::endKeep(BlocksEnd how, ByteSink& sink, bool& inputDone, Finish&& finishStats) {
  switch (how) {
    case BlocksEnd::Failed: return false;
    case BlocksEnd::Stopped: finishStats(); return end(JobEnd::Stopped);
    case BlocksEnd::Done: break;
  }
  inputDone = true;
  finishStats();
  return sink.flush() || ioSucceeded(JobFile::Output);
}

// The keep layout with the dialog's rule: what the rewriter cannot decide yet (a few bytes, or a
// span or line being held) stays for the next block.
bool ReplaceRun::runKeep() {
  const KeepRule rule =
      makeKeepRule(makeLineRewriter(mode, findText, beginText, endText, include), options.allSpans, unchanged);
  const std::size_t blockSize = std::clamp<std::size_t>(options.blockSize, 1, std::size_t{1} << 30);
  // Each replacement-file line goes to the match after the one before, which one thread decides.
  // The threads read the file from its start, where a mark passed on already lies.
  if (options.threads > 1 && useString && !streaming && markBytes == 0) {
    const std::uint64_t size = bytesIn.openSize();
    if (size >= options.parallelFrom) return runKeepInChunks(rule, size);
  }
  ByteSink sink;
  openSink(sink, blockSize);
  const ReplacementSupply supply = keepSupply();
  KeepState state;
  KeepCounts counts;
  LineCount lines;
  bool inputDone = false;
  JobStats& stats = outcome.stats;
  auto finishStats = [&] {
    stats.linesRead = lines.total(inputDone);
    stats.linesMatched = counts.linesMatched;
    stats.linesWritten = unchanged ? stats.linesRead : counts.linesMatched;
    stats.replacementsTaken = counts.matches;
  };
  auto step = [&](const char* data, std::size_t held, std::size_t got, bool atEnd, std::size_t& consumed) {
    if (options.countLines) lines.add(data + held - got, got);
    const KeepResult result = rewriteKeep(rule, state, data, held, atEnd, sink, supply, counts);
    if (result.end == KeepEnd::SinkFailed) return ioSucceeded(JobFile::Output);
    if (result.end == KeepEnd::ReplacementFailed) {
      // What was decided before the match that found no replacement stays, as whole lines do
      // in the dialog layout.
      sink.flush();
      finishStats();
      return false;
    }
    consumed = result.consumed;
    return true;
  };
  return endKeep(keepBlocks(sink, blockSize, false, step), sink, inputDone, finishStats);
}

// The keep layout with the command line's matcher: lines are cut from the blocks at each LF (a CR
// right before it belongs to the line end) and each goes whole through the matcher, since an
// expression may look at all of it; a line is held until its end is read. Every line is offered,
// the empty ones too, so that an expression such as ^$ finds them.
bool ReplaceRun::runKeepEdit() {
  EditScratch scratch = makeEditScratch(*edit);
  ReplacementTemplate fixed;
  TemplateError unused;
  if (useString) parseReplacement(*edit, replaceValue, fixed, unused);
  const std::size_t blockSize = std::clamp<std::size_t>(options.blockSize, 1, std::size_t{1} << 30);
  ByteSink sink;
  openSink(sink, blockSize);
  JobStats& stats = outcome.stats;
  const LiteralPattern& prefilter = edit->prefilter;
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
  // Where in the input the held bytes begin: a span offered is told its line's offset.
  std::uint64_t heldOffset = markBytes;
  // An expression or a map that may be searched over whole lines at once finds the lines with a
  // match itself, one search a match; the bytes from the step's start up to lineEndFree hold no LF.
  const EditMatcher& matcher = *edit;
  const bool mapOverBlock = matcher.kind == FindKind::Map && mapSearchesBlocks(matcher.map);
  bool overBlock = mapOverBlock || (matcher.kind == FindKind::Regex && matcher.mode == MatchMode::Text &&
                                    regexSearchesBlocks(matcher.regex[0]));
  auto setBlock = [&](std::string_view block) {
    if (mapOverBlock) return setMapBlock(scratch.map, block);
    setRegexBlock(scratch.regex[0], block);
    return true;
  };
  // A map's block search gives where a key ends, which lies in the same line as where it begins.
  auto searchBlock = [&](std::size_t from, std::size_t& start) {
    if (!mapOverBlock) return findInBlock(matcher.regex[0], scratch.regex[0], from, start);
    return findMapInBlock(matcher.map, scratch.map, from, start) ? RegexSearch::Found : RegexSearch::NotFound;
  };
  std::size_t lineEndFree = 0;
  // A map searched over blocks, with no observer to offer its spans to and no limits, puts a
  // line's hits at once: what editLine would put, without the work it does for every span.
  const bool mapDirect = mapOverBlock && options.observer == nullptr && !matcher.limits.any();
  std::string mapFailure;  // the automaton's scan does not fail
  auto putMapLine = [&](std::string_view line, auto& put) {
    findMapHits(matcher.map, scratch.map, line, scratch.hits, mapFailure);
    std::size_t copied = 0;
    for (const MapHit& hit : scratch.hits) {
      put(line.data() + copied, hit.start - copied);
      const std::string& value = matcher.values[hit.key];
      put(value.data(), value.size());
      copied = hit.stop;
      if (!options.allSpans) break;
    }
    if (scratch.hits.empty()) return false;
    put(line.data() + copied, line.size() - copied);
    return true;
  };
  // So does an expression searched over blocks whose every span becomes one fixed text (a template
  // without references), which leaves out the per-span work of editLine but not the search.
  const std::string_view plainText = useString && matcher.kind == FindKind::Regex
                                         ? plainReplacement(matcher, EditMatch{}, fixed, replaceValue)
                                         : std::string_view();
  const bool regexDirect =
      overBlock && !mapOverBlock && plainText.data() != nullptr && options.observer == nullptr && !matcher.limits.any();
  std::string regexFailure;
  // False when the search failed, which ends the run as editLine does.
  auto putRegexLine = [&](std::string_view line, auto& put, bool& matched) {
    EditCursor spanCursor;
    EditMatch match;
    std::size_t copied = 0;
    for (;;) {
      const EditSearch found = nextEditMatch(matcher, scratch, line, spanCursor, match, regexFailure);
      if (found == EditSearch::Failed) {
        outcome.detail = regexFailure;
        outcome.lineNumber = stats.linesRead;
        return end(JobEnd::MatchFailed);
      }
      if (found == EditSearch::NotFound) break;
      put(line.data() + copied, match.start - copied);
      put(plainText.data(), plainText.size());
      put(line.data() + match.stop, match.resume - match.stop);
      copied = match.resume;
      matched = true;
      ++stats.replacementsTaken;
      if (!options.allSpans) break;
    }
    if (matched) put(line.data() + copied, line.size() - copied);
    return true;
  };
  // Where every line is written and every hit taken, the block's lines need not even be cut apart.
  const bool mapWhole = mapDirect && unchanged && options.allSpans && mapHitsOverBlocks(matcher.map);
  std::uint64_t linesWithHits = 0;
  auto putBlockHits = [&](const char* data, const char* wholeEnd, bool atEnd) {
    findBlockHits(matcher.map, scratch.map, scratch.hits, linesWithHits);
    const char* copied = data;
    for (const MapHit& hit : scratch.hits) {
      sink.put(copied, static_cast<std::size_t>(data + hit.start - copied));
      sink.put(matcher.values[hit.key]);
      copied = data + hit.stop;
    }
    sink.put(copied, static_cast<std::size_t>(wholeEnd - copied));
    const std::uint64_t lines =
        countByte(data, wholeEnd, '\n') + (atEnd && wholeEnd > data && wholeEnd[-1] != '\n' ? 1 : 0);
    stats.linesRead += lines;
    stats.linesWritten += lines;
    stats.linesMatched += linesWithHits;
  };
  // Where every line is written too, such an expression's matches go straight out of the block,
  // a template expanded from the block's groups, and the block's lines are counted at once.
  const bool regexWhole =
      overBlock && !mapOverBlock && useString && unchanged && options.observer == nullptr && !matcher.limits.any();
  GroupSpans& blockGroups = scratch.groups[0];
  std::string expanded;
  // False when a line's search failed, which ends the run at that line as the line by line search
  // does: what was put of the line is taken back where the sink still holds it.
  auto putRegexBlock = [&](const char* data, const char* from, const char* wholeEnd, bool atEnd) {
    const std::string_view block(data, static_cast<std::size_t>(wholeEnd - data));
    const char* copied = from;
    std::size_t next = static_cast<std::size_t>(from - data);
    // The LF (or the block's end) after the last match, and what has gone out since its line's
    // first match.
    const char* matchedLineEnd = nullptr;
    const char* lineFirstMatch = nullptr;
    std::size_t putSinceFirst = 0;
    std::size_t failedLine = 0;
    for (;;) {
      const RegexSearch found =
          nextMatchInBlock(matcher.regex[0], scratch.regex[0], next, blockGroups, failedLine, regexFailure);
      if (found == RegexSearch::NotFound) break;
      if (found == RegexSearch::Failed) {
        const char* const lineStart = data + failedLine;
        if (lineStart >= copied) {
          sink.put(copied, static_cast<std::size_t>(lineStart - copied));
        } else {
          --stats.linesMatched;
          const std::size_t linePut = static_cast<std::size_t>(lineFirstMatch - lineStart) + putSinceFirst;
          sink.settleRange();
          if (sink.used >= linePut) sink.used -= linePut;
        }
        const std::uint64_t linesBefore = countByte(from, lineStart, '\n');
        stats.linesWritten += linesBefore;
        stats.linesRead += linesBefore + 1;
        outcome.detail = regexFailure;
        outcome.lineNumber = stats.linesRead;
        end(JobEnd::MatchFailed);
        sink.flush();
        return false;
      }
      const char* const start = data + blockGroups[0].start;
      const char* const stop = data + blockGroups[0].stop;
      if (matchedLineEnd == nullptr || start > matchedLineEnd) {
        ++stats.linesMatched;
        matchedLineEnd = findByte(stop, wholeEnd, '\n');
        lineFirstMatch = start;
        putSinceFirst = 0;
      } else {
        putSinceFirst += static_cast<std::size_t>(start - copied);
      }
      sink.put(copied, static_cast<std::size_t>(start - copied));
      std::string_view made = plainText;
      if (made.data() == nullptr) {
        expanded.clear();
        expandTemplate(fixed, block, blockGroups[0], {&blockGroups}, expanded);
        made = expanded;
      }
      sink.put(made);
      putSinceFirst += made.size();
      copied = stop;
      ++stats.replacementsTaken;
      next = static_cast<std::size_t>((options.allSpans ? stop : matchedLineEnd + 1) - data);
    }
    sink.put(copied, static_cast<std::size_t>(wholeEnd - copied));
    const std::uint64_t lines =
        countByte(from, wholeEnd, '\n') + (atEnd && wholeEnd > from && wholeEnd[-1] != '\n' ? 1 : 0);
    stats.linesRead += lines;
    stats.linesWritten += lines;
    return true;
  };
  auto step = [&](const char* data, std::size_t held, std::size_t, bool atEnd, std::size_t& consumed) {
    const char* const end = data + held;
    const char* at = data;
    // The whole lines of the held bytes, the last one without its LF at the end of the input.
    const char* wholeEnd = end;
    if (overBlock && !atEnd) {
      const char* const lastLf = findLastByte(data + lineEndFree, end, '\n');
      wholeEnd = lastLf != nullptr ? lastLf + 1 : data;
      lineEndFree = lastLf != nullptr ? 0 : held;
    }
    if (overBlock && !setBlock(std::string_view(data, static_cast<std::size_t>(wholeEnd - data)))) overBlock = false;
    for (;;) {
      if (overBlock && mapWhole) {
        putBlockHits(data, wholeEnd, atEnd);
        at = wholeEnd;
        break;
      }
      if (overBlock && regexWhole) {
        if (!putRegexBlock(data, at, wholeEnd, atEnd)) return false;
        at = wholeEnd;
        break;
      }
      if (overBlock) {
        std::size_t start = 0;
        const RegexSearch found = searchBlock(static_cast<std::size_t>(at - data), start);
        // Where PCRE2 gives up over the block, the lines are matched one by one from here.
        if (found == RegexSearch::Failed) {
          overBlock = false;
          setBlock({});
        }
        const char* const candidate = found == RegexSearch::Found    ? data + start
                                      : found == RegexSearch::Failed ? at
                                                                     : wholeEnd;
        const char* const lastLf = findLastByte(at, candidate, '\n');
        const char* const lineStart = found == RegexSearch::NotFound ? wholeEnd : lastLf != nullptr ? lastLf + 1 : at;
        passOver(at, lineStart, lineStart == end && atEnd && lineStart > at && end[-1] != '\n');
        if (lineStart != at) lfSearched = 0;
        at = lineStart;
        if (found == RegexSearch::NotFound) {
          lfSearched = static_cast<std::size_t>(end - at);
          break;
        }
      }
      const std::size_t open = static_cast<std::size_t>(end - at);
      if (!overBlock && !prefilter.text.empty()) {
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
      sink.settleRange();
      const std::size_t lineMark = sink.used;
      std::size_t linePut = 0;
      auto put = [&sink, &linePut](const char* bytes, std::size_t size) {
        sink.putHere(bytes, size);
        linePut += size;
      };
      SpanOffer where;
      where.lineNumber = stats.linesRead;
      where.lineOffset = heldOffset + static_cast<std::uint64_t>(at - data);
      where.lineEnd = std::string_view(textEnd, static_cast<std::size_t>(next - textEnd));
      where.fileOffset = where.lineOffset;
      where.fileEnd = heldOffset + static_cast<std::uint64_t>(next - data);
      if (mapDirect) {
        matched = putMapLine(line, put);
      } else if (regexDirect ? !putRegexLine(line, put, matched)
                             : !editLine(line, scratch, fixed, false, put, matched, &where)) {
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
    if (overBlock) {
      // The bytes left for the next step are the start of a line, without a LF.
      setBlock({});
      lineEndFree = static_cast<std::size_t>(end - at);
    }
    if (sink.failed) return ioSucceeded(JobFile::Output);
    consumed = static_cast<std::size_t>(at - data);
    heldOffset += consumed;
    return true;
  };
  return endLines(keepBlocks(sink, blockSize, true, step), sink);
}

// The bytes of the input from offset to its end, read again and written as they were.
bool ReplaceRun::copyFrom(std::uint64_t offset, ByteSink& sink, std::size_t blockSize) {
  std::vector<char> piece(blockSize);
  for (;;) {
    std::size_t got = 0;
    if (const std::uint32_t code = bytesIn.readAt(offset, piece.data(), blockSize, got)) {
      return badFile(JobFile::Input, code);
    }
    if (got == 0) return true;
    sink.put(piece.data(), got);
    if (sink.failed) return ioSucceeded(JobFile::Output);
    offset += got;
  }
}

// The keep layout with matches across line ends: the window of the stream that a match may still
// take stays held, up to the limit; an open literal span of a regular file is let go of and its
// bytes read again should it never close.
namespace {

// The lines an observer is shown of a match across lines: the line ends counted so far and the
// bytes of the line under way up to where they are counted, so that a match's first line may
// begin in bytes that have left the window. A line longer than kMostHead is shown from its last
// kMostHead bytes before the match.
struct LinesBehind {
  static constexpr std::size_t kMostHead = std::size_t{1} << 20;
  std::uint64_t countedTo = 0;
  std::uint64_t lineEnds = 0;
  std::string head;  // the bytes [countedTo - head.size(), countedTo) of the line under way
  // Where the lines lie in the file: after its mark, and for UTF-16 read as UTF-8 (wide) in units,
  // unitsCounted of them up to countedTo.
  std::uint64_t fileStart = 0;
  bool wide = false;
  bool bigEndian = false;
  std::uint64_t unitsCounted = 0;

  std::uint64_t fileBytesOf(std::string_view text) const { return wide ? 2 * unitsOfUtf8(text) : text.size(); }

  // Counts on to `to` through the window's bytes, which begin at `base` <= countedTo.
  void advance(std::string_view window, std::uint64_t base, std::uint64_t to) {
    if (to <= countedTo) return;
    const char* from = window.data() + (countedTo - base);
    const char* const end = window.data() + (to - base);
    if (wide) unitsCounted += unitsOfUtf8(std::string_view(from, static_cast<std::size_t>(end - from)));
    for (const char* lf; (lf = static_cast<const char*>(std::memchr(from, '\n', end - from))) != nullptr;) {
      ++lineEnds;
      head.clear();
      from = lf + 1;
    }
    head.append(from, static_cast<std::size_t>(end - from));
    if (head.size() > kMostHead) head.erase(0, head.size() - kMostHead);
    countedTo = to;
  }

  // The offer of window[start, stop) becoming `replacement`: its lines from the first one's start
  // to the line end after the match (in `lines`, which the offer's views point into).
  SpanOffer offerOf(const MultilineOffer& match, std::string& lines) {
    advance(match.window, match.base, match.base + match.start);
    SpanOffer span;
    span.lineNumber = lineEnds + 1;
    span.lineOffset = countedTo - head.size();
    // A match that ends with a line end ends its lines there, that line end among them (so the
    // match lies within span.line); any other goes on to the line end after it.
    const std::string_view window = match.window;
    const bool endsLine = match.stop > match.start && window[match.stop - 1] == '\n';
    const std::size_t lf = endsLine ? std::string_view::npos : window.find('\n', match.stop);
    std::size_t textEnd = endsLine ? match.stop : lf == std::string_view::npos ? window.size() : lf;
    const std::size_t lineEnd = lf == std::string_view::npos ? textEnd : lf + 1;
    if (lf != std::string_view::npos && lf > match.stop && window[lf - 1] == '\r') textEnd = lf - 1;
    lines.assign(head);
    lines.append(window.data() + match.start, textEnd - match.start);
    span.line = lines;
    span.lineEnd = window.substr(textEnd, lineEnd - textEnd);
    span.start = head.size();
    span.stop = head.size() + (match.stop - match.start);
    span.replacement = match.replacement;
    span.fileOffset = fileStart + (wide ? 2 * unitsCounted : countedTo) - fileBytesOf(head);
    span.fileEnd = span.fileOffset + fileBytesOf(lines) + fileBytesOf(span.lineEnd);
    span.utf16 = wide;
    span.bigEndian = bigEndian;
    return span;
  }
};

}  // namespace

bool ReplaceRun::runKeepMultiline() {
  const EditMatcher& matcher = *edit;
  EditScratch scratch = makeEditScratch(matcher);
  ReplacementTemplate fixed;
  const bool parsedFixed = useString && matcher.kind == FindKind::Regex;
  if (parsedFixed) {
    // The command line checked the text before the run.
    TemplateError unused;
    parseReplacement(matcher, replaceValue, fixed, unused);
  }
  const std::size_t blockSize = std::clamp<std::size_t>(options.blockSize, 1, std::size_t{1} << 30);
  ByteSink sink;
  openSink(sink, blockSize);
  const ReplacementSupply supply = keepSupply();
  // An observer is shown each match whole, so a span is never let go to be read again.
  // Nor is a span of UTF-16 read as UTF-8, whose offsets are not the file's.
  MultilineRule rule{matcher, options.allSpans, std::max<std::size_t>(options.maxSpan, 1),
                     !streaming && options.observer == nullptr && !wideStream};
  LinesBehind behind;
  behind.fileStart = markBytes;
  behind.wide = wideStream;
  behind.bigEndian = textEncoding == TextEncoding::Utf16BE;
  std::string offeredLines;
  struct Offering {
    SpanObserver* observer;
    LinesBehind& behind;
    std::string& lines;
  };
  Offering offering{options.observer, behind, offeredLines};
  if (options.observer != nullptr) {
    rule.offerContext = &offering;
    rule.offer = [](void* context, const MultilineOffer& match) {
      Offering& asked = *static_cast<Offering*>(context);
      return asked.observer->offer(asked.behind.offerOf(match, asked.lines));
    };
  }
  MultilineState state;
  MultilineCounts counts;
  LineCount lines;
  bool inputDone = false;
  JobStats& stats = outcome.stats;
  auto finishStats = [&] {
    stats.linesRead = lines.total(inputDone);
    stats.linesMatched = counts.matches;
    stats.linesWritten = stats.linesRead;
    stats.replacementsTaken = counts.matches;
    stats.spansGivenUp = counts.givenUp;
  };
  auto step = [&](const char* data, std::size_t held, std::size_t got, bool atEnd, std::size_t& consumed) {
    lines.add(data + held - got, got);
    MultilineResult result =
        rewriteMultiline(rule, state, scratch, data, held, atEnd, sink, supply, parsedFixed ? &fixed : nullptr, counts);
    switch (result.end) {
      case MultilineEnd::Unclosed:
        if (!copyFrom(markBytes + state.openAt, sink, blockSize)) return false;
        break;
      case MultilineEnd::More: break;
      case MultilineEnd::SinkFailed: return ioSucceeded(JobFile::Output);
      case MultilineEnd::ReplacementFailed:
        // What was decided before the match that found no replacement stays.
        sink.flush();
        finishStats();
        return false;
      case MultilineEnd::MatchFailed:
        sink.flush();
        finishStats();
        outcome.detail = std::move(result.failure);
        outcome.lineNumber = lines.lineEnds + 1;
        return end(JobEnd::MatchFailed);
    }
    consumed = result.consumed;
    if (rule.offer != nullptr) behind.advance(std::string_view(data, held), state.base - consumed, state.base);
    return true;
  };
  // What a match may look back at is held beside the open match.
  const std::size_t mostHeld = rule.limit + regexLookbehind(matcher.lines.whole);
  const bool done = endKeep(keepBlocks(sink, blockSize, false, step, mostHeld), sink, inputDone, finishStats);
  if (!done && outcome.end != JobEnd::Normal) return false;
  return (!wideStream || wideStreamSound()) && done;
}

}  // namespace tarnwick
