// Replacing FILE and OUTPUT through a temporary file, with the file layer told to fail or watched
// at each step: the old file stays byte for byte and no temporary file is left, the steps come in
// their durable order, and a link or a change planted between two steps changes nothing outside.
#include "replace/atomic_replace.h"
#include "replace/temporary_files.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "run/console_host.h"
#include "run/guarded_edit.h"
#include "faulty_files.h"
#include "platform/platform.h"
#include "run/report.h"
#include "temp_folder.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

constexpr const char* kOriginal = "a1\nkeep\na2\n";
constexpr const char* kRewritten = "b1\r\nkeep\r\nb2\r\n";

struct RunResult {
  int status = 0;
  std::string message;
};

// One file's guarded edit on the given file layer, kept when the job did all its lines.
RunResult runWith(FileSystem& files, const CliSettings& settings) {
  JobOptions options;
  options.blockSize = settings.blockSize;
  options.files = &files;
  ConsoleProgress progress;
  GuardedEditSteps steps;
  steps.job = [&](const std::string& outputName, const JobOptions& fitted) {
    const JobHost host = makeConsoleHost(settings, outputName, progress, [] { return false; });
    return runReplaceJob(host, fitted);
  };
  steps.keep = [](const JobOutcome& outcome, FileGuard&) { return outcome.end == JobEnd::Normal; };
  GuardedEdit edit;
  runGuardedEdit(files, settings, FilePlan{}, options, steps, edit);
  if (edit.refused.failed()) return {edit.refused.status, edit.refused.message};
  RunResult result;
  result.status = edit.kept ? 0 : 1;
  result.message = outcomeMessage(edit.outcome, settings, edit.temporary) + edit.leftAsItWas;
  if (edit.settled.failed()) result = {edit.settled.status, edit.settled.message};
  return result;
}

struct InPlace : testing::Test {
  void SetUp() override {
    folder.write("f.txt", kOriginal);
    settings.findText = "a";
    settings.replaceValue = "b";
    settings.blockSize = 4;
    settings.inPlace = true;
    settings.inputPath = settings.outputPath = folder.path("f.txt");
  }

  std::vector<std::string> temporaryFiles() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder.root)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(".tarnwick-", 0) == 0) found.push_back(name);
    }
    return found;
  }

  TempFolder folder;
  CliSettings settings;
  FaultyFiles files;
};

TEST_F(InPlace, RewritesFileAndKeepsTheOriginalUnderTheSuffix) {
  settings.backupSuffix = ".bak";
  const RunResult result = runWith(files, settings);
  EXPECT_EQ(result.message, "");
  EXPECT_EQ(folder.read("f.txt"), kRewritten);
  EXPECT_EQ(folder.read("f.txt.bak"), kOriginal);
  EXPECT_TRUE(temporaryFiles().empty());
}

// The new file is on the disk before it takes the name, and the name change is on the disk
// before the run ends; the original keeps its name throughout, the copy being a second name.
TEST_F(InPlace, SyncsThenRenamesThenSyncsTheFolder) {
  settings.backupSuffix = ".bak";
  ASSERT_EQ(runWith(files, settings).message, "");
  // Every step is a name in FILE's held folder.
  const std::string target = "f.txt";
  const std::string temporary = temporaryNameFor(target, currentProcessId(), 0);
  const std::string staging = temporaryNameFor(target, currentProcessId(), 1);
  std::vector<std::string> order;
  for (const std::string& entry : files.log) {
    if (entry.rfind("open ", 0) != 0) order.push_back(entry);
  }
  const std::vector<std::string> expected = {
      "createNew " + temporary,
      "flush",
      "ownerAndMode",
      "link " + target + " " + staging,
      "rename " + staging + " " + target + ".bak",
      "rename " + temporary + " " + target,
      "syncFolder",
  };
  EXPECT_EQ(order, expected);
}

struct StepFault {
  const char* name;
  FileCall call;
  std::uint32_t afterCalls;
  bool withSuffix;
  const char* messageHas;
};

void PrintTo(const StepFault& row, std::ostream* out) { *out << row.name; }

// Every step that can fail before the new file takes the name: the original stays, byte for
// byte, no temporary file (or staged copy) is left, and the message says the file is unchanged.
const StepFault kStepFaults[] = {
    {"Create", FileCall::CreateNew, 0, false, "Bad file"},
    {"FirstWrite", FileCall::Write, 0, false, "is unchanged"},
    {"LaterWrite", FileCall::Write, 1, false, "is unchanged"},
    {"Flush", FileCall::Flush, 0, false, "to the disk: "},
    {"Permissions", FileCall::OwnerAndMode, 0, false, "the owner and permissions of the old"},
    {"CloseOfTheNewFile", FileCall::Close, 0, false, "is unchanged"},
    {"Backup", FileCall::Rename, 0, true, "cannot keep the original as"},
    {"Rename", FileCall::Rename, 0, false, "cannot replace"},
    {"RenameAfterBackup", FileCall::Rename, 1, true, "cannot replace"},
};

