// Wildcard matching and git's ignore rules (.gitignore files, info/exclude, the user's excludes
// file), matched the way git matches them, without a git program. Pure: texts in, answers out;
// any thread, no shared state.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// How a wildcard pattern reads its stars and brackets.
enum class WildcardDialect {
  // --glob and --exclude: "**" anywhere crosses folders ("**/" may also stand for no folder), an
  // unclosed '[' is an ordinary byte, as fnmatch takes it.
  Glob,
  // .gitignore: "**" crosses folders only as a whole part ("**/x", "a/**", "a/**/b"), any other
  // run of stars is one star, and a '[' that never closes makes the pattern match nothing.
  Git,
};

// Matches the whole text in time linear in its length (times the pattern's): no backtracking.
// With `pathName`, '*', '?' and a class never match '/'. `foldCase` folds ASCII letters.
bool wildcardMatches(std::string_view pattern, std::string_view text, WildcardDialect dialect, bool pathName,
                     bool foldCase);

// One line of an ignore file, read.
struct IgnorePattern {
  std::string pattern;  // without its '!', its trailing '/' and, when anchored, its leading '/'
  std::string base;     // the folder of the file it came from, below the work tree's top: "" or "a/b/"
  bool negative = false;
  bool folderOnly = false;    // ended with '/': matches folders only
  bool lastNameOnly = false;  // held no '/': matched against the last name at any depth below base
};

// The patterns of one file, in its order.
using IgnoreList = std::vector<IgnorePattern>;

// Adds the patterns of an ignore file's bytes (LF or CR LF lines, '#' comments, trailing spaces
// dropped unless escaped) found in the folder `base` ("" or "a/b/").
void addIgnorePatterns(std::string_view text, const std::string& base, IgnoreList& list);

enum class IgnoreVerdict { NoRule, Ignored, Kept };

// The last pattern of the list that matches the path (below the work tree's top, no trailing
// '/') decides; NoRule when none does.
IgnoreVerdict lastMatchIn(const IgnoreList& list, const std::string& path, bool folder, bool foldCase);

}  // namespace tarnwick
