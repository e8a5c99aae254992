// One file's job when a run has many: what it writes in each mode, what it leaves alone, and
// what it says; on real files in a fresh folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "faulty_files.h"
#include "platform/platform.h"
#include "run/file_job.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct FileJobFixture : ::testing::Test {
  fs::path root;
  fs::path saved;

  void SetUp() override {
    std::random_device device;
    root = fs::temp_directory_path() / ("tarnwick-file-job-" + std::to_string(device()));
    fs::create_directories(root);
    saved = fs::current_path();
    fs::current_path(root);
  }
  void TearDown() override {
    fs::current_path(saved);
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  static void write(const std::string& name, const std::string& bytes) {
    if (fs::path(name).has_parent_path()) fs::create_directories(fs::path(name).parent_path());
    std::ofstream(name, std::ios::binary) << bytes;
  }
  // Every name in the folder, so that a leftover temporary file shows.
  std::string names() const {
    std::string all;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      all += fs::relative(entry.path(), root).generic_string() + ";";
    }
    return all;
  }
};

// A file as a walk would choose it; probed for the binary rule when asked.
ChosenEntry fileNamed(const std::string& path, bool probe = false) {
  ChosenEntry entry;
  entry.path = path;
  entry.probeBinary = probe;
  return entry;
}

#ifndef _WIN32
// A file as the walk gives it: a name in a folder it holds (here the current one).
ChosenEntry walkedFile(const std::string& name) {
  ChosenEntry entry = fileNamed(name);
  entry.plainFile = true;
  entry.folder = std::make_shared<HeldFolder>(kCurrentFolder);
  entry.leaf = name;
  return entry;
}
#endif

CliSettings settingsOf(std::function<void(CliSettings&)> change) {
  CliSettings settings;
  settings.findText = "a";
  settings.replaceValue = "b";
  settings.manyFiles = true;
  settings.inPlace = true;
  change(settings);
  return settings;
}

struct JobCase {
  const char* name;
  std::function<void(CliSettings&)> settings;
  std::string before;
  bool probe;
  std::string after;  // f.txt afterwards
  bool changed;
  bool skipped;
  std::string diff;
};

TEST_F(FileJobFixture, EachModeWritesOrLeavesTheFile) {
  const auto inPlace = [](CliSettings&) {};
  const JobCase cases[] = {
      {"in_place_changed", inPlace, "a\nxa\n", false, "b\nxb\n", true, false, ""},
      {"in_place_no_match_left_alone", inPlace, "x\n", false, "x\n", false, false, ""},
      {"in_place_same_text_left_alone", [](CliSettings& s) { s.replaceValue = "a"; }, "a\n", false, "a\n", false, false,
       ""},
      {"span_equal_to_its_replacement_left_alone",
       [](CliSettings& s) {
         s.useFind = false;
         s.beginText = "[";
         s.endText = "]";
         s.replaceValue = "[b]";
       },
       "x[b]y\n", false, "x[b]y\n", false, false, ""},
      {"binary_probe_skips", inPlace, std::string("a\0", 2), true, std::string("a\0", 2), false, true, ""},
      {"binary_without_probe_edited", inPlace, std::string("a\0", 2), false, std::string("b\0", 2), true, false, ""},
      {"must_match_leaves_a_file_without_match",
       [](CliSettings& s) {
         s.mustMatch = true;
         s.unchanged = false;
       },
       "x\n", false, "x\n", false, false, ""},
      {"diff_writes_nothing", [](CliSettings& s) { s.diff = true; }, "a\n", false, "a\n", true, false,
       "--- a/f.txt\n+++ b/f.txt\n@@ -1 +1 @@\n-a\n+b\n"},
      {"list_writes_nothing", [](CliSettings& s) { s.list = true; }, "a\n", false, "a\n", true, false, ""},
      {"dry_run_stats_writes_nothing",
       [](CliSettings& s) {
         s.dryRun = true;
         s.stats = true;
       },
       "x\n", false, "x\n", false, false, ""},
  };
  for (const JobCase& row : cases) {
    write("f.txt", row.before);
    const FileJobResult result = runFileJob(settingsOf(row.settings), fileNamed("f.txt", row.probe), DiffPalette{});
    EXPECT_FALSE(result.failed) << row.name << ": " << result.message;
    EXPECT_EQ(row.after, readAll("f.txt")) << row.name;
    EXPECT_EQ(row.changed, result.changed) << row.name;
    EXPECT_EQ(row.skipped, result.skipped) << row.name;
    EXPECT_EQ(row.diff, result.diff) << row.name;
    EXPECT_EQ("f.txt;", names()) << row.name;
  }
}

