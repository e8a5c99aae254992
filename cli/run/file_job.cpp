// One file's job: the temporary output or the preview's sink, the engine's run, and the decision after it.
#include "run/file_job.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <cstdio>
#include <string_view>
#include <vector>

#include "run/console_host.h"
#include "options/text_encodings.h"
#include "output/diff_writer.h"
#include "output/json_lines.h"
#include "output/preview_sink.h"
#include "tree/file_selection.h"
#include "output/messages.h"
#include "io/file_system.h"
#include "tree/folders.h"
#include "replace/atomic_replace.h"
#include "run/guarded_edit.h"
#include "run/matcher_setup.h"
#include "platform/platform.h"
#include "run/report.h"

namespace tarnwick {

// The settings and the plan of the file's own run, and its edit as runGuardedEdit left it.
struct DeferredEdit {
  CliSettings settings;
  FilePlan plan;
  GuardedEdit edit;
};

namespace {

constexpr std::size_t kCompareBlock = 65536;
constexpr std::uint64_t kSmallBlockStep = 4096;

enum class FileMode { InPlace, OutputDir, Preview, Discard };

FileMode modeOf(const CliSettings& settings) {
  if (settings.diff || settings.list || settings.dryRun) {
    // A dry run that says nothing of the files needs no bytes to compare.
    return settings.diff || settings.list || settings.stats ? FileMode::Preview : FileMode::Discard;
  }
  return settings.inPlace ? FileMode::InPlace : FileMode::OutputDir;
}

// A file's progress as its job reports it: the size once known, and the bytes told so far.
struct Progressing {
  const FileProgress& report;
  std::uint64_t size = 0;
  std::uint64_t told = 0;

