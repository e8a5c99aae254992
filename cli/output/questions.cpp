// The questions of --interactive: a hunk for each change, one key for each answer.
#include "output/questions.h"

#include <algorithm>
#include <vector>

#include "options/text_encodings.h"
#include "output/diff_writer.h"
#include "output/messages.h"
#include "platform/platform.h"

namespace tarnwick {

namespace {

// How far before and after a change its context lines are looked for.
constexpr std::size_t kContextWindow = 8192;

constexpr const char* kPrompt = "Replace this? [y,n,a,d,A,q,?] ";
constexpr const char* kHelp =
    "y - replace this one\n"
    "n - leave this one\n"
    "a - replace this one and every further one in this file\n"
    "d - leave this one and every further one in this file\n"
    "A - replace this one and every further one, in every file\n"
    "q - leave this one and stop: what was accepted is written, nothing else is touched\n"
    "? - this help\n";

std::string readAt(FileSystem& files, SystemFile file, std::uint64_t from, std::size_t size) {
  std::string bytes(size, '\0');
  if (size == 0 || files.seek(file, static_cast<std::int64_t>(from), SeekOrigin::Begin) != 0) return {};
  std::size_t filled = 0;
  while (filled < size) {
    std::uint32_t got = 0;
    if (files.read(file, &bytes[filled], static_cast<std::uint32_t>(size - filled), got) != 0 || got == 0) break;
    filled += got;
  }
  bytes.resize(filled);
  return bytes;
}

// The last `count` lines of bytes that end where a line begins; the first line is left out
// when the bytes begin inside it (whole: they begin where the file does).
std::string lastLines(const std::string& bytes, std::size_t count, bool whole) {
  std::size_t start = bytes.size();
  for (std::size_t lines = 0; lines < count && start > 0; ++lines) {
    const std::size_t lf = start >= 2 ? bytes.rfind('\n', start - 2) : std::string::npos;
    if (lf == std::string::npos) {
      if (whole) start = 0;
      break;
    }
    start = lf + 1;
  }
  return bytes.substr(start);
}

// The first `count` lines of bytes that begin where a line does; a last line without its LF is
// shown only when it ends the file (whole).
std::string firstLines(const std::string& bytes, std::size_t count, bool whole) {
  std::size_t end = 0;
  for (std::size_t lines = 0; lines < count && end < bytes.size(); ++lines) {
    const std::size_t lf = bytes.find('\n', end);
    if (lf == std::string::npos) {
      if (whole) end = bytes.size();
      break;
    }
    end = lf + 1;
  }
  return bytes.substr(0, end);
}

}  // namespace

std::string changeHunk(const std::string& path, const SpanOffer& span, const std::string& before,
                       const std::string& after, const DiffPalette& palette) {
  std::string oldLine(span.line);
  oldLine.append(span.lineEnd.data(), span.lineEnd.size());
  std::string newLine(span.line.substr(0, span.start));
  newLine.append(span.replacement.data(), span.replacement.size());
  newLine.append(span.line.substr(span.stop));
  newLine.append(span.lineEnd.data(), span.lineEnd.size());
  const std::string header =
      palette.hunk + "@@ " + printable(path) + ":" + std::to_string(span.lineNumber) + " @@" + palette.reset + "\n";
  const std::string diff =
      unifiedDiff(path, before + oldLine + after, before + newLine + after, kContextWindow, palette);
  // The diff's own ---, +++ and @@ lines give way to the header.
  std::size_t body = 0;
  for (int line = 0; line < 3 && body != std::string::npos; ++line) {
    body = diff.find('\n', body);
    if (body != std::string::npos) ++body;
  }
  if (diff.empty() || body == std::string::npos) return header + "(the line stays as it is)\n";
  return header + diff.substr(body);
}

FileQuestions::FileQuestions(RunAnswers& answers, std::string name, std::string from, const DiffPalette& colours,
                             std::size_t lines)
    : run(answers), path(std::move(name)), contextFrom(std::move(from)), palette(colours), context(lines) {}

FileQuestions::~FileQuestions() = default;

// The file is opened for each question and closed again at once: Windows would not let the edit
// replace a file that is still open here.
std::string FileQuestions::linesAround(const SpanOffer& span, std::string& after) {
  after.clear();
  FileSystem& files = commandLineFiles();
  SystemFile contextFile = kNoSystemFile;
  if (contextFrom.empty() || context == 0 || files.openToCompare(contextFrom, contextFile) != 0) return {};
  struct Closing {
    FileSystem& files;
    SystemFile file;
    ~Closing() { files.close(file); }
  } closing{files, contextFile};
  // UTF-16 is read a whole number of units from the span's lines, and shown as they are.
  const auto shown = [&span](std::string bytes) { return span.utf16 ? utf16ToUtf8(bytes, span.bigEndian) : bytes; };
  const std::uint64_t from = span.fileOffset > kContextWindow ? span.fileOffset - kContextWindow : 0;
  const std::string before = lastLines(
      shown(readAt(files, contextFile, from, static_cast<std::size_t>(span.fileOffset - from))), context, from == 0);
  // A match across lines that ends with its line end holds that line end in span.line.
  if (!span.lineEnd.empty() || (!span.line.empty() && span.line.back() == '\n')) {
    const std::string next = readAt(files, contextFile, span.fileEnd, kContextWindow);
    after = firstLines(shown(next), context, next.size() < kContextWindow);
  }
  return before;
}

bool FileQuestions::offer(const SpanOffer& span) {
  if (run.quit || noneOfFile || interruptRequested()) return false;
  if (run.allEverywhere || restOfFile) {
    ++accepted;
    return true;
  }
  std::string after;
  const std::string before = linesAround(span, after);
  writeTerminal(changeHunk(path, span, before, after, palette));
  for (;;) {
    writeTerminal(kPrompt);
    const int key = readTerminalKey();
    writeTerminal(key > ' ' && key < 127 ? std::string(1, static_cast<char>(key)) + "\n" : std::string("\n"));
    switch (key) {
      case 'y': ++accepted; return true;
      case 'n': return false;
      case 'a':
        restOfFile = true;
        ++accepted;
        return true;
      case 'd': noneOfFile = true; return false;
      case 'A':
        run.allEverywhere = true;
        ++accepted;
        return true;
      case 'q':
      case -1:  // the terminal is gone: nothing more can be asked
        run.quit = true;
        return false;
      case 0: return false;  // interrupted: the job stops and leaves the file as it was
      default: writeTerminal(kHelp); break;
    }
  }
}

}  // namespace tarnwick