class InPlaceStepFault : public InPlace, public testing::WithParamInterface<StepFault> {};

TEST_P(InPlaceStepFault, LeavesTheOriginalAndNoTemporaryFile) {
  const StepFault& row = GetParam();
  if (row.withSuffix) settings.backupSuffix = ".bak";
  files.inject(row.call, kErrorDiskFull, row.afterCalls);
  const RunResult result = runWith(files, settings);
  EXPECT_NE(result.status, 0);
  EXPECT_NE(result.message.find(row.messageHas), std::string::npos) << result.message;
  EXPECT_EQ(folder.read("f.txt"), kOriginal);
  EXPECT_TRUE(temporaryFiles().empty()) << temporaryFiles().front();
}

INSTANTIATE_TEST_SUITE_P(Steps, InPlaceStepFault, testing::ValuesIn(kStepFaults), testing::PrintToStringParamName());

// Where no second name can be made, the copy under the suffix is made through the held file.
TEST_F(InPlace, BackupIsACopyWhereLinksAreRefused) {
  struct NoLinks : FileSystemWrapper {
    using FileSystemWrapper::FileSystemWrapper;
    std::uint32_t linkIn(SystemFolder, const std::string&, const std::string&) override { return kErrorAccessDenied; }
  } noLinks(files);
  settings.backupSuffix = "~";
  EXPECT_EQ(runWith(noLinks, settings).message, "");
  EXPECT_EQ(folder.read("f.txt"), kRewritten);
  EXPECT_EQ(folder.read("f.txt~"), kOriginal);
  EXPECT_TRUE(temporaryFiles().empty());
}

TEST_F(InPlace, FailedBackupCopyLeavesTheOriginalAndNoTemporaryFile) {
  struct NoLinks : FileSystemWrapper {
    using FileSystemWrapper::FileSystemWrapper;
    std::uint32_t linkIn(SystemFolder, const std::string&, const std::string&) override { return kErrorAccessDenied; }
  } noLinks(files);
  settings.backupSuffix = "~";
  // The job's lines go out in one write; the next is the copy's.
  settings.blockSize = 65536;
  files.inject(FileCall::Write, kErrorDiskFull, 1);
  const RunResult result = runWith(noLinks, settings);
  EXPECT_NE(result.message.find("cannot keep the original as"), std::string::npos) << result.message;
  EXPECT_EQ(folder.read("f.txt"), kOriginal);
  EXPECT_FALSE(folder.exists("f.txt~"));
  EXPECT_TRUE(temporaryFiles().empty());
}

// OUTPUT the user may write in a folder where they may make no file: it is written by name, as
// a redirection would; it was refused with "Permission denied" on the temporary file.
TEST_F(InPlace, OutputInAFolderThatTakesNoNewFileIsWrittenByName) {
  settings.inPlace = false;
  settings.outputPath = folder.path("out.txt");
  folder.write("out.txt", "old\n");
  files.inject(FileCall::CreateNew, kErrorAccessDenied);
  const RunResult result = runWith(files, settings);
  EXPECT_EQ(result.message, "");
  EXPECT_EQ(folder.read("out.txt"), kRewritten);
  EXPECT_TRUE(temporaryFiles().empty());
}

// In place there is no such way round: FILE stays as it was.
TEST_F(InPlace, FileInAFolderThatTakesNoNewFileIsLeftAsItIs) {
  files.inject(FileCall::CreateNew, kErrorAccessDenied);
  const RunResult result = runWith(files, settings);
  EXPECT_NE(result.message.find("is unchanged"), std::string::npos) << result.message;
  EXPECT_EQ(folder.read("f.txt"), kOriginal);
  EXPECT_TRUE(temporaryFiles().empty());
}

// Lines added to FILE, or FILE cut short, after the job read it and before the rename.
TEST_F(InPlace, FileChangedWhileReadIsLeftAsItIs) {
  for (const std::string& changed : {std::string(kOriginal) + "late line\n", std::string("a1\n")}) {
    SCOPED_TRACE(changed);
    folder.write("f.txt", kOriginal);
    files.beforeCall = FileCall::Flush;
    files.before = [&] { folder.write("f.txt", changed); };
    const RunResult result = runWith(files, settings);
    EXPECT_EQ(result.message, "'" + folder.path("f.txt") + "' changed while it was read; left as it is");
    EXPECT_EQ(folder.read("f.txt"), changed);
    EXPECT_TRUE(temporaryFiles().empty());
  }
}

