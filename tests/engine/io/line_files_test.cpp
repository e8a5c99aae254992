// Text line files on real files: line splitting at every block size, appending, buffering,
// sharing, the result codes, and the error paths through real failures and the fault seam.
#include "io/line_files.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "faulty_files.h"
#include "temp_folder.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

using namespace tarnwick;

namespace {

#ifdef _WIN32
const char* const kNullDevice = "NUL";
#else
const char* const kNullDevice = "/dev/null";
#endif

const std::size_t kBlockSizes[] = {1, 2, 3, 7, 128, 65536};

std::string repeat(char byte, std::size_t count) { return std::string(count, byte); }

std::string repeat(const std::string& text, std::size_t count) {
  std::string all;
  for (std::size_t i = 0; i < count; ++i) all += text;
  return all;
}

std::string blockName(std::size_t blockSize) { return "block size " + std::to_string(blockSize); }

// How a test takes each line: copied out by readLine, left where the reader has it by nextLine,
// or the two in turn, so that they are seen to share one position.
enum class Taking { Copied, InPlace, InTurn };

// Every line, with atEnd asked before each, as the job reads.
std::vector<std::string> readAll(const std::string& fileName, std::size_t blockSize, Taking taking = Taking::Copied) {
  TextLineReader reader(blockSize, testFiles());
  reader.bind(fileName);
  EXPECT_EQ(reader.openForReading(), 0u);
  EXPECT_EQ(takeIoResult(), 0u);
  std::vector<std::string> lines;
  std::string line;
  while (!reader.atEnd()) {
    const bool copied = taking == Taking::Copied || (taking == Taking::InTurn && lines.size() % 2 == 1);
    if (copied) {
      reader.readLine(line);
      lines.push_back(line);
    } else {
      lines.emplace_back(reader.nextLine(line));
    }
  }
  reader.close();
  return lines;
}

void writeLines(const std::string& fileName, const std::vector<std::string>& lines, bool append,
                std::size_t blockSize = kDefaultBlockSize) {
  TextLineWriter writer(blockSize, "\r\n", testFiles());
  writer.bind(fileName);
  EXPECT_EQ(append ? writer.openForAppending() : writer.openForRewriting(), 0u);
  for (const std::string& line : lines) writer.writeLine(line);
  writer.close();
  EXPECT_EQ(takeIoResult(), 0u);
}

// Each test starts with a clean result and no fault pending, and leaves none behind.
struct LineFiles : ::testing::Test {
  void SetUp() override {
    clearFileFault();
    takeIoResult();
  }
  void TearDown() override {
    clearFileFault();
    takeIoResult();
  }
  // Writes in.txt with the content and opens the reader on it.
  bool openInput(TextLineReader& reader, const std::string& content) {
    folder.write("in.txt", content);
    reader.bind(folder.path("in.txt"));
    return reader.openForReading() == 0;
  }
  bool openOutput(TextLineWriter& writer) {
    writer.bind(folder.path("out.txt"));
    return writer.openForRewriting() == 0;
  }
  TempFolder folder;
};

// ---- Reading ----

struct ReadCase {
  const char* name;
  std::string content;
  std::vector<std::string> lines;
};

const std::string kSub = "\x1A";

// Lines on both sides of 16 and 32 bytes, ended by CR LF and LF in turn.
const std::vector<std::string> kLinesAroundGroupSizes = {repeat('a', 15), repeat('b', 16), repeat('c', 17),
                                                         repeat('d', 31), repeat('e', 32), repeat('f', 33),
                                                         repeat('g', 64), repeat('h', 65)};

std::string endedInTurn(const std::vector<std::string>& lines) {
  std::string content;
  for (std::size_t i = 0; i < lines.size(); ++i) content += lines[i] + (i % 2 == 0 ? "\r\n" : "\n");
  return content;
}

const ReadCase kReadCases[] = {
    {"crlf_between_lines", "a\r\nb", {"a", "b"}},
    {"lone_cr_inside_dropped", "a\rb\n", {"ab"}},
    {"sub_after_line_end_ends_text", "a\r\n" + kSub + "b", {"a"}},
    {"empty_file", "", {}},
    {"no_empty_line_after_last_terminator", "a\r\n", {"a"}},
    {"only_crlf", "\r\n", {""}},
    {"empty_line_between_lfs", "a\n\nb", {"a", "", "b"}},
    {"cr_at_end_of_file_dropped", "a\r", {"a"}},
    {"only_cr", "\r", {""}},
    {"cr_before_crlf_dropped", "a\r\r\nb", {"a", "b"}},
    {"lf_then_cr_starts_next_line", "a\n\rb", {"a", "b"}},
    {"sub_as_first_byte_gives_no_line", kSub + "ab", {}},
    {"sub_after_lf", "a\n" + kSub, {"a"}},
    {"crlf_split_after_127_bytes", repeat('x', 127) + "\r\nb", {repeat('x', 127), "b"}},
    {"lone_cr_ends_the_first_block", repeat('x', 127) + "\ry\n", {repeat('x', 127) + "y"}},
    {"lone_cr_inside_long_line",
     repeat('a', 40) + "\r" + repeat('b', 40) + "\r\n",
     {repeat('a', 40) + repeat('b', 40)}},
    {"lines_around_group_sizes", endedInTurn(kLinesAroundGroupSizes), kLinesAroundGroupSizes},
    {"line_of_255_bytes", repeat('x', 255) + "\r\n", {repeat('x', 255)}},
    {"line_of_510_bytes", repeat('x', 510) + "\n", {repeat('x', 510)}},
    {"line_of_600_bytes", repeat('x', 600) + "\n", {repeat('x', 600)}},
    {"line_longer_than_the_largest_block", repeat('y', 70000) + "\r\nz", {repeat('y', 70000), "z"}},
    {"sub_inside_line_is_data", "a" + kSub + "b\nc", {"a" + kSub + "b", "c"}},
    {"sub_at_offset_128_inside_line_is_data", repeat('x', 128) + kSub + "y\nz", {repeat('x', 128) + kSub + "y", "z"}},
    {"sub_at_line_end_is_data", "a" + kSub + "\r\nb", {"a" + kSub, "b"}},
    {"sub_after_lone_cr_is_data", "\r" + kSub + "a\n", {kSub + "a"}},
    {"sub_line_in_middle_ends_text", "a\n" + kSub + "\nb\n", {"a"}},
    {"zero_bytes_kept", std::string("a\0b\n", 4), {std::string("a\0b", 3)}},
    {"many_lone_crs", "\r\r\ra\r\r\n", {"a"}},
    {"lines_of_every_length_across_blocks", "1\n22\n333\n4444\n55555\n", {"1", "22", "333", "4444", "55555"}},
    // A disk file is read up to 65536 bytes at a time: a CR LF pair split by the end of that
    // window, and a text that ends exactly at the end of two of them.
    {"crlf_split_at_the_window_end", repeat('x', 65535) + "\r\nb", {repeat('x', 65535), "b"}},
    {"text_of_two_whole_windows", repeat(repeat('y', 254) + "\r\n", 512),
     std::vector<std::string>(512, repeat('y', 254))},
};

TEST_F(LineFiles, ReadsEveryCaseTheSameAtEveryBlockSize) {
  for (const ReadCase& row : kReadCases) {
    folder.write("in.txt", row.content);
    for (std::size_t blockSize : kBlockSizes) {
      SCOPED_TRACE(std::string(row.name) + ", " + blockName(blockSize));
      EXPECT_EQ(readAll(folder.path("in.txt"), blockSize), row.lines);
      EXPECT_EQ(takeIoResult(), 0u);
    }
  }
}

TEST_F(LineFiles, NextLineGivesTheSameLinesAtEveryBlockSize) {
  for (const ReadCase& row : kReadCases) {
    folder.write("in.txt", row.content);
    for (std::size_t blockSize : kBlockSizes) {
      for (Taking taking : {Taking::InPlace, Taking::InTurn}) {
        SCOPED_TRACE(std::string(row.name) + ", " + blockName(blockSize) +
                     (taking == Taking::InTurn ? ", in turn" : ""));
        EXPECT_EQ(readAll(folder.path("in.txt"), blockSize, taking), row.lines);
        EXPECT_EQ(takeIoResult(), 0u);
      }
    }
  }
}

TEST_F(LineFiles, NextLineOnAClosedReaderIsEmptyAndStores104) {
  TextLineReader reader(kDefaultBlockSize, testFiles());
  reader.bind(folder.path("in.txt"));
  std::string spill = "previous";
  EXPECT_EQ(reader.nextLine(spill), "");
  EXPECT_EQ(takeIoResult(), kIoReaderNotOpen);
}

TEST_F(LineFiles, ReadLineAtTheEndMarkGivesEmptyLinesAndStays) {
  TextLineReader reader(2, testFiles());
  ASSERT_TRUE(openInput(reader, "a\n" + kSub + "b\n"));
  std::string line = "previous";
  reader.readLine(line);
  EXPECT_EQ(line, "a");
  for (int again = 0; again < 3; ++again) {
    reader.readLine(line);
    EXPECT_EQ(line, "");
    EXPECT_TRUE(reader.atEnd());
  }
  EXPECT_EQ(takeIoResult(), 0u);
}

TEST_F(LineFiles, ReadLineWithoutAtEndReadsLastLineThenEmptyLines) {
  TextLineReader reader(3, testFiles());
  ASSERT_TRUE(openInput(reader, "a\r\nb"));
  std::string line;
  reader.readLine(line);
  EXPECT_EQ(line, "a");
  reader.readLine(line);
  EXPECT_EQ(line, "b");
  reader.readLine(line);
  EXPECT_EQ(line, "");
  EXPECT_TRUE(reader.atEnd());
}

TEST_F(LineFiles, ReaderOpenedAgainGivesItsFirstLineAgain) {
  TextLineReader reader(4, testFiles());
  ASSERT_TRUE(openInput(reader, "first\nsecond\n"));
  std::string line;
  while (!reader.atEnd()) reader.readLine(line);
  EXPECT_EQ(line, "second");
  reader.close();
  ASSERT_EQ(reader.openForReading(), 0u);
  EXPECT_FALSE(reader.atEnd());
  reader.readLine(line);
  EXPECT_EQ(line, "first");
  // An open on an open reader closes it first and starts again too.
  ASSERT_EQ(reader.openForReading(), 0u);
  reader.readLine(line);
  EXPECT_EQ(line, "first");
  EXPECT_EQ(takeIoResult(), 0u);
}

TEST_F(LineFiles, ReadLineReusesTheCallersBuffer) {
  TextLineReader reader(7, testFiles());
  ASSERT_TRUE(openInput(reader, repeat('a', 300) + "\n" + repeat('b', 10) + "\r\n" + repeat('c', 299) + "\n"));
  std::string line;
  line.reserve(1000);
  const char* storage = line.data();
  std::size_t capacity = line.capacity();
  while (!reader.atEnd()) {
    reader.readLine(line);
    EXPECT_EQ(line.data(), storage);
    EXPECT_EQ(line.capacity(), capacity);
  }
  EXPECT_EQ(line, repeat('c', 299));
}

// ---- Writing and appending ----

TEST_F(LineFiles, WriterEndsEveryLineWithCrLf) {
  for (std::size_t blockSize : kBlockSizes) {
    SCOPED_TRACE(blockName(blockSize));
    writeLines(folder.path("out.txt"), {"one", "", repeat('z', 300), std::string("n\0l", 3)}, false, blockSize);
    EXPECT_EQ(folder.read("out.txt"), "one\r\n\r\n" + repeat('z', 300) + "\r\n" + std::string("n\0l\r\n", 5));
  }
}

TEST_F(LineFiles, LineInPartsIsWrittenAsTheJoinedLine) {
  struct Parts {
    std::string head, middle, tail;
  };
  const std::vector<Parts> lines = {
      {"", "", ""}, {"ab", "", "cd"}, {"", "X", ""}, {repeat('h', 100), "mid", repeat('t', 100)}, {"a", "b", "c"}};
  std::string expected;
  for (const Parts& line : lines) expected += line.head + line.middle + line.tail + "\r\n";
  for (std::size_t blockSize : kBlockSizes) {
    SCOPED_TRACE(blockName(blockSize));
    TextLineWriter writer(blockSize, "\r\n", testFiles());
    ASSERT_TRUE(openOutput(writer));
    for (const Parts& line : lines) writer.writeLine(line.head, line.middle, line.tail);
    writer.close();
    EXPECT_EQ(takeIoResult(), 0u);
    EXPECT_EQ(folder.read("out.txt"), expected);
  }
}

// Whichever write fails, a line in parts loses the same bytes as the joined line would.
TEST_F(LineFiles, FailedWriteLosesTheRestOfALineInParts) {
  const std::size_t blockSize = 4;
  auto writeWithFault = [&](const std::string& name, std::uint32_t failingWrite, bool inParts) {
    TextLineWriter writer(blockSize, "\r\n", testFiles());
    writer.bind(folder.path(name));
    EXPECT_EQ(writer.openForRewriting(), 0u);
    injectFileFault(FileCall::Write, kErrorDiskFull, failingWrite);
    writer.writeLine("before");
    if (inParts) {
      writer.writeLine("abc", "defgh", "ij");
    } else {
      writer.writeLine("abcdefghij");
    }
    writer.writeLine("after");
    clearFileFault();
    writer.close();
    takeIoResult();
    return folder.read(name);
  };
  for (std::uint32_t failingWrite = 0; failingWrite < 7; ++failingWrite) {
    SCOPED_TRACE("failing write " + std::to_string(failingWrite));
    EXPECT_EQ(writeWithFault("parts.txt", failingWrite, true), writeWithFault("joined.txt", failingWrite, false));
  }
}

TEST_F(LineFiles, RewritingEmptiesAnExistingFileWithoutAnyLine) {
  folder.write("out.txt", "old content\r\n");
  writeLines(folder.path("out.txt"), {}, false);
  EXPECT_TRUE(folder.exists("out.txt"));
  EXPECT_EQ(folder.read("out.txt"), "");
}

TEST_F(LineFiles, RewritingCreatesAMissingFile) {
  writeLines(folder.path("new.txt"), {"x"}, false);
  EXPECT_EQ(folder.read("new.txt"), "x\r\n");
}

struct AppendCase {
  const char* name;
  std::string before;
  std::string after;  // once the line "new" is appended
};

const AppendCase kAppendCases[] = {
    {"after_a_line_end", "old\r\n", "old\r\nnew\r\n"},
    {"no_terminator_continues_last_line", "old", "oldnew\r\n"},
    {"empty_file_written_from_start", "", "new\r\n"},
    {"short_file_cut_at_first_sub", "ab" + kSub + "cd" + kSub + "e", "abnew\r\n"},
    {"sub_as_last_byte_cut", "old\r\n" + kSub, "old\r\nnew\r\n"},
    {"sub_as_only_byte", kSub, "new\r\n"},
    {"sub_first_of_last_128_cut", "p" + kSub + repeat('c', 127), "pnew\r\n"},
    {"sub_129_bytes_from_end_kept", kSub + repeat('c', 128), kSub + repeat('c', 128) + "new\r\n"},
    {"sub_far_back_kept_and_near_one_cut", "a" + kSub + repeat('b', 200) + kSub + "z",
     "a" + kSub + repeat('b', 200) + "new\r\n"},
};

TEST_F(LineFiles, AppendingFollowsTheTextAtEveryBlockSize) {
  for (const AppendCase& row : kAppendCases) {
    for (std::size_t blockSize : {std::size_t{1}, std::size_t{128}, std::size_t{65536}}) {
      SCOPED_TRACE(std::string(row.name) + ", " + blockName(blockSize));
      folder.write("out.txt", row.before);
      writeLines(folder.path("out.txt"), {"new"}, true, blockSize);
      EXPECT_EQ(folder.read("out.txt"), row.after);
    }
  }
}

TEST_F(LineFiles, AppendingToAMissingFileFails) {
  TextLineWriter writer(kDefaultBlockSize, "\r\n", testFiles());
  writer.bind(folder.path("missing.txt"));
  EXPECT_EQ(writer.openForAppending(), kErrorFileNotFound);
  EXPECT_EQ(takeIoResult(), kErrorFileNotFound);
  EXPECT_FALSE(writer.isOpen());
  EXPECT_FALSE(folder.exists("missing.txt"));
}

// Wider than 32-bit positions reach: the window and the cut must land at the real end.
TEST_F(LineFiles, AppendingToAFileOfThreeGibibytes) {
  const std::uint64_t hole = std::uint64_t{3} << 30;
  folder.write("big.bin", "head");
  std::error_code error;
  std::filesystem::resize_file(folder.root / "big.bin", hole, error);
  if (error) GTEST_SKIP() << "no room for a sparse file: " << error.message();
  std::string name = folder.path("big.bin");
  writeLines(name, {"tail" + kSub + "more"}, true);
  EXPECT_EQ(static_cast<std::uint64_t>(fileSizeByName(name)), hole + 11);
  writeLines(name, {"z"}, true);
  ASSERT_EQ(static_cast<std::uint64_t>(fileSizeByName(name)), hole + 7);

  SystemFile file = kNoSystemFile;
  ASSERT_EQ(openSystemFile(name, FileAccess::Read, FileCreation::OpenExisting, file), 0u);
  ASSERT_EQ(seekSystemFile(file, -8, SeekOrigin::End), 0u);
  char tail[16] = {};
  std::uint32_t bytesRead = 0;
  EXPECT_EQ(readSystemFile(file, tail, sizeof tail, bytesRead), 0u);
  EXPECT_EQ(std::string(tail, bytesRead), std::string(1, '\0') + "tailz\r\n");
  EXPECT_EQ(closeSystemFile(file), 0u);
}

// ---- Buffering ----

// The full blocks reach a disk file a window at a time, and the rest at the close.
TEST_F(LineFiles, DiskFileGetsFullBlocksAndTheRestAtClose) {
  std::string name = folder.path("out.txt");
  TextLineWriter writer(kDefaultBlockSize, "\r\n", testFiles());
  ASSERT_TRUE(openOutput(writer));
  writer.writeLine("0123456789");
  EXPECT_EQ(fileSizeByName(name), 0);
  // 5462 lines of 12 bytes: 65544 bytes, one window of 512 blocks so far.
  for (int line = 1; line < 5462; ++line) writer.writeLine("0123456789");
  EXPECT_EQ(fileSizeByName(name), static_cast<std::int64_t>(kGatherLimit));
  writer.close();
  EXPECT_EQ(fileSizeByName(name), 65544);
  EXPECT_EQ(takeIoResult(), 0u);
}

// The write made for each line on a character device shows as the fault it runs into;
// a disk file makes no write for a short line.
TEST_F(LineFiles, NullDeviceIsWrittenAfterEveryLine) {
  TextLineWriter device(kDefaultBlockSize, "\r\n", testFiles());
  device.bind(kNullDevice);
  ASSERT_EQ(device.openForRewriting(), 0u);
  injectFileFault(FileCall::Write, 1117, 1);
  device.writeLine("first");
  EXPECT_EQ(takeIoResult(), 0u);
  device.writeLine("second");
  EXPECT_EQ(takeIoResult(), 1117u);
  device.close();
  EXPECT_EQ(takeIoResult(), 0u);

  TextLineWriter disk(kDefaultBlockSize, "\r\n", testFiles());
  ASSERT_TRUE(openOutput(disk));
  injectFileFault(FileCall::Write, 1117, 0);
  disk.writeLine("first");
  disk.writeLine("second");
  EXPECT_EQ(takeIoResult(), 0u);
  clearFileFault();
  disk.close();
  EXPECT_EQ(folder.read("out.txt"), "first\r\nsecond\r\n");
}

TEST_F(LineFiles, NullDeviceTakesAppendingToo) {
  TextLineWriter device(kDefaultBlockSize, "\r\n", testFiles());
  device.bind(kNullDevice);
  EXPECT_EQ(device.openForAppending(), 0u);
  device.writeLine("x");
  device.close();
  EXPECT_EQ(takeIoResult(), 0u);
}

// ---- Sharing ----

TEST_F(LineFiles, InputOpenAgainAsOutputIsASharingViolationAndStaysWhole) {
  TextLineReader input(kDefaultBlockSize, testFiles());
  ASSERT_TRUE(openInput(input, "keep\r\nme\r\n"));
  std::string name = folder.path("in.txt");

  TextLineWriter output(kDefaultBlockSize, "\r\n", testFiles());
  output.bind(name);
  EXPECT_EQ(output.openForRewriting(), kErrorSharingViolation);
  EXPECT_EQ(takeIoResult(), kErrorSharingViolation);
  EXPECT_FALSE(output.isOpen());
  EXPECT_EQ(output.openForAppending(), kErrorSharingViolation);
  EXPECT_EQ(takeIoResult(), kErrorSharingViolation);
  EXPECT_EQ(folder.read("in.txt"), "keep\r\nme\r\n");

  // The same file may be read twice (input and replacement file).
  TextLineReader replacement(kDefaultBlockSize, testFiles());
  replacement.bind(name);
  EXPECT_EQ(replacement.openForReading(), 0u);
  std::string line;
  input.readLine(line);
  EXPECT_EQ(line, "keep");
  replacement.close();
  input.close();
  EXPECT_EQ(takeIoResult(), 0u);
}

TEST_F(LineFiles, OpenOutputKeepsOthersFromReadingOrWriting) {
  TextLineWriter output(kDefaultBlockSize, "\r\n", testFiles());
  ASSERT_TRUE(openOutput(output));
  std::string name = folder.path("out.txt");
  TextLineReader reader(kDefaultBlockSize, testFiles());
  reader.bind(name);
  EXPECT_EQ(reader.openForReading(), kErrorSharingViolation);
  TextLineWriter second(kDefaultBlockSize, "\r\n", testFiles());
  second.bind(name);
  EXPECT_EQ(second.openForRewriting(), kErrorSharingViolation);
  EXPECT_EQ(takeIoResult(), kErrorSharingViolation);
  output.close();
  EXPECT_EQ(reader.openForReading(), 0u);
  EXPECT_EQ(takeIoResult(), 0u);
}

// ---- Open failures ----

struct OpenFailure {
  const char* name;
  std::string fileName;  // inside the test folder unless empty
  std::uint32_t reading, rewriting, appending;
};

#if defined(_WIN32)
const std::uint32_t kDirectoryCode = kErrorAccessDenied;
#else
// Not access denied: the system's own reason, which has no Win32 twin.
const std::uint32_t kDirectoryCode = 0x20000000u | EISDIR;
#endif

TEST_F(LineFiles, OpenFailuresGiveTheSystemsCodes) {
#if !defined(_WIN32)
  EXPECT_EQ(systemErrorText(kDirectoryCode), "Is a directory");
#endif
  std::filesystem::create_directory(folder.root / "folder");
  // The whole name counts: the folder's own path plus a filler up to the length wanted.
  auto nameOfLength = [&](std::size_t length) {
    std::string prefix = folder.path("");
    return prefix + repeat('n', length - prefix.size());
  };
  const OpenFailure rows[] = {
      {"missing_file", folder.path("missing.txt"), 2, 0, 2},
      {"missing_folder", folder.path("nowhere/file.txt"), 3, 3, 3},
      {"directory", folder.path("folder"), kDirectoryCode, kDirectoryCode, kDirectoryCode},
      {"name_one_byte_too_long", nameOfLength(kMaxNameLength + 1), 206, 206, 206},
      {"empty_name", "", 123, 123, 123},
  };
  for (const OpenFailure& row : rows) {
    SCOPED_TRACE(row.name);
    TextLineReader reader(kDefaultBlockSize, testFiles());
    reader.bind(row.fileName);
    EXPECT_EQ(reader.openForReading(), row.reading);
    EXPECT_EQ(takeIoResult(), row.reading);
    EXPECT_FALSE(reader.isOpen());
    TextLineWriter writer(kDefaultBlockSize, "\r\n", testFiles());
    writer.bind(row.fileName);
    EXPECT_EQ(writer.openForAppending(), row.appending);
    EXPECT_EQ(takeIoResult(), row.appending);
    EXPECT_EQ(writer.openForRewriting(), row.rewriting);
    EXPECT_EQ(takeIoResult(), row.rewriting);
    if (row.rewriting == 0) writer.close();
    EXPECT_EQ(takeIoResult(), 0u);
  }
  // Just inside the limit a name still opens.
  std::string longest = nameOfLength(kMaxNameLength);
  writeLines(longest, {"fits"}, false);
  EXPECT_EQ(readAll(longest, 128), std::vector<std::string>{"fits"});
}

TEST_F(LineFiles, NeverBoundObjectsRefuseEverything) {
  TextLineReader reader(kDefaultBlockSize, testFiles());
  EXPECT_EQ(reader.openForReading(), kIoNotBound);
  EXPECT_EQ(takeIoResult(), kIoNotBound);
  EXPECT_TRUE(reader.atEnd());
  EXPECT_EQ(takeIoResult(), kIoReaderNotOpen);
  std::string line = "stale";
  reader.readLine(line);
  EXPECT_EQ(line, "");
  EXPECT_EQ(takeIoResult(), kIoReaderNotOpen);
  reader.close();
  EXPECT_EQ(takeIoResult(), kIoNotOpen);

  TextLineWriter writer(kDefaultBlockSize, "\r\n", testFiles());
  EXPECT_EQ(writer.openForRewriting(), kIoNotBound);
  EXPECT_EQ(takeIoResult(), kIoNotBound);
  EXPECT_EQ(writer.openForAppending(), kIoNotBound);
  EXPECT_EQ(takeIoResult(), kIoNotBound);
  writer.writeLine("lost");
  EXPECT_EQ(takeIoResult(), kIoNotOpen);
  writer.close();
  EXPECT_EQ(takeIoResult(), kIoNotOpen);
}

TEST_F(LineFiles, FailedOpenLeavesTheObjectClosed) {
  TextLineReader reader(kDefaultBlockSize, testFiles());
  ASSERT_TRUE(openInput(reader, "a\n"));
  reader.bind(folder.path("missing.txt"));
  EXPECT_EQ(reader.openForReading(), kErrorFileNotFound);
  takeIoResult();
  EXPECT_TRUE(reader.atEnd());
  EXPECT_EQ(takeIoResult(), kIoReaderNotOpen);
  reader.close();
  EXPECT_EQ(takeIoResult(), kIoNotOpen);
}

// ---- Result codes ----

TEST_F(LineFiles, TakeGivesTheLastCodeOnceAndCloseOnClosedLeaves103) {
  storeIoResult(5);
  storeIoResult(32);
  EXPECT_EQ(takeIoResult(), 32u);
  EXPECT_EQ(takeIoResult(), 0u);

  TextLineReader reader(kDefaultBlockSize, testFiles());
  ASSERT_TRUE(openInput(reader, "a\n"));
  reader.close();
  EXPECT_EQ(takeIoResult(), 0u);
  reader.close();
  EXPECT_EQ(takeIoResult(), kIoNotOpen);
  EXPECT_EQ(takeIoResult(), 0u);

  TextLineWriter writer(kDefaultBlockSize, "\r\n", testFiles());
  writer.bind(folder.path("out.txt"));
  writer.close();
  EXPECT_EQ(takeIoResult(), kIoNotOpen);
  ASSERT_EQ(writer.openForRewriting(), 0u);
  writer.close();
  EXPECT_EQ(takeIoResult(), 0u);
  writer.writeLine("after close");
  EXPECT_EQ(takeIoResult(), kIoNotOpen);
  EXPECT_EQ(folder.read("out.txt"), "");
}

TEST_F(LineFiles, ResultCodesBelongToTheirThread) {
  storeIoResult(77);
  std::uint32_t seenByOther = 1;
  std::uint32_t otherOwn = 0;
  std::thread other([&] {
    seenByOther = takeIoResult();
    TextLineReader reader(kDefaultBlockSize, testFiles());
    reader.close();
    otherOwn = takeIoResult();
  });
  other.join();
  EXPECT_EQ(seenByOther, 0u);
  EXPECT_EQ(otherOwn, kIoNotOpen);
  EXPECT_EQ(takeIoResult(), 77u);
}

// ---- Failures where nothing real fails ----

TEST_F(LineFiles, FailedReadEndsOnlyThatRequest) {
  TextLineReader reader(4, testFiles());
  ASSERT_TRUE(openInput(reader, "abcdefgh\nxyz\n"));
  injectFileFault(FileCall::Read, 23, 1);
  std::string line;
  reader.readLine(line);
  EXPECT_EQ(line, "abcd");
  EXPECT_EQ(takeIoResult(), 23u);
  // Nothing read is thrown away: reading goes on where the failed read would have.
  std::vector<std::string> rest;
  while (!reader.atEnd()) {
    reader.readLine(line);
    rest.push_back(line);
  }
  EXPECT_EQ(rest, (std::vector<std::string>{"efgh", "xyz"}));
  EXPECT_EQ(takeIoResult(), 0u);
}

// A disk file is read ahead; a read that fails or finds the end behind the bytes already read
// must count where reading block by block would have met it.
TEST_F(LineFiles, FailureOrEndReadAheadCountsWhereItWouldHaveBeenMet) {
  struct HeldCase {
    const char* name;
    std::string content;
    std::uint32_t failingRead;  // counted from 0; the fault's code, or the broken pipe's
    std::uint32_t code;
    std::vector<std::string> events;  // each line read, and each failure taken ("failed")
  };
  // Four-byte blocks: «ab\nc» «d\nef» «\n» and then the end.
  const std::string text = "ab\ncd\nef\n";
  const HeldCase rows[] = {
      {"first_read_of_a_window_fails", text, 0, 23, {"failed", "[ab]", "[cd]", "[ef]"}},
      {"read_inside_the_window_fails", text, 1, 23, {"[ab]", "[c] failed", "[d]", "[ef]"}},
      {"read_after_a_short_one_fails", text, 3, 23, {"[ab]", "[cd]", "[ef]", "failed"}},
      {"broken_pipe_inside_the_window_is_the_end", text, 1, kErrorBrokenPipe, {"[ab]", "[c]"}},
      // «ab\nc» «d\ne\n», then a read of no bytes inside the window.
      {"read_at_the_end_of_whole_blocks_fails", "ab\ncd\ne\n", 2, 23, {"[ab]", "[cd]", "[e]", "failed"}},
  };
  for (const HeldCase& row : rows) {
    SCOPED_TRACE(row.name);
    TextLineReader reader(4, testFiles());
    ASSERT_TRUE(openInput(reader, row.content));
    injectFileFault(FileCall::Read, row.code, row.failingRead);
    std::vector<std::string> events;
    std::string line;
    // Bounded, as a failure answers the end for one request only.
    for (int request = 0; request < 10; ++request) {
      const bool end = reader.atEnd();
      if (takeIoResult() != 0) {
        events.push_back("failed");
        continue;
      }
      if (end) break;
      reader.readLine(line);
      events.push_back("[" + line + "]" + (takeIoResult() != 0 ? " failed" : ""));
    }
    EXPECT_EQ(events, row.events);
    EXPECT_TRUE(reader.atEnd());
  }
}

// The text ends at a byte 26 that begins a line: a disk file is read no further than the block
// holding it. The fault set for the second read still waits, for the next reader's first.
TEST_F(LineFiles, ReadingAheadStopsAtTheBlockHoldingAByte26) {
  TextLineReader reader(4, testFiles());
  ASSERT_TRUE(openInput(reader, "a\n" + kSub + "b" + repeat('c', 600)));
  injectFileFault(FileCall::Read, 23, 1);
  std::string line;
  ASSERT_FALSE(reader.atEnd());
  reader.readLine(line);
  EXPECT_EQ(line, "a");
  EXPECT_TRUE(reader.atEnd());
  EXPECT_EQ(takeIoResult(), 0u);
  TextLineReader next(4, testFiles());
  next.bind(folder.path("in.txt"));
  ASSERT_EQ(next.openForReading(), 0u);
  EXPECT_TRUE(next.atEnd());
  EXPECT_EQ(takeIoResult(), 23u);
}

TEST_F(LineFiles, FailedReadAtLineStartAnswersEndOnce) {
  TextLineReader reader(kDefaultBlockSize, testFiles());
  ASSERT_TRUE(openInput(reader, "a\n"));
  injectFileFault(FileCall::Read, 23, 0);
  EXPECT_TRUE(reader.atEnd());
  EXPECT_EQ(takeIoResult(), 23u);
  EXPECT_FALSE(reader.atEnd());
  std::string line;
  reader.readLine(line);
  EXPECT_EQ(line, "a");
}

TEST_F(LineFiles, BrokenPipeIsAnEndThatStays) {
  TextLineReader reader(1, testFiles());
  ASSERT_TRUE(openInput(reader, "a\nb\n"));
  injectFileFault(FileCall::Read, kErrorBrokenPipe, 2);
  std::string line;
  reader.readLine(line);
  EXPECT_EQ(line, "a");
  EXPECT_TRUE(reader.atEnd());
  EXPECT_TRUE(reader.atEnd());
  EXPECT_EQ(takeIoResult(), 0u);
}

// A block that is not gathered into a window is written as soon as it is full, so its failure
// shows at once.
TEST_F(LineFiles, FailedWriteLosesTheBlockAndTheRestOfTheText) {
  const std::size_t blockSize = kGatherLimit;
  TextLineWriter writer(blockSize, "\r\n", testFiles());
  ASSERT_TRUE(openOutput(writer));
  writer.writeLine("before");
  injectFileFault(FileCall::Write, kErrorDiskFull, 0);
  // "before\r\n" and blockSize - 8 bytes of it fill the failing block.
  writer.writeLine(repeat('a', blockSize + 172));
  EXPECT_EQ(takeIoResult(), kErrorDiskFull);
  writer.writeLine("after");
  writer.close();
  EXPECT_EQ(takeIoResult(), 0u);
  EXPECT_EQ(folder.read("out.txt"), "\r\nafter\r\n");
}

// A window is written out in writes of one block each; the write that fails loses its block and
// those behind it in the window, the blocks before it stay, and the failure shows on the line
// that filled the window. Later lines are written as usual.
TEST_F(LineFiles, FailedWriteWhileAWindowIsWrittenOut) {
  struct DrainFault {
    const char* name;
    std::uint32_t failingWrite;  // within the window, from 0
  };
  const DrainFault rows[] = {{"first_block", 0}, {"middle_block", 200}, {"last_block", 511}};
  // Each line with its line end is one 128-byte block; 512 of them fill the window.
  auto lineNumber = [](std::size_t number) {
    std::string digits = std::to_string(number);
    return digits + repeat('-', 126 - digits.size());
  };
  for (const DrainFault& row : rows) {
    SCOPED_TRACE(row.name);
    TextLineWriter writer(128, "\r\n", testFiles());
    ASSERT_TRUE(openOutput(writer));
    injectFileFault(FileCall::Write, kErrorDiskFull, row.failingWrite);
    std::string expected;
    for (std::size_t number = 0; number < 511; ++number) {
      writer.writeLine(lineNumber(number));
      if (number < row.failingWrite) expected += lineNumber(number) + "\r\n";
    }
    EXPECT_EQ(takeIoResult(), 0u);
    writer.writeLine(lineNumber(511));
    EXPECT_EQ(takeIoResult(), kErrorDiskFull);
    writer.writeLine("after");
    writer.close();
    EXPECT_EQ(takeIoResult(), 0u);
    EXPECT_EQ(folder.read("out.txt"), expected + "after\r\n");
  }
}

TEST_F(LineFiles, FailedWriteOutAtCloseLeavesTheFileOpenWithAnEmptyBlock) {
  TextLineWriter writer(kDefaultBlockSize, "\r\n", testFiles());
  ASSERT_TRUE(openOutput(writer));
  writer.writeLine("lost");
  injectFileFault(FileCall::Write, kErrorDiskFull, 0);
  writer.close();
  EXPECT_EQ(takeIoResult(), kErrorDiskFull);
  EXPECT_TRUE(writer.isOpen());
  writer.writeLine("kept");
  writer.close();
  EXPECT_EQ(takeIoResult(), 0u);
  EXPECT_FALSE(writer.isOpen());
  EXPECT_EQ(folder.read("out.txt"), "kept\r\n");
}

TEST_F(LineFiles, FailedCloseStoresItsCodeAndStillCloses) {
  TextLineWriter writer(kDefaultBlockSize, "\r\n", testFiles());
  ASSERT_TRUE(openOutput(writer));
  writer.writeLine("x");
  injectFileFault(FileCall::Close, 6, 0);
  writer.close();
  EXPECT_EQ(takeIoResult(), 6u);
  EXPECT_FALSE(writer.isOpen());
  EXPECT_EQ(folder.read("out.txt"), "x\r\n");
  // The handle is gone: the file can be opened for writing again at once.
  writeLines(folder.path("out.txt"), {"y"}, false);
}

TEST_F(LineFiles, FailedStepOfAppendingClosesAndLeavesTheFile) {
  const FileCall steps[] = {FileCall::Size, FileCall::Seek, FileCall::Read, FileCall::Truncate, FileCall::Kind};
  for (FileCall step : steps) {
    SCOPED_TRACE(static_cast<int>(step));
    folder.write("out.txt", "old" + kSub);
    TextLineWriter writer(kDefaultBlockSize, "\r\n", testFiles());
    writer.bind(folder.path("out.txt"));
    // The kind is asked first to tell a pipe, where an answer that cannot be had changes nothing;
    // the step that fails the open is the second ask, after the cut.
    injectFileFault(step, 1117, step == FileCall::Kind ? 1 : 0);
    EXPECT_EQ(writer.openForAppending(), 1117u);
    EXPECT_EQ(takeIoResult(), 1117u);
    EXPECT_FALSE(writer.isOpen());
    writer.writeLine("x");
    EXPECT_EQ(takeIoResult(), kIoNotOpen);
    // Only a failure after the cut has changed the file.
    EXPECT_EQ(folder.read("out.txt"), step == FileCall::Kind ? "old" : "old" + kSub);
    // Nothing holds the file any more.
    writeLines(folder.path("out.txt"), {}, true);
  }
}

TEST_F(LineFiles, FaultWaitsForTheGivenNumberOfCallsAndFiresOnce) {
  folder.write("in.txt", "a\nb\nc\n");
  injectFileFault(FileCall::Open, 5, 1);
  TextLineReader first(kDefaultBlockSize, testFiles());
  TextLineReader second(kDefaultBlockSize, testFiles());
  TextLineReader third(kDefaultBlockSize, testFiles());
  first.bind(folder.path("in.txt"));
  second.bind(folder.path("in.txt"));
  third.bind(folder.path("in.txt"));
  EXPECT_EQ(first.openForReading(), 0u);
  EXPECT_EQ(second.openForReading(), 5u);
  EXPECT_EQ(third.openForReading(), 0u);
  EXPECT_EQ(takeIoResult(), 5u);
}

// ---- Standard output ----

// Standard output is borrowed for the test and given back; the writer must flush into it
// at close without closing it.
struct BorrowedStandardOutput {
  explicit BorrowedStandardOutput(const std::string& fileName) {
    std::fflush(stdout);
#ifdef _WIN32
    saved = GetStdHandle(STD_OUTPUT_HANDLE);
    file = CreateFileA(fileName.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
    SetStdHandle(STD_OUTPUT_HANDLE, file);
#else
    saved = ::dup(1);
    int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    ::dup2(fd, 1);
    ::close(fd);
#endif
  }
  // Whether the standard handle still takes a write once the writer has closed.
  bool stillWritable() {
#ifdef _WIN32
    DWORD written = 0;
    return WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "!", 1, &written, nullptr) != 0;
#else
    return ::write(1, "!", 1) == 1;
#endif
  }
  ~BorrowedStandardOutput() {
#ifdef _WIN32
    SetStdHandle(STD_OUTPUT_HANDLE, saved);
    CloseHandle(file);
#else
    ::dup2(saved, 1);
    ::close(saved);
#endif
  }
#ifdef _WIN32
  HANDLE saved;
  HANDLE file;
#else
  int saved;
#endif
};

TEST_F(LineFiles, StandardOutputIsFlushedAtCloseButNotClosed) {
  {
    BorrowedStandardOutput borrowed(folder.path("stdout.txt"));
    TextLineWriter writer(kDefaultBlockSize, "\r\n", testFiles());
    ASSERT_EQ(writer.openOnStandardOutput(), 0u);
    writer.writeLine("to standard output");
    EXPECT_EQ(folder.read("stdout.txt"), "");  // a file takes full blocks
    writer.close();
    EXPECT_EQ(takeIoResult(), 0u);
    EXPECT_TRUE(borrowed.stillWritable());
  }
  EXPECT_EQ(folder.read("stdout.txt"), "to standard output\r\n!");
}

// ---- Linux devices ----

#ifdef __linux__
TEST_F(LineFiles, FullDeviceRecordsDiskFull) {
  TextLineWriter writer(kDefaultBlockSize, "\r\n", testFiles());
  writer.bind("/dev/full");
  ASSERT_EQ(writer.openForRewriting(), 0u);
  writer.writeLine("nowhere to go");
  EXPECT_EQ(takeIoResult(), kErrorDiskFull);
  writer.close();
  EXPECT_EQ(takeIoResult(), 0u);
}

// Reading ahead ends at a short read, so bytes that arrive behind it are still read.
TEST_F(LineFiles, ShortReadEndsTheReadAhead) {
  TextLineReader reader(4, testFiles());
  ASSERT_TRUE(openInput(reader, "ab\ncd\n"));
  std::string line;
  reader.readLine(line);
  EXPECT_EQ(line, "ab");
  {
    std::ofstream more(folder.path("in.txt"), std::ios::binary | std::ios::app);
    more << "ef\n";
  }
  std::vector<std::string> rest;
  while (!reader.atEnd()) {
    reader.readLine(line);
    rest.push_back(line);
  }
  EXPECT_EQ(rest, (std::vector<std::string>{"cd", "ef"}));
  EXPECT_EQ(takeIoResult(), 0u);
}

// A pipe is not read ahead: the lines of one block are there while its writer still has more to
// send. The writer's end closes at the latest after a bounded wait, so a reader that waits for
// more fails the test instead of hanging it.
TEST_F(LineFiles, PipeIsReadOneBlockAtATime) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ASSERT_EQ(::write(ends[1], "one\ntwo\n", 8), 8);
  TextLineReader reader(8, testFiles());
  reader.bind("/proc/self/fd/" + std::to_string(ends[0]));
  ASSERT_EQ(reader.openForReading(), 0u);
  std::mutex guard;
  std::condition_variable changed;
  bool linesTaken = false;
  bool waitedInVain = false;
  std::thread sender([&] {
    std::unique_lock<std::mutex> lock(guard);
    waitedInVain = !changed.wait_for(lock, std::chrono::seconds(20), [&] { return linesTaken; });
    ::close(ends[1]);
  });
  std::string first, second;
  reader.readLine(first);
  reader.readLine(second);
  {
    std::lock_guard<std::mutex> lock(guard);
    linesTaken = true;
  }
  changed.notify_one();
  sender.join();
  EXPECT_FALSE(waitedInVain) << "the reader waited for more than the block it had";
  EXPECT_EQ(first, "one");
  EXPECT_EQ(second, "two");
  EXPECT_TRUE(reader.atEnd());
  reader.close();
  ::close(ends[0]);
}

TEST_F(LineFiles, PipeIsWrittenInFullBlocks) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  std::string name = "/proc/self/fd/" + std::to_string(ends[1]);
  TextLineWriter writer(kDefaultBlockSize, "\r\n", testFiles());
  writer.bind(name);
  ASSERT_EQ(writer.openForRewriting(), 0u);
  ::close(ends[1]);
  ::fcntl(ends[0], F_SETFL, O_NONBLOCK);
  char buffer[256];
  writer.writeLine("short");
  EXPECT_EQ(::read(ends[0], buffer, sizeof buffer), -1);
  // A pipe is not held back to a window: its reader gets each block once it is full.
  for (int line = 0; line < 20; ++line) writer.writeLine("0123456789");
  EXPECT_EQ(::read(ends[0], buffer, sizeof buffer), 128);
  writer.close();
  EXPECT_EQ(::read(ends[0], buffer, sizeof buffer), 7 + 20 * 12 - 128);
  ::close(ends[0]);
}
#endif

}  // namespace
