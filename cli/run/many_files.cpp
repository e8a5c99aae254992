// Many files: the selection, the pool and the sinks (diff, list, JSON, stats, messages) that print
// each file's result when its turn comes.
#include "run/many_files.h"

#include <algorithm>
#include <chrono>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "output/messages.h"
#include "run/file_job.h"
#include "run/guarded_edit.h"
#include "tree/file_selection.h"
#include "tree/folders.h"
#include "replace/atomic_replace.h"
#include "replace/temporary_files.h"
#include "run/job_pool.h"
#include "platform/platform.h"
#include "run/console_host.h"
#include "run/report.h"
#include "output/terminal_colour.h"

namespace tarnwick {

namespace {

// Old files held after their replacement at a time, to be looked at again.
constexpr std::size_t kWatchedOriginals = 256;

// Consecutive files a worker takes at a time.
constexpr std::size_t kMostFilesPerRun = 128;

// A worker's new files put on the disk with one sync, and its old files let go together: enough
// files that the sync's one wait for the disk costs each little, few enough bytes that the disk
// is kept busy from batch to batch.
constexpr std::size_t kBatchFiles = 128;
constexpr std::uint64_t kBatchBytes = std::uint64_t{32} << 20;

// Every line goes out escaped: a name found in the tree may hold any byte.
// The run's line on the terminal: the files done of those chosen, the bytes and the speed, drawn a
// few times a second by a thread of its own from counts the workers add to. Every message takes
// the terminal from it first, so that neither tears the other.
struct RunProgress {
  ConsoleProgress bar;
  std::atomic<std::uint64_t> bytesDone{0};
  std::atomic<std::size_t> filesDone{0};
  std::size_t filesChosen = 0;
  std::mutex terminal;
  std::condition_variable wake;
  bool ending = false;
  std::thread drawer;

  void start() {
    drawer = std::thread([this] {
      std::unique_lock<std::mutex> hold(terminal);
      // Drawn at once, so that even a short run shows what it took on.
      do {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - bar.started).count();
        drawLine(bar, filesLine(filesDone.load(), filesChosen, bytesDone.load(), seconds, bar.columns));
      } while (!wake.wait_for(hold, std::chrono::milliseconds(200), [this] { return ending; }));
      clearProgress(bar);
    });
  }
  void stop() {
    if (!drawer.joinable()) return;
    {
      const std::lock_guard<std::mutex> hold(terminal);
      ending = true;
    }
    wake.notify_all();
    drawer.join();
  }
};

// The progress line of the run under way, while one is drawn; set and cleared by the main thread.
RunProgress* ShownProgress = nullptr;

void say(const std::string& line) {
  if (ShownProgress == nullptr) {
    std::fprintf(stderr, "tarnwick-cli: %s\n", printable(line).c_str());
    return;
  }
  const std::lock_guard<std::mutex> hold(ShownProgress->terminal);
  clearProgress(ShownProgress->bar);
  std::fprintf(stderr, "tarnwick-cli: %s\n", printable(line).c_str());
}

void addJson(JsonCounts& total, const JsonCounts& one) {
  total.searches += one.searches;
  total.searchesWithMatch += one.searchesWithMatch;
  total.bytesSearched += one.bytesSearched;
  total.bytesPrinted += one.bytesPrinted;
  total.matchedLines += one.matchedLines;
  total.matches += one.matches;
  total.nanos += one.nanos;
}

void addStats(JobStats& total, const JobStats& one) {
  total.linesRead += one.linesRead;
  total.linesMatched += one.linesMatched;
  total.linesWritten += one.linesWritten;
  total.replacementsTaken += one.replacementsTaken;
  total.ringRewinds += one.ringRewinds;
}

SelectionRules rulesFor(const CliSettings& settings) {
  SelectionRules rules;
  rules.recursive = settings.recursive;
  rules.hidden = settings.hidden;
  rules.useIgnore = !settings.noIgnore;
  rules.binary = settings.binary;
  rules.follow = settings.follow;
  rules.diffNames = settings.diff;
  rules.globs = settings.globs;
  rules.excludes = settings.excludes;
  if (settings.inPlace) rules.backupSuffix = settings.backupSuffix;
  rules.types = settings.types;
  return rules;
}

bool writesFiles(const CliSettings& settings) { return !settings.diff && !settings.list && !settings.dryRun; }

// What the run has printed and counted so far.
struct Tally {
  std::size_t files = 0;
  std::size_t changed = 0;
  std::size_t failed = 0;
  bool matched = false;
  bool interrupted = false;
  bool refused = false;
  bool outputFailed = false;  // standard output refused a write; outputCode is why
  int outputCode = 0;
  bool readerGone = false;  // the failure was a pipe whose reader went away
  JobStats stats;
  JsonCounts json;
};

// Removes the leftovers of earlier runs that did not end, once in each folder a result goes to,
// before any job starts.
// A walked folder is tidied through the walk's own descriptor; a result's folder under DIR, or a
// named file's, is opened for it, never through a link inside DIR.
void tidyFolders(const std::vector<ChosenEntry>& chosen, const CliSettings& settings) {
  FileSystem& files = commandLineFiles();
  std::set<SystemFolder> walked;
  std::set<std::string> named;
  for (const ChosenEntry& entry : chosen) {
    if (entry.kind != Chosen::File) continue;
    if (settings.outputDir.empty() && entry.folder) {
      if (walked.insert(entry.folder->folder).second) {
        for (const std::string& note : removeLeftoversIn(files, entry.folder->folder, folderOf(entry.path))) say(note);
      }
      continue;
    }
    named.insert(folderOf(!settings.outputDir.empty() ? outputPathFor(settings.outputDir, entry.path)
                                                      : followLinks(entry.path)));
  }
  for (const std::string& folder : named) {
    SystemFolder opened = kCurrentFolder;
    const NameLinks links = settings.outputDir.empty() ? NameLinks::Follow : NameLinks::Refuse;
    if (!folder.empty() && openFolderPath(files, kCurrentFolder, folder, links, false, opened) != 0) continue;
    const HeldFolder held(opened);
    for (const std::string& note : removeLeftoversIn(files, opened, folder)) say(note);
  }
}

}  // namespace

