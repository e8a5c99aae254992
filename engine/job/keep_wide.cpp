// The keep layout on UTF-16 text: lines end at a LF unit (a CR unit right before it belongs to the
// line end), the texts are searched for in the file's own bytes at unit boundaries only, and every
// byte that is no part of a span goes out as it came. A file that is no whole UTF-16 text where it
// matters (an odd number of bytes, a surrogate torn from its pair beside a span or a line end) ends
// the run, so that its result is never used.
#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "job/keep_blocks.h"
#include "match/byte_search.h"
#include "rewrite/wide_lines.h"

namespace tarnwick {

namespace {

constexpr std::uint16_t kCarriageReturnUnit = 0x000D;
constexpr std::uint16_t kLineFeedUnit = 0x000A;

// True when a span or line edge at `at` falls between the two halves of a surrogate pair, or
// beside a half without its partner: the text around it is no whole UTF-16.
bool tornAt(const char* begin, const char* at, const char* end, UnitOrder order) {
  if (at - begin >= 2 && isHighSurrogate(unitAt(at - 2, order))) return true;
  return end - at >= 2 && isLowSurrogate(unitAt(at, order));
}

// The end of the text of a line [lineStart, lf) whose LF unit is at lf (end when there is none):
// the CR unit of a CR LF belongs to the line end.
const char* textEndOf(const char* lineStart, const char* lf, const char* end, UnitOrder order) {
  return lf != end && lf - lineStart >= 2 && unitAt(lf - 2, order) == kCarriageReturnUnit ? lf - 2 : lf;
}

// Whether `offset` of the UTF-8 text falls on a continuation byte, inside a character.
bool insideCharacter(std::string_view utf8, std::size_t offset) {
  return offset < utf8.size() && (static_cast<unsigned char>(utf8[offset]) & 0xC0) == 0x80;
}

// How many units utf8[from, to) takes; ascii: the whole text is ASCII, a unit a byte.
std::uint64_t unitsBetween(std::string_view utf8, bool ascii, std::size_t from, std::size_t to) {
  return ascii ? to - from : unitsOfUtf8Within(utf8, from, to);
}

}  // namespace

// One line through the command line's matcher, in its UTF-8 form `text` (a lone surrogate as
// U+FFFD, `lone` of them). A line with a span has no lone surrogate, or the run ends, so its UTF-8
// form is its units exactly: the new line is made in UTF-8 and converted once, the line's own
// bytes and ASCII replacements alike, and a replacement beyond ASCII is converted on its own
// (through the system's converter where it has no UTF-16 form of its own). A span edge inside a
// character ends the run too, rather than damage the text.
template <class Put>
bool ReplaceRun::editWideLine(std::string_view text, std::size_t lone, const UnitOrder& order, EditScratch& scratch,
                              const ReplacementTemplate& fixed, Put&& emit, bool& matched, SpanOffer& where) {
  const std::less<const char*> before;
  bool split = false;
  bool unencoded = false;
  std::string failure;
  wideMade.clear();
  wideMadeUnits.clear();
  auto isContinuation = [](char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; };
  auto convertMade = [&] {
    appendUtf8AsUnits(wideMade, order, wideMadeUnits);
    wideMade.clear();
  };
  auto put = [&](const char* bytes, std::size_t size) {
    if (size == 0 || split || unencoded) return;
    if (!before(bytes, text.data()) && !before(text.data() + text.size(), bytes + size)) {
      const std::size_t stop = static_cast<std::size_t>(bytes - text.data()) + size;
      split = isContinuation(bytes[0]) || (stop < text.size() && isContinuation(text[stop]));
      if (!split) wideMade.append(bytes, size);
      return;
    }
    const std::string_view made(bytes, size);
    if (std::all_of(made.begin(), made.end(), [](char byte) { return static_cast<unsigned char>(byte) < 0x80; })) {
      wideMade.append(made);
      return;
    }
    convertMade();
    // The converter is asked only for the reason a replacement has no UTF-16 form.
    encodedLine.clear();
    unencoded = appendUtf8AsUnits(made, order, encodedLine, false) != size &&
                !options.encodeText(made, textEncoding, encodedLine, failure);
    if (!unencoded) wideMadeUnits.append(encodedLine);
  };
  ++outcome.stats.linesRead;
  where.lineNumber = outcome.stats.linesRead;
  if (!editLine(text, scratch, fixed, false, put, matched, &where)) return false;
  if (split) {
    return textFailed("a match begins or ends inside a character of the UTF-16 text (a text that is no whole UTF-8)",
                      outcome.stats.linesRead);
  }
  if (unencoded) return textFailed("the replacement has no UTF-16 form: " + failure, outcome.stats.linesRead);
  if (matched && lone != 0) {
    return textFailed("torn UTF-16: a lone surrogate in a line with a match", outcome.stats.linesRead);
  }
  if (matched) {
    convertMade();
    emit(wideMadeUnits.data(), wideMadeUnits.size());
  }
  return true;
}

bool ReplaceRun::runKeepWide() {
  const UnitOrder order{textEncoding == TextEncoding::Utf16BE};
  const LineRewriter rule = makeLineRewriter(mode, findText, beginText, endText, include);
  // Every line with a span holds this text; through the matcher, the units of its prefilter, and
  // every line is looked at when it has none that its units can be searched for.
  std::string filter;
  const bool filtered = wideEdit && !edit->prefilter.text.empty() && !edit->prefilter.ignoreCase &&
                        appendUtf8AsUnits(edit->prefilter.text, order, filter, false) == edit->prefilter.text.size();
  const std::string& first = wideEdit                     ? filter
                             : mode == MatchMode::Text    ? findText
                             : mode == MatchMode::EndOnly ? endText
                                                          : beginText;
  const bool never =
      holdsLineFeedUnit(findText, order) || holdsLineFeedUnit(beginText, order) || holdsLineFeedUnit(endText, order);
  const std::size_t blockSize = std::clamp<std::size_t>(options.blockSize, 1, std::size_t{1} << 30);
  ByteSink sink;
  openSink(sink, blockSize);
  const ReplacementSupply supply = keepSupply();
  JobStats& stats = outcome.stats;
  EditScratch scratch;
  ReplacementTemplate fixed;
  if (wideEdit) {
    scratch = makeEditScratch(*edit);
    TemplateError unused;
    if (useString) parseReplacement(*edit, replaceValue, fixed, unused);
  }
  // How far from `at` the first text and the line end were looked for in vain, so that a long line
  // is not searched again from its start with every block.
  std::size_t firstSearched = 0;
  std::size_t lfSearched = 0;
  std::uint64_t heldOffset = markBytes;
  // An observer is shown each line in UTF-8, its offset counted in that text as ripgrep counts a
  // file it transcodes: from the first character after the mark.
  SpanOffer where;
  where.utf16 = true;
  where.bigEndian = order.bigEndian;
  auto torn = [&](const char* data, const char* at, const char* why) {
    sink.flush();
    return textFailed(
        "torn UTF-16 at byte " + std::to_string(heldOffset + static_cast<std::uint64_t>(at - data)) + ": " + why, 0);
  };
  auto passOver = [&](const char* from, const char* to, bool lastLineOpen) {
    if (from == to) return;
    // The matcher's line limits and an observer's line numbers count the lines passed over.
    if (options.countLines || wideEdit) {
      stats.linesRead += countLineFeedUnits(from, to, order) + (lastLineOpen ? 1 : 0);
    }
    if (wideEdit && options.observer != nullptr) {
      where.lineOffset += utf8SizeOfUnits({from, static_cast<std::size_t>(to - from)}, order);
    }
    if (unchanged) sink.put(from, static_cast<std::size_t>(to - from));
  };
  // The line [at, next) of the held bytes at data, its text ending at textEnd, through the matcher in
  // its UTF-8 form; false when the run ends.
  auto editWide = [&](const char* data, const char* at, const char* textEnd, const char* next, std::string_view text,
                      std::size_t lone) {
    const std::size_t lineMark = sink.used;
    std::size_t linePut = 0;
    auto put = [&sink, &linePut](const char* bytes, std::size_t size) {
      sink.put(bytes, size);
      linePut += size;
    };
    static constexpr std::string_view kLineEnds = "\r\n";
    const std::size_t lineEndUnits = static_cast<std::size_t>(next - textEnd) / 2;
    where.lineEnd = kLineEnds.substr(2 - lineEndUnits);
    where.fileOffset = heldOffset + static_cast<std::uint64_t>(at - data);
    where.fileEnd = heldOffset + static_cast<std::uint64_t>(next - data);
    bool matched = false;
    if (!editWideLine(text, lone, order, scratch, fixed, put, matched, where)) {
      // What was decided before this line stays, as whole lines do in the dialog layout.
      if (sink.used == lineMark + linePut) sink.used = lineMark;
      sink.flush();
      return false;
    }
    if (matched) {
      ++stats.linesMatched;
      sink.put(textEnd, static_cast<std::size_t>(next - textEnd));
    } else if (unchanged) {
      sink.put(at, static_cast<std::size_t>(next - at));
    }
    if (sink.failed) return ioSucceeded(JobFile::Output);
    where.lineOffset += text.size() + where.lineEnd.size();
    return true;
  };
  // An expression that may be searched over whole lines at once (as the UTF-8 text is) is searched
  // so over runs of whole lines in their UTF-8 form, each converted in one piece: the lines before a
  // match go on as their units came, and only a matched line is edited. With a prefilter, only the
  // lines from a candidate's on are converted, pieceBytes of them (a whole line at the least): the
  // candidate's line alone where candidates are sparse, which then cost little more than their own
  // lines, and ever more lines while each candidate lies close after the last piece. A piece with a lone
  // surrogate goes line by line, which tells where it lies; so does the rest of the run once PCRE2
  // gives up over a piece.
  constexpr std::size_t kFirstGrownPiece = 1024;
  constexpr std::size_t kMostPieceBytes = 16384;
  std::size_t pieceBytes = 0;
  // So is a literal that Unicode's folding or word rule made an expression of.
  const bool expression =
      wideEdit && (edit->kind == FindKind::Regex || (edit->kind == FindKind::Literal && edit->regex[0].compiled));
  bool overBlock = expression && edit->mode == MatchMode::Text && regexSearchesBlocks(edit->regex[0]);
  // A map whose scan over a block stands for its lines' hits, with every hit taken, every line
  // written and no observer or limits, puts a piece's hits straight out too, each value in units
  // made once.
  std::vector<std::string> valueUnits;
  bool mapDirect = wideEdit && edit->kind == FindKind::Map && mapHitsOverBlocks(edit->map) && unchanged &&
                   options.allSpans && options.observer == nullptr && !edit->limits.any() && supply.next == nullptr;
  for (std::size_t key = 0; mapDirect && key < edit->values.size(); ++key) {
    valueUnits.emplace_back();
    mapDirect = appendUtf8AsUnits(edit->values[key], order, valueUnits.back(), false) == edit->values[key].size();
  }
  overBlock = overBlock || mapDirect;
  Utf8View blockView;
  // The held bytes from the step's start up to lineEndFree hold no LF unit.
  std::size_t lineEndFree = 0;
  // The whole lines [at, pieceEnd) of the held bytes at data edited over their UTF-8 form; false
  // when they are to go line by line from `at` instead, or, with stopped, when the run ends.
  // lastOpen: the last of them is the input's last line, without a line end.
  // Where every line is written and every span becomes the replacement text, with no observer and
  // no limits, a piece's matches go straight out: the units between them are the file's own, so no
  // matched line is rebuilt in UTF-8 and converted back. A replacement that does not depend on the
  // match is converted once; so are a template's texts, its references taken from the file's own
  // units (a template that changes case is expanded in UTF-8 and each expansion converted).
  std::string plainUnits;
  const bool expressionOverBlock = overBlock && !mapDirect;
  const std::string_view plainText =
      expressionOverBlock && useString ? plainReplacement(*edit, EditMatch{}, fixed, replaceValue) : std::string_view();
  const bool direct =
      expressionOverBlock && useString && unchanged && options.observer == nullptr && !edit->limits.any() &&
      supply.next == nullptr &&
      (plainText.data() == nullptr || appendUtf8AsUnits(plainText, order, plainUnits, false) == plainText.size());
  std::vector<std::string> templateUnits;  // each text piece of the template in units
  bool unitsTemplate = direct && plainText.data() == nullptr && !fixed.changesCase;
  for (const TemplatePiece& piece : fixed.pieces) {
    templateUnits.emplace_back();
    if (unitsTemplate && piece.kind == TemplatePiece::Kind::Text) {
      unitsTemplate = appendUtf8AsUnits(piece.text, order, templateUnits.back(), false) == piece.text.size();
    }
  }
  GroupSpans& pieceGroups = scratch.groups[0];
  std::string pieceFailure;
  // A line's matches, taken before any goes out: where each lies in the units, and where its
  // replacement ends in lineMade (a template's expansions, one after another).
  struct DirectSpan {
    const char* start;
    const char* stop;
    std::size_t madeEnd;
  };
  std::vector<DirectSpan> lineSpans;
  std::string lineMade;
  std::string expanded;
  // The template expanded into lineMade in units: its texts as converted, the span's units
  // [startUnits, stopUnits), a group's from groupUnits(group, from, to); false, the expansion left
  // unfinished, where a group has no units of its own there.
  auto expandInUnits = [&](const char* startUnits, const char* stopUnits, auto&& groupUnits) {
    for (std::size_t i = 0; i < fixed.pieces.size(); ++i) {
      const TemplatePiece& piece = fixed.pieces[i];
      if (piece.kind == TemplatePiece::Kind::Text) {
        lineMade += templateUnits[i];
      } else if (piece.kind == TemplatePiece::Kind::Span) {
        lineMade.append(startUnits, static_cast<std::size_t>(stopUnits - startUnits));
      } else if (piece.marker == 0 && piece.group < pieceGroups.size() &&
                 pieceGroups[piece.group].start != kUnsetGroup.start) {
        const char* from = nullptr;
        const char* to = nullptr;
        if (!groupUnits(pieceGroups[piece.group], from, to)) return false;
        lineMade.append(from, static_cast<std::size_t>(to - from));
      }
    }
    return true;
  };
  // A matched line's spans put out, each after the units before it, from `at` on.
  auto putLineSpans = [&](const char*& at) {
    ++stats.linesMatched;
    std::size_t madeFrom = 0;
    for (const DirectSpan& span : lineSpans) {
      sink.put(at, static_cast<std::size_t>(span.start - at));
      if (plainText.data() != nullptr) {
        sink.put(plainUnits);
      } else {
        sink.put(lineMade.data() + madeFrom, span.madeEnd - madeFrom);
        madeFrom = span.madeEnd;
      }
      ++stats.replacementsTaken;
      at = span.stop;
    }
  };
  // The lines of the piece before lineUnits put out; the rest is left to the lines one by one.
  auto leavePiece = [&](const char* pieceStart, const char* lineUnits, const char*& at) {
    sink.put(at, static_cast<std::size_t>(lineUnits - at));
    stats.linesRead += countLineFeedUnits(pieceStart, lineUnits, order);
    at = lineUnits;
    return false;
  };
  // The piece [at, pieceEnd) in its UTF-8 form `block` put out directly; false when the lines from
  // `at` on are to go one by one instead (a search that failed, a span edge inside a character),
  // which then end the run as they would have.
  auto putPieceDirect = [&](std::string_view block, const char* pieceEnd, bool lastOpen, const char*& at) {
    auto inside = [block](std::size_t offset) { return insideCharacter(block, offset); };
    const char* const pieceStart = at;
    // A byte for every unit: the piece is ASCII, its offsets the same in both forms.
    const bool asciiPiece = 2 * block.size() == static_cast<std::size_t>(pieceEnd - at);
    auto unitsOf = [asciiPiece, block](std::size_t from, std::size_t to) {
      return unitsBetween(block, asciiPiece, from, to);
    };
    std::size_t viewed = 0;  // the block offset that `at` stands for
    auto unitsAt = [&](std::size_t offset) { return at + 2 * unitsOf(viewed, offset); };
    // The match just found, whose units lie at [startUnits, stopUnits), expanded into lineMade;
    // false when the expansion has no UTF-16 form, which the lines one by one then say.
    auto expandMatch = [&](const char* startUnits, const char* stopUnits) {
      const GroupSpan match = pieceGroups[0];
      // A group outside its match (a lookbehind's) or cut inside a character is expanded in
      // UTF-8, as the lines would expand it.
      auto groupUnits = [&](GroupSpan group, const char*& from, const char*& to) {
        if (group.start < match.start || group.stop > match.stop || inside(group.start) || inside(group.stop)) {
          return false;
        }
        // A match of as many units as bytes is ASCII, a unit a byte.
        const bool ascii = static_cast<std::size_t>(stopUnits - startUnits) == 2 * (match.stop - match.start);
        from = startUnits + 2 * unitsBetween(block, ascii, match.start, group.start);
        to = from + 2 * unitsBetween(block, ascii, group.start, group.stop);
        return true;
      };
      const std::size_t before = lineMade.size();
      if (unitsTemplate && expandInUnits(startUnits, stopUnits, groupUnits)) return true;
      lineMade.resize(before);
      expanded.clear();
      expandTemplate(fixed, block, match, {&pieceGroups}, expanded);
      return appendUtf8AsUnits(expanded, order, lineMade, false) == expanded.size();
    };
    std::size_t next = 0;
    std::size_t failedLine = 0;
    bool done = false;
    // The search from `next` was made already, looking past the last matched line for its spans:
    // its answer is in found and pieceGroups.
    bool held = false;
    RegexSearch found = RegexSearch::NotFound;
    while (!done) {
      if (!held)
        found = nextMatchInBlock(edit->regex[0], scratch.regex[0], next, pieceGroups, failedLine, pieceFailure);
      held = false;
      if (found == RegexSearch::NotFound) break;
      if (found == RegexSearch::Failed) next = failedLine;
      // The line of this match, all its spans taken before any goes out.
      // `next` begins a line: the match's begins after the last LF between them.
      const char* const lastLf = found == RegexSearch::Failed
                                     ? nullptr
                                     : findLastByte(block.data() + next, block.data() + pieceGroups[0].start, '\n');
      const std::size_t lineStart = found == RegexSearch::Failed ? failedLine
                                    : lastLf == nullptr          ? next
                                                                 : static_cast<std::size_t>(lastLf - block.data()) + 1;
      bool sound = found == RegexSearch::Found;
      lineSpans.clear();
      lineMade.clear();
      const std::size_t lf = block.find('\n', sound ? pieceGroups[0].stop : lineStart);
      const std::size_t lineEnd = lf == std::string_view::npos ? block.size() : lf;
      // Where the units of the spans taken so far end.
      const char* spanUnits = at;
      std::size_t spanViewed = viewed;
      while (sound) {
        const std::size_t start = pieceGroups[0].start;
        const std::size_t stop = pieceGroups[0].stop;
        if (inside(start) || inside(stop)) {
          sound = false;
          break;
        }
        const char* const startUnits = spanUnits + 2 * unitsOf(spanViewed, start);
        const char* const stopUnits = startUnits + 2 * unitsOf(start, stop);
        spanUnits = stopUnits;
        spanViewed = stop;
        if (plainText.data() == nullptr && !expandMatch(startUnits, stopUnits)) {
          sound = false;
          break;
        }
        lineSpans.push_back({startUnits, stopUnits, lineMade.size()});
        if (!options.allSpans) break;
        found = nextMatchInBlock(edit->regex[0], scratch.regex[0], stop, pieceGroups, failedLine, pieceFailure);
        if (found == RegexSearch::Failed) sound = false;
        if (found != RegexSearch::Found || pieceGroups[0].start > lineEnd) {
          // No span lies between here and the line's end: the next line's search starts past
          // it and finds the same.
          held = sound;
          break;
        }
      }
      if (!sound) {
        return leavePiece(pieceStart, unitsAt(lineStart), at);
      }
      putLineSpans(at);
      viewed = spanViewed;
      // The next line's search starts past this line (unless its answer is held).
      done = lf == std::string_view::npos;
      next = done ? block.size() : lf + 1;
    }
    sink.put(at, static_cast<std::size_t>(pieceEnd - at));
    stats.linesRead += countLineFeedUnits(pieceStart, pieceEnd, order) + (lastOpen && pieceStart < pieceEnd ? 1 : 0);
    at = pieceEnd;
    return true;
  };
  // Where PCRE2 has 16-bit units, the same goes without the UTF-8 form: the expression is matched
  // in the file's own units (swapped into the machine's order where that differs), so that no
  // offset is mapped between the forms. A template that changes case still takes the UTF-8 form.
  bool unitsDirect = direct && (plainText.data() != nullptr || unitsTemplate) && regexSearchesUnits(edit->regex[0]);
  const bool nativeOrder = order.bigEndian == (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__);
  std::u16string swapped;
  // The piece [at, pieceEnd) put out from its units; false when the lines from `at` on are to take
  // the UTF-8 form instead: a lone surrogate in the piece, a span edge inside a pair, PCRE2
  // giving up (from then on, for the rest of the run).
  auto putPieceInUnits = [&](const char* pieceEnd, bool lastOpen, const char*& at) {
    const std::size_t size = static_cast<std::size_t>(pieceEnd - at) / 2;
    if (!surrogatesPaired({at, 2 * size}, order)) return false;
    std::u16string_view block;
    if (nativeOrder && reinterpret_cast<std::uintptr_t>(at) % alignof(char16_t) == 0) {
      block = std::u16string_view(reinterpret_cast<const char16_t*>(at), size);
    } else {
      swapped.resize(size);
      for (std::size_t i = 0; i < size; ++i) swapped[i] = static_cast<char16_t>(unitAt(at + 2 * i, order));
      block = swapped;
    }
    const char* const pieceStart = at;
    auto bytesAt = [pieceStart](std::size_t unit) { return pieceStart + 2 * unit; };
    auto splitsPair = [&](std::size_t unit) { return unit < size && isLowSurrogate(block[unit]); };
    std::size_t next = 0;
    std::size_t failedLine = 0;
    bool held = false;  // as in putPieceDirect
    RegexSearch found = RegexSearch::NotFound;
    for (;;) {
      if (!held) {
        found = nextMatchInUnits(edit->regex[0], scratch.regex[0], block, next, pieceGroups, failedLine, pieceFailure);
      }
      held = false;
      if (found == RegexSearch::NotFound) break;
      // The line of this match, all its spans taken before any goes out.
      std::size_t lineStart = failedLine;
      if (found == RegexSearch::Found) {
        const std::size_t lastLf = block.substr(next, pieceGroups[0].start - next).rfind(u'\n');
        lineStart = lastLf == std::u16string_view::npos ? next : next + lastLf + 1;
      }
      bool sound = found == RegexSearch::Found;
      lineSpans.clear();
      lineMade.clear();
      const char* const lf = sound ? findLineFeedUnit(bytesAt(pieceGroups[0].stop), pieceEnd, order) : pieceEnd;
      const std::size_t lineEnd = static_cast<std::size_t>(lf - pieceStart) / 2;
      while (sound) {
        const GroupSpan match = pieceGroups[0];
        if (splitsPair(match.start) || splitsPair(match.stop)) {
          sound = false;
          break;
        }
        auto groupUnits = [&](GroupSpan group, const char*& from, const char*& to) {
          from = bytesAt(group.start);
          to = bytesAt(group.stop);
          return !splitsPair(group.start) && !splitsPair(group.stop);
        };
        if (plainText.data() == nullptr && !expandInUnits(bytesAt(match.start), bytesAt(match.stop), groupUnits)) {
          sound = false;
          break;
        }
        lineSpans.push_back({bytesAt(match.start), bytesAt(match.stop), lineMade.size()});
        if (!options.allSpans) break;
        found = nextMatchInUnits(edit->regex[0], scratch.regex[0], block, match.stop, pieceGroups, failedLine,
                                 pieceFailure);
        if (found == RegexSearch::Failed) sound = false;
        if (found != RegexSearch::Found || pieceGroups[0].start > lineEnd) {
          held = sound;
          break;
        }
      }
      if (!sound) {
        if (found == RegexSearch::Failed) unitsDirect = false;
        return leavePiece(pieceStart, bytesAt(lineStart), at);
      }
      putLineSpans(at);
      if (lf == pieceEnd) break;
      next = lineEnd + 1;
    }
    sink.put(at, static_cast<std::size_t>(pieceEnd - at));
    stats.linesRead += countLineFeedUnits(pieceStart, pieceEnd, order) + (lastOpen && pieceStart < pieceEnd ? 1 : 0);
    at = pieceEnd;
    return true;
  };
  // The piece [at, pieceEnd) put out with the map's hits over its UTF-8 form; false, with nothing
  // put, when its lines are to go one by one (a lone surrogate, a hit edge inside a character).
  std::vector<MapHit> pieceHits;
  std::vector<std::uint64_t> keyUnits(valueUnits.size());  // how many units each key takes, once seen
  auto putMapPiece = [&](const char* pieceEnd, bool lastOpen, const char*& at) {
    viewAsUtf8({at, static_cast<std::size_t>(pieceEnd - at)}, order, blockView);
    const std::string_view block = blockView.text;
    if (blockView.lone != 0 || !setMapBlock(scratch.map, block)) return false;
    std::uint64_t linesWithHits = 0;
    findBlockHits(edit->map, scratch.map, pieceHits, linesWithHits);
    setMapBlock(scratch.map, {});
    for (const MapHit& hit : pieceHits) {
      if (insideCharacter(block, hit.start) || insideCharacter(block, hit.stop)) return false;
    }
    const bool asciiPiece = 2 * block.size() == static_cast<std::size_t>(pieceEnd - at);
    const char* const pieceStart = at;
    std::size_t viewed = 0;  // the block offset that `at` stands for
    for (const MapHit& hit : pieceHits) {
      const char* const startUnits = at + 2 * unitsBetween(block, asciiPiece, viewed, hit.start);
      sink.put(at, static_cast<std::size_t>(startUnits - at));
      sink.put(valueUnits[hit.key]);
      // A key's every hit has its bytes, or folded A-Z, which take as many units.
      std::uint64_t& units = keyUnits[hit.key];
      if (units == 0) units = unitsOfUtf8(block.substr(hit.start, hit.stop - hit.start));
      at = startUnits + 2 * units;
      viewed = hit.stop;
    }
    sink.put(at, static_cast<std::size_t>(pieceEnd - at));
    at = pieceEnd;
    stats.linesMatched += linesWithHits;
    stats.linesRead += countLineFeedUnits(pieceStart, pieceEnd, order) + (lastOpen && pieceStart < pieceEnd ? 1 : 0);
    return true;
  };
  auto editPiece = [&](const char* data, const char* pieceEnd, bool lastOpen, const char*& at, bool& stopped) {
    if (mapDirect) return putMapPiece(pieceEnd, lastOpen, at);
    if (unitsDirect && putPieceInUnits(pieceEnd, lastOpen, at)) return true;
    viewAsUtf8({at, static_cast<std::size_t>(pieceEnd - at)}, order, blockView);
    if (blockView.lone != 0) return false;
    const std::string_view block = blockView.text;
    setRegexBlock(scratch.regex[0], block);
    if (direct) {
      const bool whole = putPieceDirect(block, pieceEnd, lastOpen, at);
      setRegexBlock(scratch.regex[0], {});
      if (!whole) overBlock = false;
      return whole;
    }
    std::size_t from = 0;  // where `at` lies in the block
    for (;;) {
      std::size_t start = 0;
      const RegexSearch found = findInBlock(edit->regex[0], scratch.regex[0], from, start);
      if (found == RegexSearch::Failed) {
        overBlock = false;
        setRegexBlock(scratch.regex[0], {});
        return false;
      }
      if (found == RegexSearch::NotFound) {
        passOver(at, pieceEnd, lastOpen && at < pieceEnd);
        at = pieceEnd;
        break;
      }
      // The candidate's line starts after the last LF before it; the units up to there go on.
      const char* const lastLf = findLastByte(block.data() + from, block.data() + start, '\n');
      const std::size_t lineStart = lastLf != nullptr ? static_cast<std::size_t>(lastLf - block.data()) + 1 : from;
      const char* const lineUnits = at + 2 * unitsOfUtf8(block.substr(from, lineStart - from));
      passOver(at, lineUnits, false);
      at = lineUnits;
      // The line's LF in UTF-8 and its LF unit are the first after its start in each form.
      const std::size_t lf = block.find('\n', lineStart);
      const std::size_t lineEnd = lf == std::string_view::npos ? block.size() : lf;
      const char* const lfUnits = findLineFeedUnit(at, pieceEnd, order);
      const bool crLf = lf != std::string_view::npos && lineEnd > lineStart && block[lineEnd - 1] == '\r';
      const char* const next = lf == std::string_view::npos ? pieceEnd : lfUnits + 2;
      const char* const textEnd = crLf ? lfUnits - 2 : lfUnits;
      const std::size_t textStop = crLf ? lineEnd - 1 : lineEnd;
      if (!editWide(data, at, textEnd, next, block.substr(lineStart, textStop - lineStart), 0)) {
        stopped = true;
        return false;
      }
      at = next;
      from = lf == std::string_view::npos ? block.size() : lf + 1;
    }
    setRegexBlock(scratch.regex[0], {});
    return true;
  };
  // The whole lines of [data, end) up to wholeEnd edited from `at` on, piece by piece; false as for
  // editPiece.
  auto editOverBlock = [&](const char* data, const char* end, const char* wholeEnd, bool atEnd, const char*& at,
                           bool& stopped) {
    const bool lastOpen = atEnd && wholeEnd == end && end - data >= 2 && unitAt(end - 2, order) != kLineFeedUnit;
    while (at < wholeEnd) {
      const char* pieceEnd = wholeEnd;
      if (filtered) {
        const std::size_t found = findUnits({at, static_cast<std::size_t>(wholeEnd - at)}, filter, 0);
        if (found == std::string_view::npos) {
          passOver(at, wholeEnd, lastOpen);
          at = wholeEnd;
          break;
        }
        const char* const candidate = at + found;
        const char* const lastLf = findLastLineFeedUnit(at, candidate, order);
        const char* const lineStart = lastLf != nullptr ? lastLf + 2 : at;
        pieceBytes = static_cast<std::size_t>(lineStart - at) <= kFirstGrownPiece
                         ? std::clamp(2 * pieceBytes, kFirstGrownPiece, kMostPieceBytes)
                         : 0;
        passOver(at, lineStart, false);
        at = lineStart;
        if (static_cast<std::size_t>(wholeEnd - at) > pieceBytes) {
          const char* const bound = at + pieceBytes;
          const char* const lf = candidate < bound ? findLastLineFeedUnit(candidate, bound, order) : nullptr;
          const char* const lineEnd = lf != nullptr ? lf : findLineFeedUnit(candidate, wholeEnd, order);
          pieceEnd = lineEnd == wholeEnd ? wholeEnd : lineEnd + 2;
        }
      }
      if (!editPiece(data, pieceEnd, lastOpen && pieceEnd == wholeEnd, at, stopped)) return false;
    }
    lineEndFree = static_cast<std::size_t>(end - wholeEnd);
    return true;
  };
  // A find text whose every span (or each line's first) becomes the same text, with every line
  // written, is searched for over runs of whole lines at once: the lines matter only where a span
  // lies, to be counted and to have their ends checked.
  const bool literalOverBlock = !wideEdit && mode == MatchMode::Text && !never && unchanged && supply.next == nullptr;
  // A line longer than a block, with no line end among the held bytes, goes on as far as it is
  // decided, so that no more than a block is held unless a span waits for its end (an end marker,
  // or the end marker of a span from the line's start). What is known of it so far:
  enum class OpenLine {
    Fresh,     // no span yet (the held bytes may begin inside it)
    Matched,   // it had a span, counted, and may have more
    Done,      // it had its last span: the rest goes out as it is
    Dropping,  // a span from the begin marker runs to its end: the rest is left out
  };
  OpenLine openLine = OpenLine::Fresh;
  const std::size_t longestText = std::max({findText.size(), beginText.size(), endText.size()});
  auto streamsOpenLine = [&](const char* at, const char* end, bool atEnd) {
    return !wideEdit && unchanged && !atEnd && static_cast<std::size_t>(end - at) >= blockSize &&
           static_cast<std::size_t>(end - at) >= 2 * longestText + 8;
  };
  // The open line [at, end) put out as far as it is decided, each span with the unit after it
  // held; false when the run ends.
  auto streamOpenLine = [&](const char* data, const char* end, const char*& at) {
    const char* const searchEnd = end - 2;
    auto spansFrom = [&](const char* from, const std::string& text) {
      const std::size_t found = findUnits({from, static_cast<std::size_t>(searchEnd - from)}, text, 0);
      return found == std::string_view::npos ? nullptr : from + found;
    };
    // Every place before decided is settled: what lies before it goes out (or, dropping, not).
    const char* decided = searchEnd;
    const bool spans = !never && (openLine == OpenLine::Fresh || openLine == OpenLine::Matched);
    for (const char* from = at; spans;) {
      const std::string& opening = mode == MatchMode::Text      ? findText
                                   : mode == MatchMode::EndOnly ? endText
                                                                : beginText;
      const char* const found = spansFrom(from, opening);
      if (found == nullptr) {
        // A span from the line's start waits for its end marker there; other texts may begin in
        // the last places.
        decided = mode == MatchMode::EndOnly ? at : std::max(from, searchEnd - (opening.size() - 2));
        break;
      }
      MatchSpan span;
      const char* resume = nullptr;
      if (mode == MatchMode::Text) {
        span = {static_cast<std::size_t>(found - at), static_cast<std::size_t>(found - at) + findText.size()};
        resume = found + findText.size();
      } else if (mode == MatchMode::BeginEnd) {
        const char* const closing = spansFrom(found + beginText.size(), endText);
        if (closing == nullptr) {
          decided = found;
          break;
        }
        const char* const spanStart = include ? found : found + beginText.size();
        const char* const spanStop = include ? closing + endText.size() : closing;
        span = {static_cast<std::size_t>(spanStart - at), static_cast<std::size_t>(spanStop - at)};
        resume = closing + endText.size();
      } else if (mode == MatchMode::EndOnly) {
        span = {0, static_cast<std::size_t>((include ? found + endText.size() : found) - at)};
        resume = found + endText.size();
      } else {
        span = {static_cast<std::size_t>((include ? found : found + beginText.size()) - at),
                static_cast<std::size_t>(searchEnd - at)};
        resume = searchEnd;
      }
      if (tornAt(data, at + span.start, end, order) ||
          (mode != MatchMode::BeginOnly && tornAt(data, at + span.stop, end, order))) {
        return torn(data, at + span.start, "a lone surrogate beside a match");
      }
      std::string_view text = supply.fixed;
      if (supply.next != nullptr && !supply.next(supply.context, text)) {
        sink.flush();
        return false;
      }
      if (openLine == OpenLine::Fresh) ++stats.linesMatched;
      if (useString) ++stats.replacementsTaken;
      sink.put(at, span.start);
      sink.put(text);
      if (mode == MatchMode::BeginOnly) {
        at += span.start;
        openLine = OpenLine::Dropping;
        break;
      }
      sink.put(at + span.stop, static_cast<std::size_t>(resume - (at + span.stop)));
      at = resume;
      from = resume;
      openLine = options.allSpans && mode != MatchMode::EndOnly ? OpenLine::Matched : OpenLine::Done;
      if (openLine == OpenLine::Done) break;
    }
    // The unit before the rest stays held when it could begin a pair, so that whatever comes after
    // it is checked beside it.
    if (decided > at && isHighSurrogate(unitAt(decided - 2, order))) decided -= 2;
    if (decided > at) {
      if (openLine != OpenLine::Dropping) sink.put(at, static_cast<std::size_t>(decided - at));
      at = decided;
    }
    return !sink.failed || ioSucceeded(JobFile::Output);
  };
  // The spans of the whole lines [data, regionEnd) put out from `at` on, the last of them the
  // input's last line without a line end where lastOpen; false when the run ends. The first may be
  // the rest of a line that went on before its end (see streamOpenLine).
  auto putLiteralSpans = [&](const char* data, const char* regionEnd, bool lastOpen, const char*& at) {
    const char* const begin = at;
    std::uint64_t linesMatched = 0;
    const char* matchedLineEnd = nullptr;  // the LF unit (or regionEnd) that ends the last matched line
    const char* from = at;
    if (openLine != OpenLine::Fresh) {
      if (!options.countLines) ++stats.linesRead;
      const char* const lf = findLineFeedUnit(data, regionEnd, order);
      const char* const textEnd = textEndOf(data, lf, regionEnd, order);
      if (lf != regionEnd && tornAt(data, textEnd, regionEnd, order)) {
        return torn(data, textEnd, "a lone surrogate at a line end");
      }
      matchedLineEnd = lf;
      if (openLine == OpenLine::Done) from = lf == regionEnd ? regionEnd : lf + 2;
    }
    while (from < regionEnd) {
      const std::size_t found = findUnits({from, static_cast<std::size_t>(regionEnd - from)}, findText, 0);
      if (found == std::string_view::npos) break;
      const char* const start = from + found;
      const char* const stop = start + findText.size();
      // The CR of a CR LF belongs to the line end, not to the line's text.
      if (stop < regionEnd && unitAt(stop, order) == kLineFeedUnit && unitAt(stop - 2, order) == kCarriageReturnUnit) {
        from = start + 2;
        continue;
      }
      const bool newLine = matchedLineEnd == nullptr || start > matchedLineEnd;
      if (newLine) {
        ++linesMatched;
        const char* const lf = findLineFeedUnit(stop, regionEnd, order);
        const char* const textEnd = textEndOf(start, lf, regionEnd, order);
        if (lf != regionEnd && tornAt(start, textEnd, regionEnd, order)) {
          sink.put(at, static_cast<std::size_t>(start - at));
          return torn(data, textEnd, "a lone surrogate at a line end");
        }
        matchedLineEnd = lf;
      }
      if (tornAt(data, start, regionEnd, order) || tornAt(data, stop, regionEnd, order)) {
        sink.put(at, static_cast<std::size_t>(start - at));
        return torn(data, start, "a lone surrogate beside a match");
      }
      sink.put(at, static_cast<std::size_t>(start - at));
      sink.put(supply.fixed);
      if (useString) ++stats.replacementsTaken;
      at = stop;
      // Without -g, the next line's search begins past this line.
      if (!options.allSpans) {
        const char* const next = matchedLineEnd == regionEnd ? regionEnd : matchedLineEnd + 2;
        sink.put(at, static_cast<std::size_t>(next - at));
        at = next;
      }
      from = at;
    }
    stats.linesMatched += linesMatched;
    if (!options.countLines) stats.linesRead += linesMatched;
    sink.put(at, static_cast<std::size_t>(regionEnd - at));
    at = regionEnd;
    if (options.countLines) stats.linesRead += countLineFeedUnits(begin, regionEnd, order) + (lastOpen ? 1 : 0);
    openLine = OpenLine::Fresh;
    return !sink.failed || ioSucceeded(JobFile::Output);
  };
  auto step = [&](const char* data, std::size_t held, std::size_t, bool atEnd, std::size_t& consumed) {
    if (atEnd && held % 2 != 0) return torn(data, data + held - 1, "an odd number of bytes");
    // Only whole units are looked at; an odd byte at the end waits for its partner.
    const char* const end = data + (held & ~std::size_t{1});
    const char* at = data;
    if (overBlock || literalOverBlock) {
      firstSearched = 0;
      lfSearched = 0;
      // Only whole lines: the rest waits for its line end, unless the input is done.
      const char* wholeEnd = end;
      if (!atEnd) {
        const char* const lastLf = findLastLineFeedUnit(data + lineEndFree, end, order);
        wholeEnd = lastLf != nullptr ? lastLf + 2 : data;
      }
      if (literalOverBlock) {
        const bool lastOpen = atEnd && end - data >= 2 && unitAt(end - 2, order) != kLineFeedUnit;
        // A line longer than a block goes on as far as it is decided.
        const bool partial = wholeEnd == data && streamsOpenLine(data, end, atEnd);
        if (partial ? !streamOpenLine(data, end, at)
                    : wholeEnd != data && !putLiteralSpans(data, wholeEnd, lastOpen, at)) {
          return false;
        }
        if (partial) wholeEnd = at;
        lineEndFree = static_cast<std::size_t>(end - wholeEnd);
        consumed = static_cast<std::size_t>(at - data);
        heldOffset += consumed;
        return true;
      }
      bool stopped = false;
      const bool done = wholeEnd == data ? (lineEndFree = static_cast<std::size_t>(end - data), true)
                                         : editOverBlock(data, end, wholeEnd, atEnd, at, stopped);
      if (stopped) return false;
      if (!done) lineEndFree = 0;
      if (done) {
        consumed = static_cast<std::size_t>(at - data);
        heldOffset += consumed;
        return true;
      }
    }
    for (;;) {
      const std::size_t open = static_cast<std::size_t>(end - at);
      // The rest of a line that went on before its end is looked at whole, from its first byte.
      const bool continuing = openLine != OpenLine::Fresh;
      if (continuing) {
        const char* const lf = findLineFeedUnit(at, end, order);
        if (lf == end && !(atEnd && at < end)) {
          if (streamsOpenLine(at, end, atEnd) && !streamOpenLine(data, end, at)) return false;
          break;
        }
        if (openLine == OpenLine::Done || openLine == OpenLine::Dropping) {
          const char* const next = lf == end ? end : lf + 2;
          const char* const textEnd = textEndOf(at, lf, end, order);
          if (lf != end && tornAt(data, textEnd, end, order)) {
            return torn(
                data, textEnd,
                openLine == OpenLine::Done ? "a lone surrogate at a line end" : "a lone surrogate beside a match");
          }
          sink.put(openLine == OpenLine::Done ? at : textEnd,
                   static_cast<std::size_t>(next - (openLine == OpenLine::Done ? at : textEnd)));
          ++stats.linesRead;
          openLine = OpenLine::Fresh;
          at = next;
          continue;
        }
      }
      // The matcher sees every line that holds its prefilter, or every line when it has none.
      const std::size_t found = wideEdit && !filtered ? 0
                                : continuing          ? 0
                                : never && !wideEdit  ? std::string_view::npos
                                                      : findUnits({at, open}, first, firstSearched);
      const char* const candidate = found == std::string_view::npos ? end : at + found;
      const char* const lastLf = findLastLineFeedUnit(at, candidate, order);
      const char* lineStart = lastLf != nullptr ? lastLf + 2 : at;
      if (found == std::string_view::npos && atEnd) lineStart = end;
      passOver(at, lineStart, lineStart == end && atEnd && (lastLf == nullptr || lastLf + 2 != end));
      if (lineStart != at) lfSearched = 0;
      at = lineStart;
      if (found == std::string_view::npos) {
        if (streamsOpenLine(at, end, atEnd)) {
          firstSearched = 0;
          lfSearched = 0;
          if (!streamOpenLine(data, end, at)) return false;
          break;
        }
        const std::size_t rest = static_cast<std::size_t>(end - at);
        firstSearched = rest >= first.size() ? rest - first.size() + 2 : 0;
        break;
      }
      // No line end lies between the line's start and the candidate.
      firstSearched = static_cast<std::size_t>(candidate - at);
      lfSearched = std::max(lfSearched, firstSearched);
      const char* const lf = findLineFeedUnit(at + lfSearched, end, order);
      if (lf == end && !(atEnd && at < end)) {
        if (streamsOpenLine(at, end, atEnd)) {
          firstSearched = 0;
          lfSearched = 0;
          if (!streamOpenLine(data, end, at)) return false;
          break;
        }
        lfSearched = static_cast<std::size_t>(end - at);
        break;
      }
      firstSearched = 0;
      lfSearched = 0;
      const char* const next = lf == end ? end : lf + 2;
      const char* const textEnd = textEndOf(at, lf, end, order);
      const std::string_view line(at, static_cast<std::size_t>(textEnd - at));
      if (!wideEdit) ++stats.linesRead;
      // A line's end (or a span's) between the halves of a pair would tear the character in two.
      if (lf != end && tornAt(at, textEnd, end, order)) return torn(data, textEnd, "a lone surrogate at a line end");
      // A line counted as matched already keeps that count.
      bool matched = continuing;
      openLine = OpenLine::Fresh;
      if (wideEdit) {
        viewAsUtf8(line, order, wideView);
        if (!editWide(data, at, textEnd, next, wideView.text, wideView.lone)) return false;
        at = next;
        continue;
      }
      // The first text was looked for up to the candidate already; a span tied to the line's start
      // is looked for from there.
      const bool fromCandidate = mode == MatchMode::Text || mode == MatchMode::BeginEnd;
      std::size_t from = fromCandidate ? static_cast<std::size_t>(candidate - at) : 0;
      std::size_t copied = 0;
      MatchSpan span;
      std::size_t resume = 0;
      // The candidate of a find text is its first span when it ends within the line.
      bool candidateSpan = mode == MatchMode::Text && !continuing && from + findText.size() <= line.size();
      while (candidateSpan || (from <= line.size() && findUnitMatchFrom(rule, line, from, span, resume))) {
        if (candidateSpan) {
          span = {from, from + findText.size()};
          resume = span.stop;
          candidateSpan = false;
        }
        if (tornAt(at, at + span.start, textEnd, order) || tornAt(at, at + span.stop, textEnd, order)) {
          return torn(data, at + span.start, "a lone surrogate beside a match");
        }
        std::string_view text = supply.fixed;
        if (supply.next != nullptr && !supply.next(supply.context, text)) {
          sink.flush();
          return false;
        }
        if (!matched) {
          matched = true;
          ++stats.linesMatched;
        }
        if (useString) ++stats.replacementsTaken;
        sink.put(at + copied, span.start - copied);
        sink.put(text);
        sink.put(at + span.stop, resume - span.stop);
        from = copied = resume;
        if (!options.allSpans) break;
      }
      if (matched) {
        sink.put(at + copied, static_cast<std::size_t>(next - at) - copied);
      } else if (unchanged) {
        sink.put(at, static_cast<std::size_t>(next - at));
      }
      if (sink.failed) return ioSucceeded(JobFile::Output);
      at = next;
    }
    if (sink.failed) return ioSucceeded(JobFile::Output);
    consumed = static_cast<std::size_t>(at - data);
    heldOffset += consumed;
    return true;
  };
  const BlocksEnd how = keepBlocks(sink, blockSize, true, step);
  stats.linesWritten = unchanged ? stats.linesRead : stats.linesMatched;
  return endLines(how, sink);
}

}  // namespace tarnwick
