// What is read of a work tree without git: index files built here byte by byte (v2, v3, v4,
// SHA-256, extensions), config texts, and the names a diff gives files in and out of work trees.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "temp_folder.h"
#include "tree/folders.h"
#include "tree/work_tree.h"

namespace tarnwick {
namespace {

std::string bigEndian(std::uint32_t value, int bytes) {
  std::string out;
  // Takes the highest byte first: bigEndian(3, 4) gives 00 00 00 03. More than 4 bytes would shift
  // a 32-bit value too far, which C++ leaves undefined.
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

struct Entry {
  std::string path;
  // Octal as in git: 0100644 is a regular file, 0160000 a submodule and 040000 a folder.
  std::uint32_t mode = 0100644;
  bool extended = false;
};

// An index as git writes it, its checksum left as zeros (it is not what the reader checks).
std::string indexOf(std::uint32_t version, const std::vector<Entry>& entries, std::size_t hash = 20,
                    const std::string& extensions = {}) {
  // The header takes 12 bytes: signature, version and number of entries.
  std::string bytes = "DIRC" + bigEndian(version, 4) + bigEndian(static_cast<std::uint32_t>(entries.size()), 4);
  std::string previous;
  for (const Entry& entry : entries) {
    const std::size_t start = bytes.size();
    // The file times, owner and size stay zero; only the mode is filled in. With a 20-byte hash
    // this part is 60 bytes long, and the flags that follow bring it to 62.
    bytes += std::string(24, '\0') + bigEndian(entry.mode, 4) + std::string(12, '\0') + std::string(hash, '\0');
    // The length field has 12 bits, so the 5000-character name is stored as 4095 and its real end
    // must be found by the NUL. Bit 0x4000 announces a second pair of flag bytes.
    bytes += bigEndian(
        static_cast<std::uint32_t>(std::min<std::size_t>(entry.path.size(), 0xFFF)) | (entry.extended ? 0x4000 : 0), 2);
    if (entry.extended) bytes += bigEndian(0x2000, 2);  // intent to add
    if (version == 4) {
      // Version 4 stores how many characters to drop from the end of the previous path, then the
      // new ending. After a/b, the path a/c has 2 characters in common, so it is written as 1 and
      // "c".
      std::size_t common = 0;
      while (common < previous.size() && common < entry.path.size() && previous[common] == entry.path[common]) {
        ++common;
      }
      const std::size_t drop = previous.size() - common;
      EXPECT_LT(drop, 128u);  // one byte of the offset encoding is enough here
      bytes += static_cast<char>(drop);
      bytes += entry.path.substr(common) + '\0';
    } else {
      bytes += entry.path;
      // Pads the entry, counted from its own start, to a multiple of 8 with 1 to 8 NULs, so the
      // name always has an end. For a.txt 62 + 5 = 67 bytes, so 5 NULs make 72.
      bytes.append(8 - (bytes.size() - start) % 8, '\0');
    }
    previous = entry.path;
  }
  return bytes + extensions + std::string(hash, '\0');
}

struct IndexCase {
  const char* name;
  std::string bytes;
  std::size_t hash;
  bool readable;
  std::vector<std::string> paths;
};

TEST(ReadIndexPaths, VersionsExtensionsAndDamage) {
  const std::vector<Entry> plain = {{"a.txt"}, {"dir/b c.txt"}, {std::string(5000, 'x')}};
  const std::vector<std::string> plainPaths = {"a.txt", "dir/b c.txt", std::string(5000, 'x')};
  // In git's format an extension whose name begins with a capital is optional and can be skipped
  // by its length, here 3 bytes. The lower-case "link" used below is mandatory, so a reader that
  // does not support it has to refuse the index.
  const std::string tree = "TREE" + bigEndian(3, 4) + "abc";
  // The truncated row keeps 70 bytes: 12 of header and 58 of the first entry, which ends inside
  // its 62 fixed bytes. The submodule row expects its path with a slash added.
  const IndexCase cases[] = {
      {"v2", indexOf(2, plain), 20, true, plainPaths},
      {"v3_extended_flags", indexOf(3, {{"a", 0100644, true}, {"b"}}), 20, true, {"a", "b"}},
      {"v2_extended_flags_refused", indexOf(2, {{"a", 0100644, true}}), 20, false, {}},
      {"v4_prefixes",
       indexOf(4, {{"a/b"}, {"a/c"}, {"b"}, {"b/long/name"}}),
       20,
       true,
       {"a/b", "a/c", "b", "b/long/name"}},
      {"sha256", indexOf(2, plain, 32), 32, true, plainPaths},
      {"submodule", indexOf(2, {{"lib", 0160000}, {"z"}}), 20, true, {"lib/", "z"}},
      {"optional_extension_passed", indexOf(2, plain, 20, tree), 20, true, plainPaths},
      {"split_index_refused", indexOf(2, plain, 20, "link" + bigEndian(0, 4)), 20, false, {}},
      {"sparse_folder_refused", indexOf(2, {{"d/", 040000}}), 20, false, {}},
      {"truncated", indexOf(2, plain).substr(0, 70), 20, false, {}},
      {"wrong_hash_size", indexOf(2, plain, 32), 20, false, {}},
      {"not_an_index", "DIRX" + indexOf(2, plain).substr(4), 20, false, {}},
      {"version_5", indexOf(5, plain), 20, false, {}},
  };
  for (const IndexCase& row : cases) {
    std::vector<std::string> paths;
    const bool readable = readIndexPaths(row.bytes, row.hash, paths);
    EXPECT_EQ(row.readable, readable) << row.name;
    // After a refusal the paths are not compared, so the reader may leave some behind.
    if (row.readable) {
      EXPECT_EQ(row.paths, paths) << row.name;
    }
  }
}

struct ConfigCase {
  const char* name;
  const char* text;
  std::string excludesFile;
  bool ignoreCase;
  const char* objectFormat;
};

// Sets a variable of the environment; an empty value removes it.
void setVariable(const std::string& name, const std::string& value) {
#ifdef _WIN32
  // On Windows an empty value removes the variable by itself.
  _putenv_s(name.c_str(), value.c_str());
#else
  // setenv with an empty string would leave the variable set but empty, which is not the same as
  // absent.
  if (value.empty()) {
    unsetenv(name.c_str());
  } else {
    setenv(name.c_str(), value.c_str(), 1);
  }
#endif
}

// HOME, TMPDIR and XDG_CONFIG_HOME in a folder of the test's own while it runs.
struct OwnHome : ::testing::Test {
  TempFolder folder;
  std::vector<std::pair<std::string, std::string>> saved;
  void SetUp() override {
    for (const char* name : {"HOME", "TMPDIR", "XDG_CONFIG_HOME"}) {
      const char* value = std::getenv(name);
      // The value is copied at once, since the pointer from getenv may not outlive a later change.
      // An unset variable is saved as an empty string, which setVariable turns back into a
      // removal.
      saved.emplace_back(name, value != nullptr ? value : "");
    }
    setVariable("HOME", folder.path("home"));
    setVariable("TMPDIR", folder.path(""));
    setVariable("XDG_CONFIG_HOME", folder.path("config"));
    std::filesystem::create_directories(folder.path("home"));
  }
  void TearDown() override {
    for (const auto& [name, value] : saved) setVariable(name, value);
  }
};

TEST_F(OwnHome, ConfigValuesAsGitReadsThem) {
  const std::string home = folder.path("home");
  // The include rows name this file by a relative path, which is resolved against the folder
  // passed to readGitConfig.
  folder.write("more.cfg", "[core]\n  excludesFile = from-include\n");
  // An empty expected value means that the setting was not found. In the quotes row the semicolon
  // stays because it is inside quotes, while the # after them starts a comment. Neither [core "x"]
  // nor [core.y] counts as [core].
  const ConfigCase cases[] = {
      {"plain", "[core]\n\texcludesFile = /x/ignore\n", "/x/ignore", false, ""},
      {"case_of_names", "[CORE]\n\tExcludesFile=/a\n\tIgnoreCase = Yes\n", "/a", true, ""},
      {"home_expanded", "[core]\nexcludesfile = ~/my ignores\n", home + "/my ignores", false, ""},
      {"quotes_comments", "[core] ; note\nexcludesfile = \"a ;b\" # c\n", "a ;b", false, ""},
      {"escapes", "[core]\nexcludesfile = a\\\"b\\\\c\\tD\n", "a\"b\\c\tD", false, ""},
      {"continued_line", "[core]\nexcludesfile = ab\\\ncd\n", "abcd", false, ""},
      {"bare_key_is_true", "[core]\n\tignorecase\n", "", true, ""},
      {"false", "[core]\n\tignorecase = false\n", "", false, ""},
      {"subsection_is_other", "[core \"x\"]\nexcludesfile = no\n[core.y]\nexcludesfile = no\n", "", false, ""},
      {"later_wins", "[core]\nexcludesfile = one\n[core]\nexcludesfile = two\n", "two", false, ""},
      {"sha256", "[extensions]\n\tobjectFormat = sha256\n", "", false, "sha256"},
      {"include", "[include]\n\tpath = more.cfg\n", "from-include", false, ""},
      {"include_missing", "[include]\n\tpath = nowhere.cfg\n", "", false, ""},
  };
  for (const ConfigCase& row : cases) {
    GitConfig config;
    readGitConfig(row.text, folder.path(""), config);
    EXPECT_EQ(row.excludesFile, config.excludesFile) << row.name;
    EXPECT_EQ(row.ignoreCase, config.ignoreCase) << row.name;
    EXPECT_EQ(std::string(row.objectFormat), config.objectFormat) << row.name;
  }
}

TEST_F(OwnHome, DiffNamesBelowTheTopOrTheCurrentFolder) {
  for (const char* name : {"outside", "repo/.git", "repo/sub/deep"})
    std::filesystem::create_directories(folder.path(name));
  folder.write("outside/x.txt", "x\n");
  folder.write("repo/.git/HEAD", "ref: refs/heads/main\n");
  folder.write("repo/sub/deep/y.txt", "y\n");
  const std::string repo = physicalFolder(folder.path("repo"));
  // The current folder belongs to the whole process, so it is put back at the end. The checks
  // between are EXPECTs, which do not leave the test early.
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(folder.path("repo/sub"));
  EXPECT_EQ("", diffPrefixFor(repo));
  // Inside a work tree the prefix is counted from its top, not from the current folder: "." is
  // repo/sub and gives "sub/".
  EXPECT_EQ("sub/", diffPrefixFor("."));
  EXPECT_EQ("sub/deep/", diffPrefixFor("deep"));
  EXPECT_EQ("sub/deep/", diffPrefixFor("../sub/./deep/"));
  EXPECT_EQ("", diffPrefixFor(folder.path("outside")));  // outside both: below the folder itself
  std::filesystem::current_path(folder.root);
  // With no work tree around it, the same folder is now named from the current folder, which lies
  // above it; before, from repo/sub, it had no prefix.
  EXPECT_EQ("outside/", diffPrefixFor(folder.path("outside")));
  EXPECT_EQ("", diffPrefixFor("missing"));
  std::filesystem::current_path(before);
}

}  // namespace
}  // namespace tarnwick
