// File selection: the pattern matcher, and the walk of a small tree made here, rule by rule;
// the git-ignore rule compared with what git itself lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tree/file_selection.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

// A pattern, a path and whether the one matches the other.
struct MatchCase {
  const char* pattern;
  const char* path;
  bool expected;
};

TEST(GlobMatches, FnmatchRulesAndDoubleStar) {
  const MatchCase cases[] = {
      {"*.txt", "a.txt", true},
      {"*.txt", "d/a.txt", false},
      {"?.txt", "a.txt", true},
      {"?.txt", "ab.txt", false},
      {"a?b", "a/b", false},
      {"[abc].c", "b.c", true},
      {"[!abc].c", "b.c", false},
      {"[^abc].c", "d.c", true},
      {"[a-c]x", "bx", true},
      {"[a-c]x", "dx", false},
      {"[]]", "]", true},
      {"[x", "[x", true},
      {"\\*", "*", true},
      {"\\*", "a", false},
      {"**/*.c", "a.c", true},
      {"**/*.c", "x/y/a.c", true},
      {"src/**", "src/a/b", true},
      {"src/**", "srcx/a", false},
      {"a/**/b", "a/b", true},
      {"a/**/b", "a/x/y/b", true},
      {"a/**/b", "a/xb", false},
      {"**", "any/thing", true},
      {"a**b", "a/x/b", true},
      {"*", "", true},
      {"d/*.txt", "d/e/a.txt", false},
      {"", "", true},
      {"abc", "abd", false},
  };
  for (const MatchCase& row : cases) {
    EXPECT_EQ(row.expected, globMatches(row.pattern, row.path)) << row.pattern << " on " << row.path;
  }
}

TEST(PatternApplies, NameOnlyWithoutSlashWholePathWithIt) {
  const MatchCase cases[] = {
      {"*.txt", "deep/down/a.txt", true}, {"vendor", "x/vendor", true}, {"/a.txt", "a.txt", true},
      {"/a.txt", "d/a.txt", false},       {"d/*.txt", "d/a.txt", true}, {"d/*.txt", "x/d/a.txt", false},
      {"**/d/*.txt", "x/d/a.txt", true},  {"*.c", "a.c/b.h", false},
  };
  for (const MatchCase& row : cases) {
    EXPECT_EQ(row.expected, patternApplies(row.pattern, row.path)) << row.pattern << " on " << row.path;
  }
}

// Only a NUL counts: carriage returns, control bytes and bytes above 0x7F leave the text as text,
// and so does an empty head.
TEST(LooksBinary, ANulAnywhereInTheHead) {
  EXPECT_FALSE(looksBinary("plain\r\ntext\x1a\xff"));
  // The length 3 is passed because a string built from the bare literal would end before the NUL
  // and hold just "a".
  EXPECT_TRUE(looksBinary(std::string("a\0b", 3)));
  EXPECT_FALSE(looksBinary(""));
}

// A fresh folder per test, removed at the end.
struct TreeFixture : ::testing::Test {
  fs::path root;

