// Which files a run edits: the names given, and with --recursive the files found by walking the
// folders among them, narrowed by the hidden, git-ignore, binary, link and pattern rules. Runs on
// the main thread before any job starts; pure apart from reading the tree and git's own files.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tree/file_types.h"
#include "tree/folders.h"

namespace tarnwick {

// The name an old text is kept under beside NAME (NAME and this, then maybe a number) when
// another program wrote to NAME while it was replaced.
constexpr const char* kKeptSuffix = ".tarnwick-old";

// A NUL in this many first bytes marks a file as binary.
constexpr std::size_t kBinaryProbeSize = 8192;

struct SelectionRules {
  bool recursive = false;                     // --recursive: folders among the names are walked
  bool hidden = false;                        // --hidden: names beginning with '.' are walked too
  bool useIgnore = true;                      // files git ignores are skipped; --no-ignore clears it
  bool binary = false;                        // --binary: files with a NUL in their first bytes are taken too
  bool follow = false;                        // --follow: symbolic links are followed (never round a loop)
  bool foldCase = kNamesFoldCase;             // --glob and --exclude match without regard to case
  bool diffNames = false;                     // each file is given the name a diff shows it by
  std::vector<std::string> globs;             // --glob: a walked file must match one, when any are given
  std::vector<std::string> excludes;          // --exclude: a walked file or folder matching one is skipped
  TypeRules types;                            // --type, --type-not: what a walked file must be of, or not
  std::vector<EntryIdentity> skippedFolders;  // never walked into (the --output-dir folder)
  // --in-place=SUFFIX: a walked NAME+SUFFIX beside a walked NAME is that file's backup, no input.
  std::string backupSuffix;
};

enum class Chosen {
  File,     // to be edited
  Failure,  // cannot be walked; counts as a failed file
  Note,     // said on standard error; changes nothing else (a loop, a dangling link)
};

struct ChosenEntry {
  Chosen kind = Chosen::File;
  std::string path;    // as shown and as opened: "a/b.txt" below ".", "src/a.txt" below "src"
  std::string reason;  // Failure and Note only
  // A walked file under the binary rule: whoever opens it first (the file's job, on a worker
  // thread) skips it when isBinaryFile says so, which keeps the walk itself from opening files.
  bool probeBinary = false;
  // A walked file whose name was no symbolic link when the walk saw it: its own path is the file
  // to replace. (Swapped for a link later, it is refused when opened, never followed.)
  bool plainFile = false;
  // A walked file: the folder the walk opened for it, held open until its job is done, and its
  // name there. Every open, stamp and rename for it goes through these, never through `path`.
  std::shared_ptr<HeldFolder> folder;
  std::string leaf;
  // With diffNames: the path a diff names it by, below the top of its work tree (or below the
  // current folder, or the walked folder), so the diff applies there; never with "..".
  std::string diffName = {};
};

// The files in the order of the names; within a walked folder in the byte order of the paths
// (as git lists them). Binary files are marked for probing, not yet left out. A name given explicitly is taken whatever
// the rules say; each file is taken once, however many names lead to it. With recursive and no names, "." is walked.
std::vector<ChosenEntry> selectFiles(const std::vector<std::string>& names, const SelectionRules& rules);

// fnmatch-style matching of a whole path: '*' and '?' never match '/', "[...]" is a class
// ('!' or '^' negates it), '\' takes the next byte as it is, and "**" matches across folders
// ("**/" also matches no folder at all).
// In time linear in the path's length, however many stars. `foldCase` folds ASCII letters.
bool globMatches(const std::string& pattern, const std::string& path, bool foldCase = false);

// How --glob and --exclude apply to a path below a walked folder: a pattern without '/' is
// matched against the last name only (as in .gitignore); one with '/' against the whole
// relative path, a leading '/' only anchoring it.
bool patternApplies(const std::string& pattern, const std::string& relativePath, bool foldCase = false);

// True when the bytes hold a NUL and begin with no UTF-16 byte order mark.
bool looksBinary(std::string_view head);
// A UTF-16 byte order mark, either way round, begins the bytes.
bool startsWithUtf16Mark(std::string_view head);

// True when the file's first kBinaryProbeSize bytes hold a NUL; false when it cannot be read,
// so that its job reports it by name.
bool isBinaryFile(const std::string& path);

}  // namespace tarnwick