// A file without the text is left whole with no temporary file made beside it, so its folder
// keeps its time stamp too; with --stats its lines are still counted.
// A batch of in-place edits written and waiting for their one sync: whatever fails on the way,
// each file ends old or new, never torn, no temporary file stays, and each result says which.
TEST_F(FileJobFixture, BatchThatFailsHalfwayLeavesEveryFileOldOrNew) {
  if (!kSyncsFileSystemAtOnce) GTEST_SKIP() << "this system flushes each file before its rename";
  struct BatchCase {
    const char* name;
    FileCall fault;
    std::uint32_t passing;  // calls of that kind that pass before it fails
    std::string states;     // each file: n new, o old, w as another program wrote it
    std::string message;    // said of every file not new
  } rows[] = {
      {"all_synced", FileCall::None, 0, "nnnnn", ""},
      {"sync_fails", FileCall::SyncFileSystem, 0, "ooooo", "to the disk: "},
      {"third_rename_fails", FileCall::Rename, 2, "nnonn", "cannot replace 'f2.txt': "},
      {"second_written_meanwhile", FileCall::None, 0, "nwnnn", "changed while it was read; left as it is"},
  };
  FaultyFiles files;
  FilePlan plan;
  plan.foldersSyncedLater = plan.watchReplacedLater = plan.renamesBatched = true;
  for (const BatchCase& row : rows) {
    std::vector<FileJobResult> results;
    for (int i = 0; i < 5; ++i) write("f" + std::to_string(i) + ".txt", "a line\n");
    for (int i = 0; i < 5; ++i) {
      results.push_back(runFileJob(settingsOf([](CliSettings&) {}), fileNamed("f" + std::to_string(i) + ".txt"), {}, {},
                                   {}, {}, plan));
      ASSERT_TRUE(results.back().deferred) << row.name << " " << i << ": " << results.back().message;
      EXPECT_EQ("a line\n", readAll("f" + std::to_string(i) + ".txt")) << row.name << ": renamed before its batch";
    }
    if (row.states.find('w') != std::string::npos) write("f1.txt", "another program's line\n");
    files.inject(row.fault, kErrorDiskFull, row.passing);
    std::vector<FileJobResult*> batch;
    for (FileJobResult& result : results) batch.push_back(&result);
    settleBatch(files, batch);
    files.clear();
    for (int i = 0; i < 5; ++i) {
      const std::string name = "f" + std::to_string(i) + ".txt";
      const char want = row.states[i];
      const std::string text = readAll(name);
      const char got = text == "b line\n" ? 'n' : text == "a line\n" ? 'o' : 'w';
      EXPECT_EQ(want, got) << row.name << " " << name << ": " << text;
      EXPECT_EQ(want == 'n', results[i].changed) << row.name << " " << name;
      EXPECT_EQ(want != 'n', results[i].failed) << row.name << " " << name;
      EXPECT_FALSE(results[i].deferred) << row.name << " " << name;
      if (want != 'n') {
        EXPECT_NE(std::string::npos, results[i].message.find(row.message)) << row.name << ": " << results[i].message;
      }
    }
    // The old files held for a later look are let go, as the run does at its end.
    for (FileJobResult& result : results) lateChangeOf(files, result.original);
    EXPECT_EQ(std::string::npos, names().find(".tarnwick-")) << row.name << ": " << names();
  }
}

