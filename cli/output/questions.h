// --interactive: each change shown as a diff hunk with its file's name and line, and a question
// answered by one key on the terminal itself (y n a d A q ?). The questions are the sink that
// decides which spans the job replaces; the terminal is the platform's.
// A run's answers are kept on the one thread that asks (the job's); one FileQuestions per file.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "io/file_system.h"
#include "output/terminal_colour.h"
#include "rewrite/span_offer.h"

namespace tarnwick {

// What a run's answers ask of the files still to come.
// Written by the thread that asks; the run's main thread reads quit to begin no further file.
struct RunAnswers {
  std::atomic<bool> allEverywhere{false};  // A: every further change, in every file, without a question
  std::atomic<bool> quit{false};           // q: no further change anywhere, and no further file
};

struct FileQuestions : SpanObserver {
  // `path` names the file in the questions; `contextFrom` is where the lines around a change
  // are read ("" for a stream, which shows the changed line alone).
  FileQuestions(RunAnswers& run, std::string path, std::string contextFrom, const DiffPalette& palette,
                std::size_t context = 2);
  ~FileQuestions() override;
  FileQuestions(const FileQuestions&) = delete;
  FileQuestions& operator=(const FileQuestions&) = delete;

  bool offer(const SpanOffer& span) override;

  std::uint64_t accepted = 0;

 private:
  std::string linesAround(const SpanOffer& span, std::string& after);

  RunAnswers& run;
  std::string path;
  std::string contextFrom;
  DiffPalette palette;
  std::size_t context;
  bool restOfFile = false;  // a: every further change of this file
  bool noneOfFile = false;  // d: no further change of this file
};

// The hunk shown for one change: a header with the file's name and the line's number, then the
// lines before, the line as it is and as it would be, and the lines after. Pure.
std::string changeHunk(const std::string& path, const SpanOffer& span, const std::string& before,
                       const std::string& after, const DiffPalette& palette);

}  // namespace tarnwick