int runManyFiles(const CliSettings& settings, const EditMatcher* matcher) {
  const auto started = std::chrono::steady_clock::now();
  installInterruptHandling();
  useBinaryStandardStreams();
  const std::size_t openFiles = allowManyOpenFiles();
  SelectionRules rules = rulesFor(settings);
  CliSettings each = settings;
  // What the run does once for all files, and DIR held for every file's result.
  FilePlan plan;
  if (!settings.outputDir.empty() && writesFiles(settings)) {
    // DIR as the user names it; what is made inside it is made and entered without a link.
    SystemFolder made = kNoSystemFolder;
    const std::uint32_t code =
        openFolderPath(commandLineFiles(), kCurrentFolder, settings.outputDir, NameLinks::Follow, true, made);
    if (code != 0) {
      say("cannot make the folder " + quoted(settings.outputDir) + " (--output-dir): " + systemErrorText(code));
      interruptHandlingDone();
      return kExitJobMessage;
    }
    plan.outputDir = std::make_shared<HeldFolder>(made);
    // Results written into the walked tree must not be walked as inputs by the next run's walk
    // of the same tree, nor by this one.
    const EntryInfo folder = inspectEntry(settings.outputDir, true);
    if (folder.known) rules.skippedFolders.push_back(folder.identity);
  }

  std::vector<ChosenEntry> chosen = selectFiles(settings.files, rules);
  // One FILE named alone speaks as a single run always has: no names before its lines.
  const bool single = !settings.recursive && settings.files.size() == 1;
  // Many files are the parallel work, one thread each; one FILE may take its threads itself.
  if (!single) each.jobs = 1;
  newFileMode();  // read while this is the only thread (the umask is read by setting it)
  if (!single && writesFiles(settings)) {
    tidyFolders(chosen, settings);
    plan.foldersTidied = true;
    // Each new file is on the disk before it takes its name; the names are made durable a
    // folder at a time once the files are done, not with a sync of the folder after every file.
    plan.foldersSyncedLater = syncsToDisk(settings);
    plan.watchReplacedLater = settings.inPlace;
    // One sync for a batch of new files in place, not one for each. Questions are answered
    // file by file, each edit done before the next is asked.
    plan.renamesBatched = kSyncsFileSystemAtOnce && settings.inPlace && syncsToDisk(settings) && !settings.interactive;
  }
  // The old files of the last replacements, held so that a write another program began on one
  // before its rename is still seen: each is looked at again once enough later ones came, and
  // the rest at the end.
  Tally tally;
  std::deque<ReplacedOriginal> watched;
  const auto lookAgain = [&](ReplacedOriginal& original) {
    const std::string late = lateChangeOf(commandLineFiles(), original);
    if (late.empty()) return;
    say(late);
    ++tally.failed;
  };
  // Each folder a file was replaced in, by its held descriptor, with the name it is shown by.
  std::map<SystemFolder, std::pair<std::shared_ptr<HeldFolder>, std::string>> replacedIn;
  const bool colour =
      settings.diff &&
      wantColour(settings.colour, standardOutputIsTerminal(), std::getenv("NO_COLOR"), std::getenv("TERM")) &&
      enableTerminalColour();
  const DiffPalette palette = diffPalette(colour);
  // Questions come one at a time, in the order of the files.
  const unsigned jobs = settings.interactive ? 1 : settings.jobs != 0 ? settings.jobs : defaultJobCount();

  std::vector<FileJobResult> results(chosen.size());
  // Each file's end as the run saw it: not begun, done, or stopped (left as it was).
  constexpr char kNotBegun = 0;
  constexpr char kDone = 1;
  constexpr char kStopped = 2;
  std::vector<char> handedBack(chosen.size(), kNotBegun);
  std::atomic<bool> refused{false};
  std::atomic<bool> outputGone{false};

  // One FILE alone draws its job's bar; many files the run's line. Neither where it would tear
  // what the run prints on a terminal.
  const bool printsOutput = settings.diff || settings.list || settings.json;
  // The questions of --interactive take the terminal: no line is drawn over them.
  const bool drawn = settings.progress && !settings.interactive && standardErrorIsTerminal() &&
                     !(printsOutput && standardOutputIsTerminal());
  ConsoleProgress singleBar;
  RunProgress runProgress;
  FileProgress progress;
  if (drawn && single) {
    singleBar.enabled = true;
    singleBar.columns = terminalColumns();
    progress.bar = &singleBar;
  } else if (drawn) {
    runProgress.bar.enabled = true;
    runProgress.bar.columns = terminalColumns();
    runProgress.filesChosen = static_cast<std::size_t>(
        std::count_if(chosen.begin(), chosen.end(), [](const ChosenEntry& e) { return e.kind == Chosen::File; }));
    progress.bytesDone = &runProgress.bytesDone;
    ShownProgress = &runProgress;
    runProgress.start();
  }

  RunAnswers answers;
  FileQuestioning questioning;
  if (settings.interactive) {
    questioning.answers = &answers;
    questioning.palette = diffPalette(wantColour(settings.colour, true, std::getenv("NO_COLOR"), std::getenv("TERM")));
  }

  auto work = [&](std::size_t i) {
    if (chosen[i].kind != Chosen::File) return;
    results[i] = runFileJob(each, chosen[i], palette, matcher, progress, questioning, plan);
    if (results[i].refused) refused = true;
    // The folder goes once its last file is done, so that a wide tree holds few at a time.
    chosen[i].folder.reset();
    ++runProgress.filesDone;
  };

  auto finished = [&](std::size_t i) {
    const ChosenEntry& entry = chosen[i];
    if (entry.kind == Chosen::Note) {
      say(quoted(entry.path) + ": " + entry.reason);
      return;
    }
    if (entry.kind == Chosen::Failure) {
      say("cannot walk " + quoted(entry.path) + ": " + entry.reason);
      ++tally.failed;
      return;
    }
    FileJobResult& result = results[i];
    handedBack[i] = kDone;
    if (result.skipped) return;
    if (result.original.file != kNoSystemFile) {
      watched.push_back(std::move(result.original));
      if (watched.size() > std::min(kWatchedOriginals, openFiles / 4)) {
        lookAgain(watched.front());
        watched.pop_front();
      }
    }
    if (result.replaced && result.replacedFolder) {
      replacedIn.emplace(result.replacedFolder->folder, std::make_pair(result.replacedFolder, result.replacedIn));
    }
    if (!result.lateChange.empty()) {
      say(result.lateChange);
      ++tally.failed;
    }
    for (const std::string& note : result.notes) say(note);
    // A single run counts what it did before its message, as it always has.
    if (single && settings.stats && (result.failed || result.interrupted)) say(statsLine(result.stats));
    if (result.interrupted) {
      tally.interrupted = true;
      handedBack[i] = kStopped;
      return;
    }
    if (result.refused) {
      // Every file would be refused the same way: say it once.
      if (!tally.refused) say(result.message);
      tally.refused = true;
      ++tally.failed;
      return;
    }
    ++tally.files;
    if (result.failed) {
      say(single || result.message.find(quoted(entry.path)) != std::string::npos
              ? result.message
              : quoted(entry.path) + ": " + result.message);
      ++tally.failed;
      return;
    }
    tally.matched = tally.matched || result.stats.linesMatched > 0;
    addStats(tally.stats, result.stats);
    if (result.changed) ++tally.changed;
    if (settings.list && result.changed) {
      std::fwrite(entry.path.data(), 1, entry.path.size(), stdout);
      std::fputc(settings.listNull ? '\0' : '\n', stdout);
    }
    if (!result.diff.empty()) std::fwrite(result.diff.data(), 1, result.diff.size(), stdout);
    addJson(tally.json, result.json);
    if (!result.jsonLines.empty()) std::fwrite(result.jsonLines.data(), 1, result.jsonLines.size(), stdout);
    if ((settings.list || settings.diff || settings.json) && (std::fflush(stdout) != 0 || std::ferror(stdout)) &&
        !tally.outputFailed) {
      // A reader that went away (| head) ends the run quietly, as it ends a single run.
      tally.outputFailed = true;
      tally.outputCode = errno;
      tally.readerGone = writeFoundNoReader();
      outputGone = true;
    }
    if (settings.stats && (single || result.changed)) {
      say(single ? statsLine(result.stats) : entry.path + ": " + statsLine(result.stats));
    }
    // Their memory goes as soon as they are printed, so a long run holds only the unprinted.
    result = FileJobResult{};
  };

  // A worker takes a run of files of one folder, so that workers seldom make and rename files in
  // the same folder at once (the system lets one at a time do so in a folder); a diff is held
  // until its turn to print, so diffs go one at a time to bound what waits.
  const std::size_t run = settings.diff || settings.json
                              ? 1
                              : std::clamp<std::size_t>(chosen.size() / (std::size_t{jobs} * 4), 1, kMostFilesPerRun);
  std::vector<char> newFolder(chosen.size(), 1);
  for (std::size_t i = 1; i < chosen.size(); ++i)
    newFolder[i] = folderOf(chosen[i].path) != folderOf(chosen[i - 1].path);
  const auto beginsRun = [&](std::size_t i) { return newFolder[i] != 0; };
  // Files of batches that were still to be finished when the interrupt came: each was written
  // whole before it, and takes its name once on the disk all the same.
  std::atomic<std::size_t> finishedAfterStop{0};
  PoolBatches batches;
  // Each file a batch holds keeps its old file open: the batches of all workers take at most a
  // quarter of what the process may open, the walk's folders and the jobs' own files the rest.
  const std::size_t batchFiles = std::clamp<std::size_t>(openFiles / 4 / jobs, 1, kBatchFiles);
  // The old files of a batch are let go by its worker, not one after another by this thread.
  if (plan.watchReplacedLater && !settings.interactive) {
    batches.due = [&](const std::vector<std::size_t>& tasks) {
      std::size_t waiting = 0;
      std::uint64_t bytes = 0;
      for (std::size_t task : tasks) {
        if (!results[task].deferred && results[task].original.file == kNoSystemFile) continue;
        ++waiting;
        bytes += results[task].deferredBytes;
      }
      // Files left as they were are held too, so that their turn to print is not put off long.
      return waiting >= batchFiles || bytes >= kBatchBytes || tasks.size() >= 4 * kBatchFiles;
    };
    batches.settle = [&](const std::vector<std::size_t>& tasks) {
      std::vector<FileJobResult*> batch;
      for (std::size_t task : tasks) batch.push_back(&results[task]);
      settleBatch(commandLineFiles(), batch);
      if (!interruptRequested()) return;
      for (const FileJobResult* result : batch) finishedAfterStop += result->replaced ? 1 : 0;
    };
  }
  const PoolRun pool = runPool(
      chosen.size(), jobs, work, finished,
      [&]() { return interruptRequested() || refused.load() || outputGone.load() || answers.quit; }, run, beginsRun,
      batches);
  if (settings.json && !tally.outputFailed) {
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started);
    const std::string summary = jsonSummary(tally.json, static_cast<std::uint64_t>(nanos.count()));
    std::fwrite(summary.data(), 1, summary.size(), stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
      tally.outputFailed = true;
      tally.outputCode = errno;
      tally.readerGone = writeFoundNoReader();
    }
  }
  std::fflush(stdout);
  // The last replacements' old files get their last look too.
  for (ReplacedOriginal& original : watched) lookAgain(original);
  watched.clear();
  runProgress.stop();
  ShownProgress = nullptr;
  tally.interrupted = tally.interrupted || (pool.stopped && interruptRequested());
  bool foldersSynced = true;
  if (plan.foldersSyncedLater) {
    // Under --output-dir each file holds its folder anew: a folder is synced once by its name.
    std::set<std::string> syncedNames;
    for (const auto& replaced : replacedIn) {
      const std::string& folder = replaced.second.second;
      if (!syncedNames.insert(folder).second) continue;
      if (const std::uint32_t code = commandLineFiles().syncHeldFolder(replaced.first)) {
        say("the files replaced in " + quoted(folder.empty() ? "." : folder) +
            " are in place, but the folder could not be written to the disk: " + systemErrorText(code));
        foldersSynced = false;
      }
    }
  }

  // A stop that came when every file was done leaves nothing undone: the run ends as it would
  // have without it.
  std::size_t fileCount = 0;
  std::vector<std::string> leftUndone;
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    if (chosen[i].kind != Chosen::File) continue;
    ++fileCount;
    if (handedBack[i] != kDone) leftUndone.push_back(chosen[i].path);
  }
  if (settings.stats && tally.interrupted) {
    for (const std::string& path : leftUndone) say(path + ": not done, left as it was");
  }
  if (settings.stats && !single) {
    say("total: " + std::to_string(tally.files) + " files, " + std::to_string(tally.changed) +
        (writesFiles(settings) ? " changed, " : " would change, ") + statsLine(tally.stats));
  }
  int status = kExitSuccess;
  if (tally.outputFailed) {
    if (!tally.readerGone) say(std::string("cannot write to standard output: ") + std::strerror(tally.outputCode));
    status = tally.readerGone ? kExitBrokenPipe : kExitJobMessage;
  } else if (tally.interrupted && !single && !leftUndone.empty()) {
    const std::string undone = std::to_string(leftUndone.size());
    if (finishedAfterStop > 0) {
      say(std::to_string(finishedAfterStop.load()) + " of the files changed " +
          (finishedAfterStop == 1 ? "was" : "were") +
          " written before the stop and finished after it: each took its name once it was on the disk");
    }
    if (writesFiles(settings)) {
      say("interrupted: " + std::to_string(tally.changed) + " of " + std::to_string(fileCount) + " files changed, " +
          std::to_string(fileCount - tally.changed) + " left as they were (" + undone + " of them not done)");
    } else {
      // A preview changes nothing: what it did not get to is what it leaves unsaid.
      say("interrupted: " + std::to_string(fileCount - leftUndone.size()) + " of " + std::to_string(fileCount) +
          " files looked at, " + std::to_string(tally.changed) + " would change; " + undone + " not done");
    }
    status = interruptedStatus();
  } else if (tally.interrupted && single && !leftUndone.empty()) {
    say("interrupted");
    status = interruptedStatus();
  } else if (tally.failed > 0 || !foldersSynced) {
    status = kExitJobMessage;
  }
  // A stop that came once every job was done (the new files were on their way to the disk) is
  // said, so that the user knows it changed nothing; the run ends as it would have.
  if (interruptRequested() && !single && leftUndone.empty() && !tally.outputFailed) {
    say("interrupted when every file was done: " + std::to_string(tally.changed) + " of " + std::to_string(fileCount) +
        (writesFiles(settings) ? " files changed" : " files would change"));
  }
  if (status == kExitSuccess && settings.mustMatch && !tally.matched) {
    say(single ? "no line matched (--must-match)" : "no line matched in any file (--must-match)");
    status = kExitNoMatch;
  }
  interruptHandlingDone();
  return status;
}

}  // namespace tarnwick