TEST_F(FileJobFixture, UnchangedFileKeepsItsTimeStamp) {
  write("f.txt", "nothing\nhere\n");
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24);
  fs::last_write_time("f.txt", old);
  const auto stamp = fs::last_write_time("f.txt");  // as the file system keeps it
#ifndef _WIN32
  // Windows lets no time stamp be set on a folder through this call.
  fs::last_write_time(root, old);
  const auto folderStamp = fs::last_write_time(root);
#endif
  runFileJob(settingsOf([](CliSettings&) {}), fileNamed("f.txt"), DiffPalette{});
  EXPECT_EQ(stamp, fs::last_write_time("f.txt"));
#ifndef _WIN32
  EXPECT_EQ(folderStamp, fs::last_write_time(root));
#endif
  const FileJobResult counted =
      runFileJob(settingsOf([](CliSettings& s) { s.stats = true; }), fileNamed("f.txt"), DiffPalette{});
  EXPECT_EQ(2u, counted.stats.linesRead);
  EXPECT_EQ(stamp, fs::last_write_time("f.txt"));
}

TEST_F(FileJobFixture, OutputDirMirrorsThePath) {
  write("d/e/f.txt", "a\n");
  write("empty.txt", "");
  const CliSettings settings = settingsOf([](CliSettings& s) {
    s.inPlace = false;
    s.outputDir = "out";
  });
  EXPECT_FALSE(runFileJob(settings, fileNamed("./d/e/f.txt"), DiffPalette{}).failed);
  EXPECT_FALSE(runFileJob(settings, fileNamed("empty.txt"), DiffPalette{}).failed);
  EXPECT_EQ("b\n", readAll("out/d/e/f.txt"));
  EXPECT_EQ("a\n", readAll("d/e/f.txt"));
  EXPECT_TRUE(fs::exists("out/empty.txt"));
  EXPECT_EQ("out/d/e/f.txt", outputPathFor("out", "./d/e/f.txt"));
  EXPECT_EQ("out/x", outputPathFor("out/", "x"));
}

TEST_F(FileJobFixture, FailuresNameTheFileAndLeaveNothing) {
  FileJobResult result = runFileJob(settingsOf([](CliSettings&) {}), fileNamed("missing.txt"), DiffPalette{});
  EXPECT_TRUE(result.failed);
  EXPECT_NE(std::string::npos, result.message.find("Bad file (FILE 'missing.txt': ")) << result.message;
  write("f.txt", "a\na\n");
  write("r.txt", "1\n");
  result = runFileJob(settingsOf([](CliSettings& s) {
                        s.useString = false;
                        s.replaceValue = "r.txt";
                      }),
                      fileNamed("f.txt"), DiffPalette{});
  EXPECT_TRUE(result.failed);
  EXPECT_EQ("End of Replace file (--replace-file 'r.txt')", result.message);
  EXPECT_EQ("a\na\n", readAll("f.txt"));
  result = runFileJob(settingsOf([](CliSettings& s) { s.findText.clear(); }), fileNamed("f.txt"), DiffPalette{});
  EXPECT_TRUE(result.refused);
  EXPECT_EQ("f.txt;r.txt;", names());
}

#ifndef _WIN32
// A file the walk saw as a plain file and that is a symbolic link by the time its job runs: the
// job never follows it, so neither the link nor the file it leads to changes.
TEST_F(FileJobFixture, WalkedFileSwappedForALinkIsNotFollowed) {
  write("outside/secret", "a secret\n");
  fs::create_symlink(root / "outside/secret", "f.txt");
  ChosenEntry walked = walkedFile("f.txt");
  const FileJobResult result = runFileJob(settingsOf([](CliSettings&) {}), walked, DiffPalette{});
  EXPECT_TRUE(result.failed);
  EXPECT_EQ("a secret\n", readAll("outside/secret"));
  EXPECT_TRUE(fs::is_symlink("f.txt"));
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    EXPECT_NE(0u, entry.path().filename().string().rfind(".tarnwick-", 0)) << entry.path();
  }
}
#endif

