// The keep layout's input text settled at its start: a byte order mark found, passed on before
// the first line and kept out of it, and for UTF-16 the texts turned into the file's own units,
// so that the search runs on the file's bytes unconverted.
#include <algorithm>
#include <string_view>

#include "job/replace_run.h"

namespace tarnwick {

namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeMark = "\xFF\xFE";
constexpr std::string_view kUtf16BeMark = "\xFE\xFF";

bool startsWith(std::string_view bytes, std::string_view mark) { return bytes.substr(0, mark.size()) == mark; }

bool isWide(TextEncoding encoding) { return encoding == TextEncoding::Utf16LE || encoding == TextEncoding::Utf16BE; }

}  // namespace

// As much UTF-8 as asked, made from reads of the units; a read that gives less than it asked
// (a stream that has caught up with its writer) ends the filling, as it ends a block's, once
// there is something to give.
std::size_t ReplaceRun::readInput(char* into, std::size_t size) {
  if (!wideStream) return readBytes(into, size);
  const UnitOrder order{textEncoding == TextEncoding::Utf16BE};
  // At least a few bytes a read, so that a block of 1 still makes a character.
  constexpr std::size_t kLeastRead = 4;
  constexpr std::size_t kMostRead = std::size_t{1} << 20;
  if (wideChunk.size() < std::clamp(size, kLeastRead, kMostRead))
    wideChunk.resize(std::clamp(size, kLeastRead, kMostRead));
  while (wideGiven.size() - wideGivenFrom < size && !wideEnded) {
    if (wideGivenFrom != 0) {
      wideGiven.erase(0, wideGivenFrom);
      wideGivenFrom = 0;
    }
    const std::size_t asked = std::clamp(size - wideGiven.size(), kLeastRead, wideChunk.size());
    const std::size_t got = readBytes(wideChunk.data(), asked);
    wideBytesRead += got;
    wideEnded = got == 0;
    wideRead.append(wideChunk.data(), got);
    wideRead.erase(0, appendUnitsAsUtf8(wideRead, order, wideEnded, wideGiven));
    wideTorn = wideEnded && !wideRead.empty();
    // Nothing to give is given only at the end: 0 would end the blocks.
    if (got < asked && wideGiven.size() > wideGivenFrom) break;
  }
  const std::size_t given = std::min(size, wideGiven.size() - wideGivenFrom);
  wideGiven.copy(into, given, wideGivenFrom);
  wideGivenFrom += given;
  return given;
}

// The output of a rewriter that works on UTF-8, written in the input's units. A character cut
// off at the end waits for the next write.
bool ReplaceRun::writeUnits(const char* utf8, std::size_t size) {
  const UnitOrder order{textEncoding == TextEncoding::Utf16BE};
  std::string_view text(utf8, size);
  if (!wideWritten.empty()) {
    wideWritten.append(utf8, size);
    text = wideWritten;
  }
  wideUnits.clear();
  const std::size_t taken = appendUtf8AsUnits(text, order, wideUnits);
  if (taken == std::string_view::npos) {
    wideUnwritable = true;
    return false;
  }
  wideWritten.assign(text.substr(taken));
  return options.discardOutput || bytesOut.write(wideUnits.data(), wideUnits.size());
}

// False, having ended the run, for what no read or write reports of UTF-16 taken as UTF-8.
bool ReplaceRun::wideStreamSound() {
  if (wideTorn) return textFailed("torn UTF-16: an odd number of bytes", 0);
  if (wideUnwritable || !wideWritten.empty()) {
    return textFailed(
        "a match begins or ends inside a character of the UTF-16 text, so the result has no UTF-16 form; an "
        "expression written (*UTF)... matches whole characters",
        0);
  }
  return true;
}

std::size_t ReplaceRun::readBytes(char* into, std::size_t size) {
  if (readAhead.empty()) return bytesIn.read(into, size);
  const std::size_t taken = std::min(size, readAhead.size());
  readAhead.copy(into, taken);
  readAhead.erase(0, taken);
  return taken;
}

bool ReplaceRun::textFailed(std::string detail, std::uint64_t lineNumber) {
  outcome.detail = std::move(detail);
  outcome.lineNumber = lineNumber;
  return end(JobEnd::MatchFailed);
}

bool ReplaceRun::encodeSetting(std::string& text, const char* option) {
  if (text.empty()) return true;
  std::string encoded;
  std::string failure;
  if (!options.encodeText(text, textEncoding, encoded, failure)) {
    return textFailed(std::string(option) + ": " + failure, 0);
  }
  text = std::move(encoded);
  return true;
}