#ifndef _WIN32
// On Windows the share mode keeps other writers out of INPUT for the whole run.
TEST_F(InPlace, InputThatEndsEarlyLeavesOutputAsItWas) {
  settings.inPlace = false;
  settings.inputPath = folder.path("f.txt");
  settings.outputPath = folder.path("out.txt");
  folder.write("out.txt", "old\n");
  files.beforeCall = FileCall::Flush;
  files.before = [&] { folder.write("f.txt", "a1\n"); };
  const RunResult result = runWith(files, settings);
  EXPECT_EQ(result.message,
            "'" + folder.path("f.txt") + "' changed while it was read; '" + folder.path("out.txt") + "' is unchanged");
  EXPECT_EQ(folder.read("out.txt"), "old\n");
  EXPECT_TRUE(temporaryFiles().empty());
}

// A link planted under the temporary name before it is made: the exclusive creation refuses it,
// the next name is taken, and the file the link leads to is never written.
TEST_F(InPlace, LinkPlantedBeforeTheTemporaryFileChangesNothingOutside) {
  TempFolder outside;
  outside.write("secret", "root's file\n");
  const std::string planted = temporaryNameFor(folder.path("f.txt"), currentProcessId(), 0);
  files.beforeCall = FileCall::CreateNew;
  files.before = [&] { fs::create_symlink(outside.path("secret"), planted); };
  EXPECT_EQ(runWith(files, settings).message, "");
  EXPECT_EQ(outside.read("secret"), "root's file\n");
  EXPECT_EQ(folder.read("f.txt"), kRewritten);
  EXPECT_TRUE(fs::is_symlink(planted));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder.root / "f.txt")));
}

// The temporary file swapped for a link while the job writes: the writes go to the file made,
// and the link never takes FILE's name.
TEST_F(InPlace, LinkSwappedInForTheTemporaryFileNeverTakesTheName) {
  TempFolder outside;
  outside.write("secret", "root's file\n");
  const std::string temporary = temporaryNameFor(folder.path("f.txt"), currentProcessId(), 0);
  files.beforeCall = FileCall::Flush;
  files.before = [&] {
    fs::remove(temporary);
    fs::create_symlink(outside.path("secret"), temporary);
  };
  const RunResult result = runWith(files, settings);
  EXPECT_NE(result.message.find("was replaced by another file"), std::string::npos) << result.message;
  EXPECT_EQ(outside.read("secret"), "root's file\n");
  EXPECT_EQ(folder.read("f.txt"), kOriginal);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder.root / "f.txt")));
  EXPECT_TRUE(temporaryFiles().empty());
}

// FILE a link to a file outside, swapped for another file of the folder's user once the target is
// held: the job reads the file held, never the planted one, and writes only over the link's target.
TEST_F(InPlace, NameSwappedAfterTheTargetIsHeldIsNotReadIntoTheTarget) {
  TempFolder outside;
  outside.write("secret", "a secret\n");
  fs::remove(folder.root / "f.txt");
  fs::create_symlink(outside.path("secret"), folder.root / "f.txt");
  files.beforeCall = FileCall::Seek;  // the job is lent the held file, from its start
  files.before = [&] {
    fs::remove(folder.root / "f.txt");
    folder.write("f.txt", "a planted\n");
  };
  const RunResult result = runWith(files, settings);
  EXPECT_EQ(result.status, 0) << result.message;
  EXPECT_EQ(outside.read("secret"), "b secret\r\n");
  EXPECT_EQ(folder.read("f.txt"), "a planted\n");
  for (const auto& entry : fs::directory_iterator(outside.root)) {
    EXPECT_EQ(entry.path().filename().string(), "secret");
  }
}

// FILE's folder swapped for a link to another folder once FILE is held: the temporary file, the
// backup and the rename are names in the folder held, so the folder the link leads to is never
// written and the file held is the one edited.
TEST_F(InPlace, FolderSwappedForALinkAfterTheHoldChangesNothingOutside) {
  TempFolder outside;
  outside.write("f.txt", kOriginal);
  fs::create_directory(folder.root / "sub");
  folder.write("sub/f.txt", kOriginal);
  settings.inputPath = settings.outputPath = folder.path("sub/f.txt");
  settings.backupSuffix = ".bak";
  files.beforeCall = FileCall::Flush;
  files.before = [&] {
    fs::rename(folder.root / "sub", folder.root / "moved");
    fs::create_directory_symlink(outside.root, folder.root / "sub");
  };
  EXPECT_EQ(runWith(files, settings).message, "");
  EXPECT_EQ(outside.read("f.txt"), kOriginal);
  EXPECT_FALSE(fs::exists(outside.root / "f.txt.bak"));
  EXPECT_EQ(folder.read("moved/f.txt"), kRewritten);
  EXPECT_EQ(folder.read("moved/f.txt.bak"), kOriginal);
  for (const auto& entry : fs::directory_iterator(outside.root)) {
    EXPECT_EQ(entry.path().filename().string(), "f.txt");
  }
}

