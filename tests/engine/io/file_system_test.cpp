// The file layer itself: the share rule, truncation only once the share is held, the two
// queries by name, and the system's words for a code.
#include "io/file_system.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "temp_folder.h"

using namespace tarnwick;

namespace {

struct OpenFile {
  ~OpenFile() {
    if (file != kNoSystemFile) closeSystemFile(file);
  }
  SystemFile file = kNoSystemFile;
};

TEST(FileSystem, ReadersShareAndAWriterExcludesEveryoneElse) {
  TempFolder folder;
  folder.write("f.txt", "content");
  std::string name = folder.path("f.txt");
  OpenFile reader, secondReader, writer;
  ASSERT_EQ(openSystemFile(name, FileAccess::Read, FileCreation::OpenExisting, reader.file), 0u);
  EXPECT_EQ(openSystemFile(name, FileAccess::Read, FileCreation::OpenExisting, secondReader.file), 0u);
  EXPECT_EQ(openSystemFile(name, FileAccess::Write, FileCreation::CreateAlways, writer.file), kErrorSharingViolation);
  EXPECT_EQ(writer.file, kNoSystemFile);
  EXPECT_EQ(openSystemFile(name, FileAccess::ReadWrite, FileCreation::OpenExisting, writer.file),
            kErrorSharingViolation);
  // The refused CreateAlways must not have emptied the file the readers hold.
  EXPECT_EQ(folder.read("f.txt"), "content");

  EXPECT_EQ(closeSystemFile(reader.file), 0u);
  reader.file = kNoSystemFile;
  EXPECT_EQ(closeSystemFile(secondReader.file), 0u);
  secondReader.file = kNoSystemFile;
  ASSERT_EQ(openSystemFile(name, FileAccess::Write, FileCreation::CreateAlways, writer.file), 0u);
  EXPECT_EQ(folder.read("f.txt"), "");
  EXPECT_EQ(openSystemFile(name, FileAccess::Read, FileCreation::OpenExisting, reader.file), kErrorSharingViolation);
}

TEST(FileSystem, KindsOfFile) {
  TempFolder folder;
  folder.write("f.txt", "x");
  OpenFile disk;
  ASSERT_EQ(openSystemFile(folder.path("f.txt"), FileAccess::Read, FileCreation::OpenExisting, disk.file), 0u);
  FileKind kind = FileKind::Unknown;
  EXPECT_EQ(systemFileKind(disk.file, kind), 0u);
  EXPECT_EQ(kind, FileKind::Disk);
#ifdef _WIN32
  const char* nullDevice = "NUL";
#else
  const char* nullDevice = "/dev/null";
#endif
  OpenFile device;
  ASSERT_EQ(openSystemFile(nullDevice, FileAccess::Write, FileCreation::CreateAlways, device.file), 0u);
  EXPECT_EQ(systemFileKind(device.file, kind), 0u);
  EXPECT_EQ(kind, FileKind::Character);
  // Devices hold no share: a second writer on the null device is fine.
  OpenFile secondDevice;
  EXPECT_EQ(openSystemFile(nullDevice, FileAccess::Write, FileCreation::CreateAlways, secondDevice.file), 0u);
}

TEST(FileSystem, QueriesByName) {
  TempFolder folder;
  folder.write("f.txt", "12345");
  folder.write("empty.txt", "");
  std::filesystem::create_directory(folder.root / "sub");
  EXPECT_TRUE(isPlainFile(folder.path("f.txt")));
  EXPECT_TRUE(isPlainFile(folder.path("empty.txt")));
  EXPECT_FALSE(isPlainFile(folder.path("sub")));
  EXPECT_FALSE(isPlainFile(folder.path("missing.txt")));
  EXPECT_FALSE(isPlainFile(folder.path("missing/f.txt")));

  EXPECT_EQ(fileSizeByName(folder.path("f.txt")), 5);
  EXPECT_EQ(fileSizeByName(folder.path("empty.txt")), 0);
  EXPECT_EQ(fileSizeByName(folder.path("sub")), 0);
  EXPECT_EQ(fileSizeByName(folder.path("missing.txt")), 0);

  // Sizes past 32 bits come back whole.
  std::error_code error;
  const std::int64_t big = (std::int64_t{5} << 30) + 3;
  std::filesystem::resize_file(folder.root / "f.txt", static_cast<std::uintmax_t>(big), error);
  if (error) GTEST_SKIP() << "no room for a sparse file: " << error.message();
  EXPECT_EQ(fileSizeByName(folder.path("f.txt")), big);
}

TEST(FileSystem, SystemWordsForCodes) {
  std::string notFound = systemErrorText(kErrorFileNotFound);
  std::string denied = systemErrorText(kErrorAccessDenied);
  std::string full = systemErrorText(kErrorDiskFull);
  EXPECT_FALSE(notFound.empty());
  EXPECT_NE(notFound, denied);
  EXPECT_NE(full, denied);
  for (const std::string& text : {notFound, denied, full}) {
    EXPECT_NE(text.back(), '\n') << text;
  }
#ifdef _WIN32
  // The wording differs between Windows and Wine; either way it comes from the system.
  EXPECT_NE(notFound.rfind("error ", 0), 0u) << notFound;
#else
  EXPECT_EQ(notFound, "No such file or directory");
  EXPECT_EQ(full, "No space left on device");
  // A file held by another open is said to be locked, not as the lock's EWOULDBLOCK, and not in
  // the words of Windows either.
  EXPECT_EQ(systemErrorText(kErrorSharingViolation), "File is locked by another program or by this run");
#endif
}

}  // namespace
