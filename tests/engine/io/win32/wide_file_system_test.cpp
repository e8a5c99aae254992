// The command line's wide file layer under Wine: names in UTF-8 of any script, the long form of
// names beyond 260 characters, and what a replacement keeps of the file it replaces.
#include "io/wide_file_system.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "temp_folder.h"

using namespace tarnwick;

namespace {

// Checks the wide-character file layer on Windows in two stages: first the pure name and text
// conversions, then real files in a temporary folder. The conversion tests compare results with
// fixed wide strings. The file tests write through writeNew, read back through readAll, and go
// straight to the Windows calls for folders and attributes, passing those names through wideName
// as well. Later steps in a test build on the files made by earlier ones, so set-up uses ASSERT to
// stop at the first failure.
struct NameCase {
  const char* name;
  std::string given;
  std::wstring expected;
};

std::wstring currentFolder() {
  wchar_t buffer[MAX_PATH];
  const DWORD length = GetCurrentDirectoryW(MAX_PATH, buffer);
  return std::wstring(buffer, length);
}

TEST(WideNames, PlainBelowTheLimitLongFormAbove) {
  // 300 characters in one part put a name past the 260 limit whatever surrounds it. Windows takes
  // a name in the long form literally, so the expected values have forward slashes turned round,
  // ".." resolved and a relative name made absolute.
  const std::string longPart(300, 'x');
  const std::vector<NameCase> cases = {
      {"short_relative_name_as_given", "f.txt", L"f.txt"},
      {"forward_slashes_kept_when_short", "a/b.txt", L"a/b.txt"},
      {"device_as_given", "NUL", L"NUL"},
      {"long_form_as_given", "\\\\?\\C:\\" + longPart, L"\\\\?\\C:\\" + std::wstring(300, L'x')},
      {"long_absolute_name", "C:/" + longPart + "/f.txt", L"\\\\?\\C:\\" + std::wstring(300, L'x') + L"\\f.txt"},
      {"long_name_with_dot_dot", "C:\\a\\..\\" + longPart, L"\\\\?\\C:\\" + std::wstring(300, L'x')},
      {"long_network_name", "\\\\server\\share\\" + longPart, L"\\\\?\\UNC\\server\\share\\" + std::wstring(300, L'x')},
      {"long_relative_name", longPart, L"\\\\?\\" + currentFolder() + L"\\" + std::wstring(300, L'x')},
  };
  for (const NameCase& row : cases) EXPECT_EQ(wideName(row.given), row.expected) << row.name;
}

TEST(WideNames, Utf8RoundTripsAndStrayBytesBecomeReplacementCharacters) {
  // Covers two-, three- and four-byte sequences; the last becomes the surrogate pair D83D DE00.
  // The final e with a separate combining accent must stay two characters, not be composed into
  // one.
  const std::string text = "caf\xc3\xa9 \xe4\xb8\xad\xe6\x96\x87 \xf0\x9f\x98\x80 e\xcc\x81";
  const std::wstring wide = wideText(text);
  EXPECT_EQ(wide, L"caf\u00e9 \u4e2d\u6587 \xd83d\xde00 e\u0301");
  EXPECT_EQ(utf8Text(wide), text);
  // The literal is split because b is a hex digit and would otherwise be read as part of the \xff
  // escape.
  EXPECT_EQ(wideText("a\xff"
                     "b"),
            L"a\ufffdb");
}

// Returns 0 or the first failing code. The file is closed even after a failed write, and the
// write's code then wins over the close's.
std::uint32_t writeNew(FileSystem& files, const std::string& name, const std::string& bytes) {
  SystemFile file = kNoSystemFile;
  if (std::uint32_t code = files.createNew(name, file)) return code;
  const std::uint32_t written = files.write(file, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  const std::uint32_t closed = files.close(file);
  return written != 0 ? written : closed;
}

// Makes a single read, so it suits only contents of up to 4096 bytes. A failed open gives a marker
// text that no test expects as contents, so the comparison fails visibly.
std::string readAll(FileSystem& files, const std::string& name) {
  SystemFile file = kNoSystemFile;
  if (files.open(name, FileAccess::Read, FileCreation::OpenExisting, file) != 0) return "<cannot open>";
  std::string bytes(4096, '\0');
  std::uint32_t got = 0;
  files.read(file, &bytes[0], static_cast<std::uint32_t>(bytes.size()), got);
  files.close(file);
  bytes.resize(got);
  return bytes;
}

TEST(WideFileSystem, NamesOfAnyScript) {
  FileSystem& files = wideSystemFiles();
  TempFolder folder;
  for (const std::string base :
       {"caf\xc3\xa9.txt", "\xe4\xb8\xad\xe6\x96\x87.txt", "\xf0\x9f\x98\x80 x.txt", "e\xcc\x81.txt", "a b.txt"}) {
    const std::string name = folder.path(base);
    ASSERT_EQ(writeNew(files, name, "text"), 0u) << base;
    EXPECT_TRUE(files.isPlain(name)) << base;
    EXPECT_EQ(files.sizeOfName(name), 4) << base;
    FileStamp stamp;
    EXPECT_EQ(files.stampName(name, stamp), 0u) << base;
    EXPECT_TRUE(stamp.regular) << base;
    EXPECT_EQ(readAll(files, name), "text") << base;
    EXPECT_EQ(files.remove(name), 0u) << base;
    EXPECT_FALSE(files.isPlain(name)) << base;
  }
}

TEST(WideFileSystem, PathsBeyondTheLimit) {
  FileSystem& files = wideSystemFiles();
  TempFolder folder;
  std::string deep = folder.path("");
  std::vector<std::string> made;
  for (int level = 0; level < 3; ++level) {
    // Three levels of 121 characters make 363, past the limit without counting the temporary
    // folder's own path.
    deep += std::string(120, static_cast<char>('a' + level)) + "\\";
    ASSERT_TRUE(CreateDirectoryW(wideName(deep).c_str(), nullptr)) << level;
    made.push_back(deep);
  }
  const std::string name = deep + "f.txt";
  ASSERT_GT(name.size(), 360u);
  EXPECT_FALSE(files.boundNames());
  ASSERT_EQ(writeNew(files, name, "old"), 0u);
  ASSERT_EQ(writeNew(files, name + ".new", "new"), 0u);
  // The backup is a second name for the old file, so replacing the first name below leaves the old
  // bytes reachable here.
  ASSERT_EQ(files.link(name, name + ".bak"), 0u);
  ASSERT_EQ(files.rename(name + ".new", name), 0u);
  EXPECT_EQ(readAll(files, name), "new");
  EXPECT_EQ(readAll(files, name + ".bak"), "old");
  EXPECT_EQ(files.remove(name), 0u);
  EXPECT_EQ(files.remove(name + ".bak"), 0u);
  // Deepest first, since Windows removes only empty folders.
  for (auto it = made.rbegin(); it != made.rend(); ++it) EXPECT_TRUE(RemoveDirectoryW(wideName(*it).c_str()));
}

// The attributes Wine keeps: read-only (as the owner's write bit) and hidden.
TEST(WideFileSystem, ReplacementKeepsTheAttributesOfTheFileItReplaces) {
  FileSystem& files = wideSystemFiles();
  TempFolder folder;
  const std::string name = folder.path("f.txt");
  ASSERT_EQ(writeNew(files, name, "old"), 0u);
  ASSERT_TRUE(SetFileAttributesW(wideName(name).c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  // Created after the attributes were set on the old file, so the bits checked below can only have
  // come from the file replaced.
  ASSERT_EQ(writeNew(files, name + ".new", "new"), 0u);
  ASSERT_EQ(files.rename(name + ".new", name), 0u);
  EXPECT_EQ(readAll(files, name), "new");
  EXPECT_EQ(GetFileAttributesW(wideName(name).c_str()) & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN),
            static_cast<DWORD>(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  // Windows refuses to delete a read-only file, so the mark is cleared before the folder goes.
  SetFileAttributesW(wideName(name).c_str(), FILE_ATTRIBUTE_NORMAL);
}

// A second name of the file moves as it is: the backup takes nothing from the older one it replaces.
TEST(WideFileSystem, SecondNameReplacesWithoutTakingTheOldAttributes) {
  FileSystem& files = wideSystemFiles();
  TempFolder folder;
  const std::string name = folder.path("f.txt");
  ASSERT_EQ(writeNew(files, name, "now"), 0u);
  ASSERT_EQ(writeNew(files, name + ".bak", "older"), 0u);
  ASSERT_TRUE(SetFileAttributesW(wideName(name + ".bak").c_str(), FILE_ATTRIBUTE_HIDDEN));
  ASSERT_EQ(files.link(name, name + ".staging"), 0u);
  ASSERT_EQ(files.rename(name + ".staging", name + ".bak"), 0u);
  EXPECT_EQ(readAll(files, name + ".bak"), "now");
  // Attributes belong to the file, not to one of its names: had the rename copied the hidden mark
  // from the older backup, it would show under the first name too.
  EXPECT_EQ(GetFileAttributesW(wideName(name).c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
}

}  // namespace