  void tell(std::uint64_t bytes) {
    if (report.bytesDone == nullptr || bytes <= told) return;
    *report.bytesDone += bytes - told;
    told = bytes;
  }
};

JobOutcome runJob(const CliSettings& one, const std::string& outputName, const JobOptions& options,
                  Progressing& progressing) {
  ConsoleProgress quiet;  // one bar per job would tear the others apart: the run draws one
  ConsoleProgress& bar = progressing.report.bar != nullptr ? *progressing.report.bar : quiet;
  JobHost host = makeConsoleHost(one, outputName, bar, interruptRequested);
  if (progressing.report.bytesDone != nullptr) {
    host.setProgress = [&progressing](int position) {
      progressing.tell(progressing.size / 100 * static_cast<std::uint64_t>(position));
    };
  }
  const JobOutcome outcome = runReplaceJob(host, options);
  clearProgress(bar);
  return outcome;
}

// Fills in what the job's end means for the file; true when the new bytes may be used.
bool takeOutcome(const JobOutcome& outcome, const CliSettings& one, const std::string& temporary, bool mustMatch,
                 FileJobResult& result) {
  result.stats = outcome.stats;
  // Any end but a refusal while the interrupt is asked for leaves the file's work undone, a
  // failed call included: the interrupt ends waits for a pipe or a device by failing them.
  result.interrupted = outcome.end == JobEnd::Stopped || (outcome.end != JobEnd::Refused && interruptRequested());
  result.refused = outcome.end == JobEnd::Refused;
  if (const std::string note = givenUpNote(outcome.stats, one); !note.empty()) result.notes.push_back(note);
  result.failed = !result.interrupted && exitStatusFor(outcome, one) != kExitSuccess;
  if (result.failed) result.message = outcomeMessage(outcome, one, temporary);
  // --must-match leaves a file without a match as it is, as a run on that file alone would.
  const bool matchedAsAsked = !mustMatch || outcome.stats.linesMatched > 0;
  return outcome.end == JobEnd::Normal && !result.interrupted && matchedAsAsked;
}

// True when the counts decide every file: in the keep layout a found text replaced by another
// changes the file wherever it matched. A plain literal only: an expression, a map, case or word
// rules may give back what they found.
bool countsDecide(const CliSettings& settings) {
  return settings.keepLayout && settings.unchanged && settings.useFind && settings.useString &&
         !usesEditMatcher(settings) && settings.findText != settings.replaceValue;
}

// True when the edit keeps each line a line: every change lies inside a line, so the diff can
// pair the old lines with the new as they come. The keep layout keeps every line (and writes the
// ones without a match), and no replacement brings a line end of its own: a map's values and a
// plain replacement file's lines have none, an expression's groups lie inside the line, and a
// template's escapes (a \n) are looked for in the text, or taken to be there in the lines of a
// replacement file read as templates. A span across lines takes line ends with it.
bool keepsEveryLine(const CliSettings& settings) {
  if (!settings.keepLayout || !settings.unchanged || settings.multiline) return false;
  if (!settings.useString) return !settings.regex;
  return settings.replaceValue.find('\n') == std::string::npos &&
         (!settings.regex || settings.replaceValue.find("\\n") == std::string::npos);
}

enum class Proof { None, Same, Different };

// What the job's counts prove of the new bytes, so that most files need no compare: in the keep
// layout a file without a match is its old bytes.
Proof provenByCounts(const CliSettings& settings, const JobStats& stats) {
  if (!settings.keepLayout || !settings.unchanged) return Proof::None;
  if (stats.linesMatched == 0) return Proof::Same;
  return countsDecide(settings) ? Proof::Different : Proof::None;
}

// `compare` says whether the bytes differ, asked only where the counts prove nothing.
template <typename Compare>
bool differs(const CliSettings& settings, const JobStats& stats, const Compare& compare) {
  switch (provenByCounts(settings, stats)) {
    case Proof::Same: return false;
    case Proof::Different: return true;
    case Proof::None: break;
  }
  return compare();
}

// A small file gets a block to its size: clearing a full block for each of thousands of small
// files costs more than editing them. The bytes written do not depend on the block.
void fitBlockToFile(CliSettings& one, std::int64_t fileSize) {
  if (!one.keepLayout || one.blockSizeGiven) return;
  const auto size = static_cast<std::uint64_t>(std::max<std::int64_t>(0, fileSize));
  const std::uint64_t rounded = (size / kSmallBlockStep + 1) * kSmallBlockStep;
  one.blockSize = static_cast<std::size_t>(std::min<std::uint64_t>(rounded, kKeepBlockSize));
  one.blockSizeGiven = true;
}

// The text the plain rule must find somewhere in a file for any of its lines to match, or null
// where a look at the bytes cannot tell: an expression, a map, case or word rules, a replacement
// file (the job checks it for every file), the dialog layout or dropped lines (they change a
// file without a match). --stats counts the lines of every file, so it needs every job.
const std::string* neededText(const CliSettings& settings) {
  if (!settings.keepLayout || !settings.unchanged || !settings.useString || settings.stats ||
      usesEditMatcher(settings) || settings.encoding == TextEncoding::Utf16LE ||
      settings.encoding == TextEncoding::Utf16BE) {
    return nullptr;
  }
  const std::string& text = settings.useFind              ? settings.findText
                            : !settings.beginText.empty() ? settings.beginText
                                                          : settings.endText;
  return text.empty() ? nullptr : &text;
}

enum class HeldLook { Edit, Binary, Unchanged };

// A look at a held file before anything is made for it: binary by its first bytes, or, read
// whole when it is no larger than a block, sure to stay as it is because the needed text is
// nowhere in it. A file that cannot be read, or reads other than its size, goes to its job.
HeldLook lookAtHeld(FileSystem& files, SystemFile held, std::uint64_t size, bool probeBinary,
                    const std::string* needed) {
  const bool whole = needed != nullptr && size <= kKeepBlockSize;
  const std::size_t wanted = whole ? static_cast<std::size_t>(size) : probeBinary ? kBinaryProbeSize : 0;
  if (wanted == 0) return HeldLook::Edit;
  static thread_local std::vector<char> bytes;
  if (bytes.size() < wanted) bytes.resize(wanted);
  std::size_t filled = 0;
  if (files.seek(held, 0, SeekOrigin::Begin) != 0) return HeldLook::Edit;
  while (filled < wanted) {
    std::uint32_t got = 0;
    if (files.read(held, bytes.data() + filled, static_cast<std::uint32_t>(wanted - filled), got) != 0) {
      return HeldLook::Edit;
    }
    if (got == 0) break;
    filled += got;
  }
  const std::string_view head(bytes.data(), std::min(filled, kBinaryProbeSize));
  if (probeBinary && looksBinary(head)) return HeldLook::Binary;
  // The needed text is in UTF-8; a UTF-16 file holds it in its own units.
  if (whole && filled == size && !startsWithUtf16Mark(head) &&
      std::string_view(bytes.data(), filled).find(*needed) == std::string_view::npos) {
    return HeldLook::Unchanged;
  }
  return HeldLook::Edit;
}

// A walked file opened in its held folder, without following a link or waiting for a pipe, for
// a run that reads it only: the job is lent this descriptor and never opens the path.
struct WalkedInput {
  FileSystem& files;
  SystemFile file = kNoSystemFile;
  FileStamp stamp;
  explicit WalkedInput(FileSystem& layer) : files(layer) {}
  ~WalkedInput() {
    if (file != kNoSystemFile) files.close(file);
  }
  WalkedInput(const WalkedInput&) = delete;
  WalkedInput& operator=(const WalkedInput&) = delete;
};

// Gives the message that refuses the file, or nothing when it is held.
std::string holdWalkedInput(const ChosenEntry& entry, WalkedInput& input) {
  std::uint32_t code = input.files.openToCompareIn(entry.folder->folder, entry.leaf, NameLinks::Refuse, input.file);
  if (code == 0) code = input.files.stamp(input.file, input.stamp);
  if (code == 0 && !input.stamp.regular) {
    return "Bad file (FILE " + quoted(entry.path) + ": no longer a regular file; not read)";
  }
  if (code == kErrorNameIsLink) return "Bad file (FILE " + quoted(entry.path) + ": now a symbolic link; not followed)";
  if (code != 0) return "Bad file (FILE " + quoted(entry.path) + ": " + systemErrorText(code) + ")";
  return {};
}

// Two held files hold the same bytes, each read from its start.
bool sameHeldBytes(FileSystem& files, SystemFile one, SystemFile other) {
  if (files.seek(one, 0, SeekOrigin::Begin) != 0 || files.seek(other, 0, SeekOrigin::Begin) != 0) return false;
  static thread_local std::string aBlock(kCompareBlock, '\0');
  static thread_local std::string bBlock(kCompareBlock, '\0');
  for (;;) {
    std::uint32_t aGot = 0;
    std::uint32_t bGot = 0;
    // A regular file gives a whole block until its end.
    if (files.read(one, &aBlock[0], kCompareBlock, aGot) != 0 ||
        files.read(other, &bBlock[0], kCompareBlock, bGot) != 0 || aGot != bGot ||
        aBlock.compare(0, aGot, bBlock, 0, bGot) != 0) {
      return false;
    }
    if (aGot == 0) return true;
  }
}

// The folder of a result under --output-dir, made and entered one folder at a time from DIR's
// held descriptor, never through a link: a link another user put inside DIR leads nowhere.
Failure holdOutputFolder(FileSystem& files, const CliSettings& settings, const std::string& path,
                         const CliSettings& one, FilePlan& plan) {
  std::string relative = path;
  while (relative.compare(0, 2, "./") == 0 || relative.compare(0, 2, ".\\") == 0) relative.erase(0, 2);
  std::shared_ptr<HeldFolder> top = plan.outputDir;
  std::uint32_t code = 0;
  if (!top) {
    SystemFolder opened = kNoSystemFolder;
    code = openFolderPath(files, kCurrentFolder, settings.outputDir, NameLinks::Follow, true, opened);
    if (code == 0) top = std::make_shared<HeldFolder>(opened);
  }
  SystemFolder made = kNoSystemFolder;
  if (code == 0) code = openFolderPath(files, top->folder, folderOf(relative), NameLinks::Refuse, true, made);
  if (code == kErrorNameIsLink) {
    return failure("Bad file (OUTPUT " + quoted(one.outputPath) +
                   ": a symbolic link inside --output-dir is never followed)");
  }
  if (code != 0) return failure("Bad file (OUTPUT " + quoted(one.outputPath) + ": " + systemErrorText(code) + ")");
  plan.output = {std::make_shared<HeldFolder>(made), baseNameOf(relative)};
  return succeeded();
}

void failWith(FileJobResult& result, const std::string& message) {
  result.failed = true;
  result.changed = false;
  result.message = message;
}

// The byte order of a file whose diff is shown as UTF-16 text, by --encoding or by the mark its
// first bytes hold; none for any other file, whose diff is of its bytes.
enum class DiffText { Bytes, Utf16LE, Utf16BE };

DiffText diffTextOf(const CliSettings& one, FileSystem& files, const OldBytesOpener& openOld) {
  if (!one.keepLayout) return DiffText::Bytes;
  switch (one.encoding) {
    case TextEncoding::Utf16LE: return DiffText::Utf16LE;
    case TextEncoding::Utf16BE: return DiffText::Utf16BE;
    case TextEncoding::Auto: break;
    default: return DiffText::Bytes;
  }
  SystemFile old = kNoSystemFile;
  if (openOld(old) != 0) return DiffText::Bytes;
  char head[2] = {};
  std::uint32_t got = 0;
  const bool read = files.read(old, head, sizeof head, got) == 0 && got == sizeof head;
  files.close(old);
  const std::string_view mark(head, read ? 2 : 0);
  return mark == "\xFF\xFE" ? DiffText::Utf16LE : mark == "\xFE\xFF" ? DiffText::Utf16BE : DiffText::Bytes;
}

// A preview: the job's new bytes go to a sink that compares them with the old as they come;
// nothing is written anywhere. Where the counts alone tell whether the file changes, the bytes
// are not even compared.
void runPreview(const CliSettings& settings, const CliSettings& one, const std::string& diffName,
                const EditMatcher* matcher, SpanObserver* observer, Progressing& progressing,
                const DiffPalette& palette, const std::function<void(JobOptions&)>& lendInput,
                const OldBytesOpener& openOld, FileJobResult& result) {
  JobOptions options = jobOptionsFor(one, matcher, observer);
  lendInput(options);
  DiffStream stream(diffName, settings.diffContext, palette);
  // UTF-16 lines are shown as UTF-8 text, made from both texts whole.
  const DiffText text = settings.diff ? diffTextOf(one, *options.files, openOld) : DiffText::Bytes;
  const bool byLines = settings.diff && keepsEveryLine(settings) && text == DiffText::Bytes;
  PreviewSink sink(*options.files, settings.diff, byLines ? &stream : nullptr);
  const bool countsTell = !settings.diff && countsDecide(settings);
  if (countsTell) {
    options.discardOutput = true;
  } else {
    if (const std::uint32_t code = sink.compareWith(openOld)) {
      failWith(result, "Bad file (FILE " + quoted(one.inputPath) + ": " + systemErrorText(code) + ")");
      return;
    }
    options.files = &sink;
    options.outputFile = sink.output();
  }
  const JobOutcome outcome = runJob(one, one.inputPath, options, progressing);
  if (!takeOutcome(outcome, one, {}, settings.mustMatch, result)) return;
  if (countsTell) {
    result.changed = result.stats.linesMatched > 0;
    return;
  }
  result.changed = sink.finish();
  if (sink.readFailure != 0) {
    failWith(result,
             "cannot read " + quoted(one.inputPath) + " again to compare: " + systemErrorText(sink.readFailure));
    return;
  }
  if (sink.unpaired) {
    failWith(result, "cannot make the diff of " + quoted(one.inputPath) + ": it changed while it was read");
    return;
  }
  if (!settings.diff || !result.changed) return;
  if (byLines) {
    result.diff = stream.finish();
    return;
  }
  std::string before;
  std::string after;
  if (!sink.bothTexts(before, after)) {
    failWith(result, "cannot read " + quoted(one.inputPath) + " again for its diff");
    return;
  }
  if (text == DiffText::Bytes) {
    result.diff = unifiedDiff(diffName, before, after, settings.diffContext, palette);
    return;
  }
  const bool bigEndian = text == DiffText::Utf16BE;
  const std::string shown = unifiedDiff(diffName, utf16ToUtf8(before, bigEndian), utf16ToUtf8(after, bigEndian),
                                        settings.diffContext, palette);
  if (!shown.empty())
    result.diff = std::string("encoding: ") + (bigEndian ? "UTF-16BE" : "UTF-16LE") + ", shown as UTF-8\n" + shown;
}

}  // namespace

std::string outputPathFor(const std::string& outputDir, const std::string& path) {
  std::string relative = path;
  while (relative.compare(0, 2, "./") == 0 || relative.compare(0, 2, ".\\") == 0) relative.erase(0, 2);
  const bool separated = !outputDir.empty() && (outputDir.back() == '/' || outputDir.back() == '\\');
  return separated ? outputDir + relative : outputDir + kPathSeparator + relative;
}

namespace {

// What the end of the guarded edit means for the file: changed once its new text took the name.
void takeSettled(GuardedEdit& edit, FileJobResult& result) {
  result.changed = edit.kept && !edit.settled.failed();
  if (result.changed && edit.guard.replacing) {
    result.replaced = true;
    result.replacedIn = folderOf(edit.guard.edit.target);
    result.replacedFolder = edit.guard.edit.folder;
  }
  result.original = std::move(edit.guard.edit.original);
  if (edit.settled.failed()) failWith(result, edit.settled.message);
}

FileJobResult editFile(const CliSettings& settings, const FilePlan& runPlan, const ChosenEntry& file,
                       const DiffPalette& palette, const EditMatcher* matcher, SpanObserver* observer,
                       Progressing& progressing) {
  const std::string& path = file.path;
  const bool probeBinary = file.probeBinary;
  FileJobResult result;
  const FileMode mode = modeOf(settings);
  FileSystem& files = commandLineFiles();
  const std::string* needed = neededText(settings);
  const bool preview = mode == FileMode::Preview || mode == FileMode::Discard;
  // A walked file that is only read is held here and lent to the job; in place its guard holds it.
  WalkedInput walked(files);
  const bool readOnly = file.folder && mode != FileMode::InPlace;
  if (readOnly) {
    const std::string refusal = holdWalkedInput(file, walked);
    if (!refusal.empty()) {
      failWith(result, refusal);
      return result;
    }
    // A preview of a walked file that cannot change has nothing to show: one read decides it.
    const HeldLook look = lookAtHeld(files, walked.file, walked.stamp.size, probeBinary, preview ? needed : nullptr);
    result.skipped = look == HeldLook::Binary;
    if (look != HeldLook::Edit) return result;
  } else if (probeBinary && mode != FileMode::InPlace && isBinaryFile(path)) {
    // In place the file is probed through the descriptor held for the edit, not opened for it.
    result.skipped = true;
    return result;
  }
  CliSettings one = settings;
  one.manyFiles = false;
  one.files.clear();
  one.mustMatch = false;  // asked of the whole run, not of each file
  one.progress = false;
  one.inputPath = path;
  one.outputPath = path;
  one.inPlace = true;  // messages name the file as FILE
  FilePlan plan = runPlan;
  plan.input = {file.folder, file.leaf};
  if (mode != FileMode::InPlace) {
    const std::int64_t size = readOnly ? static_cast<std::int64_t>(walked.stamp.size) : files.sizeOfName(path);
    progressing.size = static_cast<std::uint64_t>(std::max<std::int64_t>(0, size));
    fitBlockToFile(one, size);
  }
  // The job's open of the walked file by its path gets the descriptor held instead.
  std::unique_ptr<SameInputFiles> lender;
  const auto lendInput = [&](JobOptions& options) {
    if (!readOnly) return;
    lender.reset(new SameInputFiles(*options.files, path, walked.stamp));
    lender->lendable = walked.file;
    options.files = lender.get();
  };

  if (mode == FileMode::Discard) {
    one.dryRun = true;
    JobOptions options = jobOptionsFor(one, matcher, observer);
    lendInput(options);
    takeOutcome(runJob(one, path, options, progressing), one, {}, settings.mustMatch, result);
    result.changed = result.stats.linesMatched > 0;
    return result;
  }
  one.dryRun = false;

  if (mode == FileMode::Preview) {
    // The old bytes are opened again for the compare: in the walked file's held folder, never
    // through a link, since a deep path cannot be opened whole.
    const OldBytesOpener openOld = [&](SystemFile& opened) {
      if (readOnly) return files.openToCompareIn(file.folder->folder, file.leaf, NameLinks::Refuse, opened);
      return files.open(path, FileAccess::Read, FileCreation::OpenExisting, opened);
    };
    runPreview(settings, one, file.diffName.empty() ? path : file.diffName, matcher, observer, progressing, palette,
               lendInput, openOld, result);
    return result;
  }

  if (mode == FileMode::OutputDir) {
    one.inPlace = false;
    one.outputPath = outputPathFor(settings.outputDir, path);
    const Failure made = holdOutputFolder(files, settings, path, one, plan);
    if (made.failed()) {
      failWith(result, made.message);
      return result;
    }
  }
  JobOptions options = jobOptionsFor(one, matcher, observer);
  GuardedEditSteps steps;
  // A file sure to stay as it is is done here: no temporary file to make, fill and remove.
  HeldLook look = HeldLook::Edit;
  steps.wanted = [&](SystemFile held, const FileStamp& stamp) {
    look = lookAtHeld(files, held, stamp.size, probeBinary, needed);
    return look == HeldLook::Edit;
  };
  steps.guarded = [&](const FileGuard& guard, JobOptions& fitted) {
    if (mode == FileMode::InPlace) progressing.size = guard.edit.targetStamp.size;
    result.notes = guard.edit.notes;
    if (mode == FileMode::InPlace && guard.edit.targetFile != kNoSystemFile) {
      fitBlockToFile(one, static_cast<std::int64_t>(guard.edit.targetStamp.size));
      fitted.blockSize = one.blockSize;
    }
  };
  steps.job = [&](const std::string& outputName, const JobOptions& fitted) {
    return runJob(one, outputName, fitted, progressing);
  };
  steps.keep = [&](const JobOutcome& outcome, FileGuard& guard) {
    const bool usable = takeOutcome(outcome, one, guard.edit.temporary, settings.mustMatch, result);
    if (mode == FileMode::InPlace) {
      // A file whose bytes stay the same keeps its time stamps, its backup and its links.
      // Both by descriptor: the names may be longer than the system takes in one call.
      return usable && differs(settings, result.stats,
                               [&] { return !sameHeldBytes(files, guard.edit.targetFile, guard.edit.temporaryFile); });
    }
    // An empty INPUT (a quiet end) still has its empty result, so that DIR mirrors the tree.
    return usable || (outcome.end == JobEnd::Quiet && !result.failed && !result.interrupted && !settings.mustMatch);
  };
  GuardedEdit edit;
  runGuardedEdit(files, one, plan, options, steps, edit);
  if (edit.refused.failed()) {
    failWith(result, edit.refused.message);
    return result;
  }
  if (edit.guard.unwanted) {
    result.skipped = look == HeldLook::Binary;
    return result;
  }
  if (result.failed) result.message += edit.leftAsItWas;
  if (edit.deferred) {
    result.deferredBytes = edit.guard.edit.written.size;
    result.deferred = std::make_shared<DeferredEdit>(DeferredEdit{std::move(one), std::move(plan), std::move(edit)});
    return result;
  }
  takeSettled(edit, result);
  return result;
}

}  // namespace

void settleBatch(FileSystem& files, const std::vector<FileJobResult*>& batch) {
  // One sync for each file system, through the first file's held original: opened before any
  // new file of the batch was written, so that a failed write of any of them is told.
  std::map<std::uint64_t, std::uint32_t> syncCodes;  // by the file system's device
  for (FileJobResult* result : batch) {
    if (!result->deferred) continue;
    const Replacement& edit = result->deferred->edit.guard.edit;
    if (syncCodes.count(edit.targetStamp.device) == 0) {
      syncCodes[edit.targetStamp.device] = files.syncFileSystem(edit.targetFile);
    }
  }
  for (FileJobResult* result : batch) {
    if (!result->deferred) continue;
    DeferredEdit& deferred = *result->deferred;
    settleDeferredEdit(files, deferred.settings, deferred.plan, deferred.edit,
                       syncCodes[deferred.edit.guard.edit.targetStamp.device]);
    takeSettled(deferred.edit, *result);
    result->deferred.reset();
  }
  for (FileJobResult* result : batch) result->lateChange = lateChangeOf(files, result->original);
}

FileJobResult runFileJob(const CliSettings& settings, const ChosenEntry& file, const DiffPalette& palette,
                         const EditMatcher* matcher, const FileProgress& progress, const FileQuestioning& questioning,
                         const FilePlan& plan) {
  Progressing progressing{progress};
  // However the file ended, all of it counts as done.
  struct Finally {
    Progressing& progressing;
    ~Finally() { progressing.tell(progressing.size); }
  } counted{progressing};
  if (settings.interactive && questioning.answers != nullptr) {
    // A quit answered before leaves the files after it untouched.
    if (questioning.answers->quit) return FileJobResult{};
    FileQuestions questions(*questioning.answers, file.path, file.path, questioning.palette);
    return editFile(settings, plan, file, palette, matcher, &questions, progressing);
  }
  if (!settings.json) return editFile(settings, plan, file, palette, matcher, nullptr, progressing);
  // The spans are reported only for a file whose job did all it was asked.
  JsonFileReport report(file.path);
  const auto started = std::chrono::steady_clock::now();
  FileJobResult result = editFile(settings, plan, file, palette, matcher, &report, progressing);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started);
  std::string lines = report.finish(progressing.size, static_cast<std::uint64_t>(nanos.count()), result.json);
  if (!result.failed && !result.interrupted && !result.refused && !result.skipped) result.jsonLines = std::move(lines);
  return result;
}

}  // namespace tarnwick
