// A git work tree as the walk needs it, read from the files git keeps (the index, the config,
// info/exclude, the user's excludes file) rather than asked of a git program: which files git
// tracks and which rules ignore the others. Loaded on the main thread by the walk; read-only
// once loaded, so any thread may read it.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "tree/ignore_rules.h"

namespace tarnwick {

struct WorkTree {
  std::string top;                                 // the top folder's physical path
  bool foldCase = false;                           // core.ignoreCase: ignore patterns match without regard to case
  std::unordered_set<std::string> trackedFiles;    // paths below the top
  std::unordered_set<std::string> trackedFolders;  // every folder above a tracked path, and submodules
  IgnoreList excludes;  // the user's excludes file, then info/exclude: weaker than any .gitignore
  std::string note;     // why the tracked files are unknown, to be said once; else empty
};

// The work tree whose top holds the folder `physical` (a physicalFolder), and the folder's path
// below that top ("" at the top itself); null outside any work tree.
std::shared_ptr<const WorkTree> openWorkTree(const std::string& physical, std::string& below);

// Adds the patterns of the folder's .gitignore, when it has one that is a regular file (git
// follows no link to one), as patterns of the folder `base` ("" or "a/b/" below the top).
void addGitignoreOf(const std::string& folder, const std::string& base, IgnoreList& list);

// The paths an index file lists, in its order (v2, v3 and v4; `hashSize` 20 for SHA-1, 32 for
// SHA-256). Gitlinks (submodules) are given with a trailing '/'. False when the bytes hold
// anything this reader does not know to be safe to pass over (a split or sparse index, an
// unknown version), so that the caller asks git instead.
bool readIndexPaths(std::string_view bytes, std::size_t hashSize, std::vector<std::string>& paths);

// The config values the walk needs, from git's config syntax; later files override earlier.
struct GitConfig {
  std::string excludesFile;  // core.excludesFile, "~/" expanded; empty when unset
  bool ignoreCase = false;   // core.ignoreCase
  std::string objectFormat;  // extensions.objectFormat: "" (sha1) or "sha256"
};

// Reads one config file's text into `config` (what it sets overrides what is there);
// `folder` is the file's own folder, for the files it includes.
void readGitConfig(std::string_view text, const std::string& folder, GitConfig& config, int depth = 0);

// What a diff puts before the path of a file below `folder` (a folder of the command line, or
// the folder of a FILE named): the folder's path below the top of the work tree holding it, else
// below the current folder when it lies there, else nothing; "" or ending in '/'. So a diff
// applies at the top of the work tree (git apply, patch -p1) whatever names were given.
std::string diffPrefixFor(const std::string& folder);

}  // namespace tarnwick