#ifndef _WIN32
// A walked file swapped for a FIFO before its job: every mode refuses it at once, by name, and
// none waits for a writer that never comes.
TEST_F(FileJobFixture, WalkedFileSwappedForAFifoIsRefusedNotWaitedFor) {
  ASSERT_EQ(0, mkfifo("f.txt", 0600));
  const std::function<void(CliSettings&)> modes[] = {
      [](CliSettings&) {},
      [](CliSettings& s) { s.diff = true; },
      [](CliSettings& s) { s.list = true; },
      [](CliSettings& s) {
        s.inPlace = false;
        s.outputDir = "out";
      },
  };
  for (const auto& mode : modes) {
    const FileJobResult result = runFileJob(settingsOf(mode), walkedFile("f.txt"), DiffPalette{});
    EXPECT_TRUE(result.failed);
    EXPECT_NE(std::string::npos, result.message.find("'f.txt'")) << result.message;
  }
  EXPECT_FALSE(fs::exists("out/f.txt"));
}

// A result's folder under --output-dir that another user made a link: the result is refused,
// and nothing is written where the link leads.
TEST_F(FileJobFixture, LinkInsideTheOutputFolderIsNeverFollowed) {
  write("sub/f.txt", "a\n");
  write("elsewhere/keep.txt", "kept\n");
  fs::create_directories("out");
  fs::create_directory_symlink(root / "elsewhere", "out/sub");
  fs::create_symlink(root / "elsewhere/keep.txt", "out/g.txt");
  write("g.txt", "a\n");
  for (const char* name : {"sub/f.txt", "g.txt"}) {
    const FileJobResult result = runFileJob(settingsOf([](CliSettings& s) {
                                              s.inPlace = false;
                                              s.outputDir = "out";
                                            }),
                                            fileNamed(name), DiffPalette{});
    EXPECT_TRUE(result.failed) << name;
  }
  EXPECT_EQ("kept\n", readAll("elsewhere/keep.txt"));
  EXPECT_FALSE(fs::exists("elsewhere/f.txt"));
}
#endif

#ifndef _WIN32
// A preview writes no file anywhere, not even a scratch copy in the temporary folder: with that
// folder missing, a file without the text and one with it are both previewed, for every way of
// telling a change (counts alone, the bytes compared, a diff) and both layouts.
TEST_F(FileJobFixture, PreviewsWriteNoFileAnywhere) {
  write("same.txt", "nothing here\n");
  write("f.txt", "a\n");
  ChosenEntry same = walkedFile("same.txt");
  ChosenEntry matching = walkedFile("f.txt");
  const char* oldTemporary = std::getenv("TMPDIR");
  const std::string kept = oldTemporary != nullptr ? oldTemporary : "";
  setenv("TMPDIR", (root / "missing").string().c_str(), 1);
  const struct {
    const char* name;
    std::function<void(CliSettings&)> change;
  } previews[] = {
      {"diff", [](CliSettings& s) { s.diff = true; }},
      {"list_by_counts", [](CliSettings& s) { s.list = true; }},
      {"list_compared", [](CliSettings& s) { s.list = s.ignoreCase = true; }},
      {"dry_run_stats", [](CliSettings& s) { s.dryRun = s.stats = true; }},
      {"diff_dialog_layout",
       [](CliSettings& s) {
         s.diff = true;
         s.keepLayout = false;
       }},
  };
  for (const auto& preview : previews) {
    const FileJobResult quiet = runFileJob(settingsOf(preview.change), same, DiffPalette{});
    EXPECT_FALSE(quiet.failed) << preview.name << ": " << quiet.message;
    EXPECT_EQ(!settingsOf(preview.change).keepLayout, quiet.changed) << preview.name;
    const FileJobResult changed = runFileJob(settingsOf(preview.change), matching, DiffPalette{});
    EXPECT_FALSE(changed.failed) << preview.name << ": " << changed.message;
    EXPECT_TRUE(changed.changed) << preview.name;
    EXPECT_EQ("f.txt;same.txt;", names()) << preview.name;
  }
  if (oldTemporary != nullptr) {
    setenv("TMPDIR", kept.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
}
#endif

}  // namespace
}  // namespace tarnwick