  void SetUp() override {
    std::random_device device;
    // The random number makes it unlikely that two runs at once share a folder and delete each
    // other's files.
    root = fs::temp_directory_path() / ("tarnwick-selection-" + std::to_string(device()));
    fs::create_directories(root);
  }
  void TearDown() override {
    // With an error code remove_all does not throw, so a failed cleanup does not fail the test.
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  void write(const std::string& name, const std::string& bytes = "text\n") {
    const fs::path path = root / name;
    fs::create_directories(path.parent_path());
    // Binary mode keeps the bytes as given on every platform. The stream is a temporary, so it is
    // closed at the end of this statement and the file is complete before a walk reads it.
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // Forward slashes match the prefix that chosen() cuts off. An empty name gives the root with a
  // slash at its end.
  std::string at(const std::string& name) const { return (root / name).generic_string(); }

  // The chosen files' paths below the root, and the other entries as "KIND path".
  std::vector<std::string> chosen(const std::vector<std::string>& names, const SelectionRules& rules) const {
    std::vector<std::string> shown;
    const std::string prefix = root.generic_string() + "/";
    for (const ChosenEntry& entry : selectFiles(names, rules)) {
      if (entry.probeBinary && isBinaryFile(entry.path)) continue;  // as the file's job does
      // A path outside the root is shown whole, so a wrong entry stays visible in the failed
      // comparison.
      std::string path =
          entry.path.compare(0, prefix.size(), prefix) == 0 ? entry.path.substr(prefix.size()) : entry.path;
      if (entry.kind == Chosen::Failure) path = "FAILURE " + path;
      if (entry.kind == Chosen::Note) path = "NOTE " + path;
      shown.push_back(path);
    }
    return shown;
  }
};

// Starts from the default rules with recursion on, then lets the caller adjust them; an empty
// function changes nothing.
SelectionRules walking(std::function<void(SelectionRules&)> change = nullptr) {
  SelectionRules rules;
  rules.recursive = true;
  if (change) change(rules);
  return rules;
}

using Names = std::vector<std::string>;

TEST_F(TreeFixture, WalkOrderHiddenBinaryAndPatterns) {
  // These two names fix the sort order: '-' (0x2D) comes before '/' (0x2F), so a-b.txt precedes
  // a/z.txt when whole paths are compared. Sorting by the folder name "a" alone would swap them.
  write("a/z.txt");
  write("a-b.txt");
  write("b.txt");
  write(".hidden.txt");
  write(".config/x.txt");
  write("data.bin", std::string("head\0tail", 9));
  // The NUL stands just past the first kBinaryProbeSize bytes, so the probe does not see it and
  // late.bin is expected among the text files.
  write("late.bin", std::string(kBinaryProbeSize, 'x') + std::string(1, '\0'));
  write("deep/er/c.c");

  struct RuleCase {
    const char* name;
    SelectionRules rules;
    Names expected;
  };
  const RuleCase cases[] = {
      {"defaults_sorted_as_git_sorts", walking(), {"a-b.txt", "a/z.txt", "b.txt", "deep/er/c.c", "late.bin"}},
      {"hidden",
       walking([](SelectionRules& r) { r.hidden = true; }),
       {".config/x.txt", ".hidden.txt", "a-b.txt", "a/z.txt", "b.txt", "deep/er/c.c", "late.bin"}},
      {"binary",
       walking([](SelectionRules& r) { r.binary = true; }),
       {"a-b.txt", "a/z.txt", "b.txt", "data.bin", "deep/er/c.c", "late.bin"}},
      {"glob_name_at_any_depth", walking([](SelectionRules& r) { r.globs = {"*.c"}; }), {"deep/er/c.c"}},
      {"globs_either",
       walking([](SelectionRules& r) {
         // One matching glob is enough: b.* takes b.txt and *.c takes deep/er/c.c.
         r.globs = {"*.c", "b.*"};
       }),
       {"b.txt", "deep/er/c.c"}},
      {"exclude_folder_by_name",
       walking([](SelectionRules& r) { r.excludes = {"er"}; }),
       {"a-b.txt", "a/z.txt", "b.txt", "late.bin"}},
      {"exclude_beats_glob",
       walking([](SelectionRules& r) {
         r.globs = {"*.txt"};
         // a/z.txt matches the glob *.txt as well, so its absence from the result shows that the
         // exclude wins.
         r.excludes = {"a/**"};
       }),
       {"a-b.txt", "b.txt"}},
      {"double_star_path_glob", walking([](SelectionRules& r) { r.globs = {"deep/**/*.c"}; }), {"deep/er/c.c"}},
  };
  for (const RuleCase& row : cases) {
    SelectionRules rules = row.rules;
    // Ignore files are left out here, so the expected lists depend on the hidden, binary and
    // pattern rules alone.
    rules.useIgnore = false;
    EXPECT_EQ(row.expected, chosen({at("")}, rules)) << row.name;
  }
}

TEST_F(TreeFixture, NamesGivenAreTakenWhateverTheRules) {
  write(".hidden.txt");
  write("data.bin", std::string("\0", 1));
  write("d/x.txt");
  // In a walk this exclude would drop every name, so whatever comes back was taken because it was
  // named. data.bin also shows that a named file is not marked for the binary probe, and
  // missing.txt comes back as an ordinary entry, not as a failure.
  SelectionRules rules = walking([](SelectionRules& r) { r.excludes = {"*"}; });
  rules.useIgnore = false;
  EXPECT_EQ((Names{".hidden.txt", "data.bin", "missing.txt"}),
            chosen({at(".hidden.txt"), at("data.bin"), at("missing.txt")}, rules));
  // The same file twice is taken once; a folder without --recursive goes to its job as it is.
  SelectionRules flat;
  EXPECT_EQ((Names{"d/x.txt", "d"}), chosen({at("d/x.txt"), at("d/x.txt"), at("d")}, flat));
  EXPECT_EQ((Names{"d/x.txt"}), chosen({at("d/x.txt"), at("d/../d/x.txt")}, flat));
}

#ifndef _WIN32
TEST_F(TreeFixture, LinksSkippedOrFollowedNeverRoundALoop) {
  write("real/f.txt");
  write("top.txt");
  // A relative link target is resolved from the folder that holds the link, so "real" means
  // root/real here, and "." in the next line makes real/loop point at real itself.
  fs::create_directory_symlink("real", root / "linked");
  fs::create_directory_symlink(".", root / "real" / "loop");
  fs::create_symlink("top.txt", root / "top-link.txt");
  fs::create_symlink("nowhere", root / "dangling");
  SelectionRules rules = walking();
  rules.useIgnore = false;
  // Without follow the links are passed over silently, with no note even for the dangling one.
  EXPECT_EQ((Names{"real/f.txt", "top.txt"}), chosen({at("")}, rules));
  // "linked" sorts before "real", so f.txt appears as linked/f.txt and real/f.txt is then a
  // repeat. In the same way '-' sorts before '.', and top-link.txt stands for top.txt.
  rules.follow = true;
  // Every file once, by the first name the sorted walk meets; the loop and the dangling link are
  // only noted.
  EXPECT_EQ((Names{"NOTE dangling", "linked/f.txt", "NOTE linked/loop", "top-link.txt"}), chosen({at("")}, rules));
}

TEST_F(TreeFixture, UnreadableFolderIsAFailureTheRestGoesOn) {
  write("open/a.txt");
  write("shut/b.txt");
  fs::permissions(root / "shut", fs::perms::none);
  SelectionRules rules = walking();
  rules.useIgnore = false;
  const bool root_user = geteuid() == 0;  // root reads any folder
  const Names expected = root_user ? Names{"open/a.txt", "shut/b.txt"} : Names{"open/a.txt", "FAILURE shut"};
  EXPECT_EQ(expected, chosen({at("")}, rules));
  // The permissions must come back before TearDown, which could not empty the folder otherwise.
  // The check above is an EXPECT, so this line runs even when it fails.
  fs::permissions(root / "shut", fs::perms::owner_all);
}

// What git lists in a folder, in its order.
Names gitListing(const fs::path& folder, bool ignoreRules) {
  // The flags -c and -o list tracked and untracked files together, and -z ends each name with a
  // NUL and leaves it unquoted, so unusual bytes arrive as they are. The output goes to the parent
  // folder, or the listing would list itself.
  const std::string command = "git -C '" + folder.string() + "' ls-files -co -z" +
                              (ignoreRules ? " --exclude-standard" : "") + " > '" + folder.string() + "/../listing'";
  EXPECT_EQ(0, std::system(command.c_str()));
  std::ifstream in(folder.string() + "/../listing", std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Names names;
  for (std::size_t start = 0; start < bytes.size();) {
    const std::size_t end = bytes.find('\0', start);
    names.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  // git prints the untracked and the tracked names as separate groups; sorting merges them into
  // the one order the walk uses.
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(TreeFixture, GitIgnoredFilesAsGitItselfSaysThem) {
  const fs::path work = root / "work";
  fs::create_directories(work);
  ASSERT_EQ(0, std::system(("git init -q '" + work.string() + "'").c_str()));
  write("work/.gitignore", "*.log\nbuild/\n!keep.log\n");
  write("work/src/.gitignore", "local.txt\n");
  write("work/a.txt");
  write("work/x.log");
  write("work/keep.log");
  write("work/build/out.txt");
  write("work/src/main.c");
  write("work/src/local.txt");
  write("work/with space.txt");
  write("work/caf\xc3\xa9.txt");
  write("work/odd\xff.txt");
  ASSERT_EQ(0, std::system(("git -C '" + work.string() + "' add a.txt src/main.c").c_str()));
  // A tracked file stays taken although it matches an ignore rule, as git lists it.
  write("work/tracked.log");
  // The -f is needed because *.log in .gitignore would make git refuse the file.
  ASSERT_EQ(0, std::system(("git -C '" + work.string() + "' add -f tracked.log").c_str()));

  // Hidden files are on because git lists the .gitignore files too. The .git folder must still
  // stay out of the walk, as git does not list it.
  SelectionRules rules = walking([](SelectionRules& r) { r.hidden = true; });
  for (bool ignore : {true, false}) {
    rules.useIgnore = ignore;
    const Names listed = gitListing(work, ignore);
    Names walked;
    // Cuts off "work/", five characters, since git prints names relative to the folder it runs in.
    for (const std::string& path : chosen({at("work")}, rules)) walked.push_back(path.substr(5));
    EXPECT_EQ(listed, walked) << (ignore ? "with" : "without") << " ignore rules";
  }
  // Below a subfolder git answers for that folder's files only.
  rules.useIgnore = true;
  EXPECT_EQ((Names{"work/src/.gitignore", "work/src/main.c"}), chosen({at("work/src")}, rules));
}
#endif

}  // namespace
}  // namespace tarnwick