// A replacement file is read as UTF-8 lines, whatever the input's encoding.
// Across the lines of UTF-16 a line is only checked here: it goes out in UTF-8 first.
bool ReplaceRun::encodeReplacementLine(std::string_view& text) {
  if (!options.encodeText || (wideEdit && !wideStream) || textEncoding == TextEncoding::Bytes ||
      textEncoding == TextEncoding::Utf8) {
    return true;
  }
  std::string failure;
  if (!options.encodeText(text, textEncoding, encodedLine, failure)) {
    return textFailed("--replace-file line " + std::to_string(outcome.stats.replacementsTaken) + ": " + failure, 0);
  }
  if (!wideStream) text = encodedLine;
  return true;
}

// The dialog's lines are 8-bit: a file that says it is UTF-16 would be cut at every 0A byte and
// have its NULs written as they are, so it is refused rather than damaged.
bool ReplaceRun::dialogTakesInput() {
  if (options.encoding != TextEncoding::Auto || options.inputFromStandardInput) return true;
  char first[2];
  std::size_t got = 0;
  bytesIn.bind(inputPath);
  if (bytesIn.openForReading() != 0) {
    takeIoResult();
    return true;
  }
  const std::uint32_t code = bytesIn.readAt(0, first, sizeof first, got);
  bytesIn.close();
  takeIoResult();
  const std::string_view head(first, code == 0 ? got : 0);
  if (!startsWith(head, kUtf16LeMark) && !startsWith(head, kUtf16BeMark)) return true;
  return textFailed("UTF-16 text cannot go through --layout dialog, whose lines are 8-bit; use --layout keep", 0);
}

// The mark is looked for in the first bytes, which go to the blocks if they are none; no line or
// span sees it.
bool ReplaceRun::settleEncoding() {
  textEncoding = options.encoding;
  if (textEncoding == TextEncoding::Bytes) return true;
  if (textEncoding == TextEncoding::CodePage) return true;
  char first[3];
  std::size_t got = 0;
  while (got < sizeof first) {
    const std::size_t more = bytesIn.read(first + got, sizeof first - got);
    if (!ioSucceeded(JobFile::Input)) return false;
    if (more == 0) break;
    got += more;
  }
  readAhead.assign(first, got);
  std::string_view mark;
  switch (textEncoding) {
    case TextEncoding::Auto:
      textEncoding = startsWith(readAhead, kUtf8Mark)      ? TextEncoding::Utf8
                     : startsWith(readAhead, kUtf16LeMark) ? TextEncoding::Utf16LE
                     : startsWith(readAhead, kUtf16BeMark) ? TextEncoding::Utf16BE
                                                           : TextEncoding::Bytes;
      break;
    default: break;
  }
  switch (textEncoding) {
    case TextEncoding::Utf8: mark = kUtf8Mark; break;
    case TextEncoding::Utf16LE: mark = kUtf16LeMark; break;
    case TextEncoding::Utf16BE: mark = kUtf16BeMark; break;
    default: break;
  }
  if (!mark.empty() && startsWith(readAhead, mark)) {
    markBytes = mark.size();
    readAhead.erase(0, mark.size());
  }
  if (edit != nullptr) {
    std::string failure;
    edit = matcherForText(*edit, textEncoding != TextEncoding::Bytes, failure);
    if (edit == nullptr) return textFailed(failure, 0);
  }
  return !isWide(textEncoding) || encodeWideSettings();
}

// The mark goes out before anything else, so the output keeps it.
bool ReplaceRun::passMark() {
  if (markBytes == 0 || options.discardOutput) return true;
  const std::string_view mark = textEncoding == TextEncoding::Utf8      ? kUtf8Mark
                                : textEncoding == TextEncoding::Utf16LE ? kUtf16LeMark
                                                                        : kUtf16BeMark;
  return bytesOut.write(mark.data(), mark.size()) || ioSucceeded(JobFile::Output);
}

bool ReplaceRun::encodeWideSettings() {
  // Told before anything is written; a stream's odd byte is found at its end.
  if (!streaming && bytesIn.openSize() % 2 != 0) {
    return textFailed("torn UTF-16: an odd number of bytes (" + std::to_string(bytesIn.openSize()) + ")", 0);
  }
  if (!options.encodeText) return textFailed("UTF-16 text needs its texts converted, and no converter was given", 0);
  if (edit != nullptr) {
    // The matcher was made from the texts as given, in UTF-8.
    wideEdit = true;
    wideStream = edit->multiline;
    // Across lines the replacement goes out in UTF-8 first: one with no UTF-16 form is refused now.
    std::string unused;
    std::string failure;
    if (wideStream && useString && !options.encodeText(replaceValue, textEncoding, unused, failure)) {
      return textFailed("--replace: " + failure, 0);
    }
    return true;
  }
  return encodeSetting(findText, "--find") && encodeSetting(beginText, "--begin") && encodeSetting(endText, "--end") &&
         (!useString || encodeSetting(replaceValue, "--replace"));
}

}  // namespace tarnwick