// OUTPUT mode: INPUT swapped for another file after it is held is refused the same way.
TEST_F(InPlace, InputSwappedAfterItIsHeldIsNotReadIntoOutput) {
  settings.inPlace = false;
  settings.outputPath = folder.path("out.txt");
  files.beforeCall = FileCall::Open;
  files.before = [&] {
    fs::remove(folder.root / "f.txt");
    folder.write("f.txt", "a planted\n");
  };
  const RunResult result = runWith(files, settings);
  EXPECT_EQ(result.message,
            "'" + settings.inputPath + "' changed while it was read; no '" + settings.outputPath + "' was made");
  EXPECT_FALSE(fs::exists(folder.root / "out.txt"));
  EXPECT_TRUE(temporaryFiles().empty());
}

// A process that has ended: a child that has been waited for.
unsigned long endedProcess() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  waitpid(child, &status, 0);
  return static_cast<unsigned long>(child);
}

TEST_F(InPlace, LeftoverOfAnEndedRunIsRemovedAndOneOfARunningProcessStays) {
  const std::string target = folder.path("f.txt");
  const std::string dead = temporaryNameFor(target, endedProcess(), 0);
  const std::string deadStaged = temporaryNameFor(target, endedProcess(), 3);
  const std::string living = temporaryNameFor(target, static_cast<unsigned long>(getppid()), 0);
  const std::string otherFile = temporaryNameFor(folder.path("g.txt"), endedProcess(), 0);
  // Another file whose name is FILE's, a dash and a number: its leftover, of a running process,
  // must not pass for FILE's leftover of an ended one.
  const std::string longerName = temporaryNameFor(folder.path("f.txt-" + std::to_string(endedProcess())),
                                                  static_cast<unsigned long>(getppid()), 0);
  for (const std::string& name : {dead, deadStaged, living, otherFile, longerName}) std::ofstream(name) << "partial";
  FileGuard guard;
  JobOptions options;
  ASSERT_FALSE(guardFiles(files, settings, FilePlan{}, guard, options).failed());
  EXPECT_EQ(guard.edit.notes.size(), 2u);
  if (!guard.edit.notes.empty()) {
    EXPECT_EQ(guard.edit.notes[0].rfind("removed '" + folder.root.string(), 0), 0u) << guard.edit.notes[0];
    EXPECT_NE(guard.edit.notes[0].find("left by an earlier run that did not end"), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_FALSE(fs::exists(deadStaged));
  EXPECT_TRUE(fs::exists(living));
  EXPECT_TRUE(fs::exists(otherFile));
  EXPECT_TRUE(fs::exists(longerName));
  abandonReplacement(files, guard.edit);
  inputUnchanged(files, guard.input);
}

// The second interrupt removes the temporary file of every job, however many run: 200 names in
// a held folder are all gone once it ends the process.
TEST_F(InPlace, SecondInterruptRemovesEveryJobsTemporaryFile) {
  const pid_t child = fork();
  if (child == 0) {
    installInterruptHandling();
    SystemFolder held = kNoSystemFolder;
    if (openFolder(kCurrentFolder, folder.root.string(), NameLinks::Follow, held) != 0) _exit(3);
    for (int i = 0; i < 200; ++i) {
      const std::string name = ".tarnwick-job" + std::to_string(i) + ".tmp";
      SystemFile made = kNoSystemFile;
      if (createNewIn(held, name, made) != 0) _exit(4);
      removeOnSignal(held, name);
    }
    raise(SIGINT);
    raise(SIGINT);
    _exit(5);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  EXPECT_EQ(temporaryFiles().size(), 0u);
}

// Links planted by another user under the names of ended runs' temporary files are not taken
// for leftovers: each was removed with a note "left by an earlier run".
TEST_F(InPlace, PlantedLinkUnderALeftoverNameIsNotRemovedAsALeftover) {
  const std::string target = folder.path("f.txt");
  const std::string planted = temporaryNameFor(target, endedProcess(), 0);
  fs::create_symlink(folder.path("elsewhere"), planted);
  FileGuard guard;
  JobOptions options;
  ASSERT_FALSE(guardFiles(files, settings, FilePlan{}, guard, options).failed());
  EXPECT_TRUE(guard.edit.notes.empty());
  EXPECT_TRUE(fs::is_symlink(planted));
  abandonReplacement(files, guard.edit);
  inputUnchanged(files, guard.input);
}
#endif

}  // namespace
}  // namespace tarnwick
