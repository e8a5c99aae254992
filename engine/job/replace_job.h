// One replacement run: settings from the host, validation, the three files, the line loop,
// progress and clean-up. Runs on the caller's thread (the dialog's worker, or the command
// line's main thread) and reaches the outside only through JobHost and the line files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "io/line_files.h"
#include "rewrite/span_offer.h"

namespace tarnwick {
struct EditMatcher;
}

namespace tarnwick {

// The settings and controls the job knows by name; the host maps them to its own widgets.
enum class JobControl {
  None,
  SourceString,  // "String" checked; otherwise the replacement comes from a file
  ModeText,      // "Text" checked; otherwise "Brackets"
  FindText,
  BeginText,
  EndText,
  InputFile,
  ReplaceValue,
  OutputFile,
  RewriteOutput,  // "ReWrite" checked; otherwise "AppEnd"
  Unchanged,
  Ring,
  Include,
  Go,
  StayOnTop,
  Progress,
};

using CursorToken = void*;

// What the job needs of its user interface. Every operation is synchronous. stopRequested
// may be left empty; when set, the job asks it before each line and ends in an orderly way.
struct JobHost {
  std::function<std::string(JobControl)> readText;
  std::function<bool(JobControl)> isChecked;
  std::function<void(const char* message)> showError;
  std::function<void(JobControl)> focusControl;
  std::function<void(JobControl, bool shown)> setVisible;
  std::function<void(JobControl, bool enabled)> setEnabled;
  std::function<void(int position)> setProgress;
  std::function<CursorToken()> showWaitCursor;
  std::function<void(CursorToken)> restoreCursor;
  std::function<bool()> stopRequested;
  // May be left empty. An input read as a stream has no size to give a position against; the
  // job then reports the bytes done so far instead, as often as it would the position.
  std::function<void(std::uint64_t bytesDone)> setBytesDone;
};

inline constexpr const char* kMessageTextEmpty = "Text is empty";
inline constexpr const char* kMessageMarkersEmpty = "Begin & End texts is empty";
inline constexpr const char* kMessageFileNameEmpty = "File name is empty";
inline constexpr const char* kMessageBadFile = "Bad file";
inline constexpr const char* kMessageEndOfReplaceFile = "End of Replace file";

enum class JobEnd {
  Normal,         // every line done, position 100 sent
  Quiet,          // empty input or empty replacement file: nothing written, no message
  Refused,        // a validation message (see message and field)
  BadFile,        // an open, a read, a write or a close failed
  ReplaceUsedUp,  // "End of Replace file"
  Stopped,        // stopRequested answered true
  Unexpected,     // an exception such as exhausted memory; no message
  MatchFailed,    // the command line's matcher failed in a line (see detail and lineNumber)
};

enum class JobFile { None, Input, Replace, Output };

struct JobStats {
  std::uint64_t linesRead = 0;
  std::uint64_t linesMatched = 0;
  std::uint64_t linesWritten = 0;
  std::uint64_t replacementsTaken = 0;
  std::uint64_t ringRewinds = 0;
  std::uint64_t spansGivenUp = 0;  // multi-line matches still open at the limit, left as they were
};

struct JobOutcome {
  JobEnd end = JobEnd::Normal;
  const char* message = nullptr;        // the text shown with showError, if any
  JobControl field = JobControl::None;  // the control the focus was sent to, if any
  JobFile failedFile = JobFile::None;   // for BadFile
  std::uint32_t systemCode = 0;         // for BadFile: the code the file layer gave
  // For Unexpected: memory ran out, while a line of this many bytes was being collected from
  // failedFile (0 and None when it ran out elsewhere).
  bool outOfMemory = false;
  std::uint64_t lineBytes = 0;
  std::string detail;            // for MatchFailed: the reason, e.g. "match limit exceeded"
  std::uint64_t lineNumber = 0;  // for MatchFailed: the input line, from 1
  JobStats stats;
};

// How the output is laid out. Dialog: the dialog's lines (lineEnd after each, empty lines
// dropped, byte 26 ends the text, a lone CR dropped). Keep: every byte that is no part of a span
// goes out as it came in.
enum class Layout { Dialog, Keep };

// How the keep layout takes the input's text. Bytes: byte for byte. Auto: a UTF-16 byte order
// mark makes it UTF-16 and a UTF-8 one is kept apart from the first line; anything else is
// bytes. Utf8, Utf16LE, Utf16BE: so, whatever the file begins with (its mark, if any, is kept
// apart). CodePage: an 8-bit code page, whose texts the command line gives already converted.
enum class TextEncoding { Bytes, Auto, Utf8, Utf16LE, Utf16BE, CodePage };

// Turns a text given in UTF-8 into the input's encoding (Utf16LE, Utf16BE or CodePage); false,
// with the reason in `failure`, when it has no form there.
using TextEncoder = std::function<bool(std::string_view utf8, TextEncoding to, std::string& out, std::string& failure)>;

// The block the keep layout reads and writes when the command line gives none.
constexpr std::size_t kKeepBlockSize = 1024 * 1024;
// The most bytes a multi-line match may hold open before it is let go of or given up.
constexpr std::size_t kDefaultMaxSpan = 8 * 1024 * 1024;

// Choices the dialog never changes; the command line sets them from its options.
struct JobOptions {
  std::size_t blockSize = kDefaultBlockSize;
  std::string lineEnd = "\r\n";
  bool discardOutput = false;           // dry run: the output is neither opened nor written
  bool outputToStandardOutput = false;  // the output name is ignored; lines go to stdout
  bool inputFromStandardInput = false;  // the input name is ignored; lines come from stdin
  // A pipe, a console or a device is read to its end: only a regular file's size 0 ends the
  // run quietly.
  bool readStreamsToEnd = false;
  Layout layout = Layout::Dialog;
  bool allSpans = false;     // every span of a line, not only the first
  bool deleteSpans = false;  // an empty replacement string is taken, not refused
  // The keep layout counts the lines it reads only when asked, since it never needs them.
  bool countLines = false;
  // The keep layout with a fixed replacement: a disk file of at least parallelFrom bytes is
  // rewritten by this many threads, in segments of about segmentSize bytes cut at line ends.
  unsigned threads = 1;
  std::uint64_t parallelFrom = 64ull * 1024 * 1024;
  std::size_t segmentSize = 256 * 1024;
  // A file the caller opened and closes (the command line's temporary file): the lines go there
  // and the output name only names it. When the caller could not open it, outputFailure is the
  // code, reported where the job would have opened its output. Ignored with standard output
  // or a dry run.
  SystemFile outputFile = kNoSystemFile;
  std::uint32_t outputFailure = 0;
  // Where the line files make their calls; a test wraps the system's.
  FileSystem* files = &systemFiles();
  // The command line's own matching (expressions, case and word rules, maps) in place of the
  // dialog's rule; it outlives the run. A map brings its own replacements: then the find text and
  // the replacement are neither read nor checked. A multi-line matcher needs the keep layout.
  const EditMatcher* edit = nullptr;
  // A multi-line match open longer than this is given up (a stream, an expression) or, for a
  // literal span of a regular file, no longer held but found again by reading the file again.
  std::size_t maxSpan = kDefaultMaxSpan;
  // Offered each span before it is replaced, to report or confirm it; it outlives the run. The
  // keep layout with `edit` only (one line at a time on one thread); the dialog layout offers none.
  SpanObserver* observer = nullptr;
  // How the keep layout takes the input's text; the dialog's lines are bytes, and with Auto the
  // dialog layout refuses a file that begins with a UTF-16 mark rather than cut it at its 0A bytes.
  TextEncoding encoding = TextEncoding::Bytes;
  // Set when the texts may need converting: the find texts, markers and replacement of a UTF-16
  // file, and every replacement-file line of a UTF-16 file or a code page.
  TextEncoder encodeText;
};

// Runs the whole job, clean-up included (files closed, progress bar hidden, "Stay On Top"
// shown, "Go!" enabled, cursor restored). Never throws.
JobOutcome runReplaceJob(const JobHost& host, const JobOptions& options = {});

}  // namespace tarnwick
