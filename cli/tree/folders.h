// What the tree walk asks of the system: the names in a folder, what a name is, the first bytes
// of a file, and the output of a helper program (git). folders_posix.cpp and folders_win32.cpp
// implement it. Any thread; no shared state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "io/file_system.h"

namespace tarnwick {

enum class EntryType { Missing, File, Folder, Other };

// One file or folder as the system knows it, so that two names of the same file are told apart
// from two files: a device and a node number on POSIX, a volume and a file index on Windows.
struct EntryIdentity {
  std::uint64_t device = 0;
  std::uint64_t node = 0;
  bool operator<(const EntryIdentity& other) const {
    return device != other.device ? device < other.device : node < other.node;
  }
  bool operator==(const EntryIdentity& other) const { return device == other.device && node == other.node; }
};

struct EntryInfo {
  EntryType type = EntryType::Missing;  // of what the name leads to when followed, else of the name
  bool link = false;                    // the name itself is a symbolic link (or a reparse point)
  bool hiddenAttribute = false;         // Windows' hidden attribute; never set on POSIX
  bool known = false;                   // identity is set
  EntryIdentity identity;
  std::string reason;  // Missing: the system's words
};

// Looks at a name; follows a symbolic link when told to (link is set either way).
EntryInfo inspectEntry(const std::string& path, bool followLink);

// A name in a folder, with what the listing itself tells of it: where the system says so (POSIX
// with a file type in the listing), a regular file comes described, so that a walk through
// thousands of files need not look at each one again.
struct ListedName {
  std::string name;
  bool described = false;  // info is that of inspectEntry(name, false); otherwise ask it
  EntryInfo info;
};

// The names in a folder, without "." and "..", in no particular order. Gives the system's
// reason on failure, else an empty text.
std::string listFolder(const std::string& path, std::vector<ListedName>& names);

// The same for a folder held open, and for a name in it: nothing is looked up by a path, so a
// tree deeper than a path can name is walked as any other.
std::string listHeldFolder(SystemFolder folder, std::vector<ListedName>& names);
EntryInfo inspectEntryIn(SystemFolder folder, const std::string& name, bool followLink);

// Up to `limit` bytes from the start of a file. Gives the system's reason on failure.
std::string readFileHead(const std::string& path, std::size_t limit, std::string& bytes);

// Runs a program found on PATH with the arguments and gives what it wrote to standard output;
// its standard input is empty and its standard error dropped. False when it could not be
// started or did not exit with status 0.
bool captureProgramOutput(const std::vector<std::string>& command, std::string& output);

// The absolute path of a folder, every link in it resolved on POSIX, with '/' between names;
// empty when the system cannot tell (a missing folder).
std::string physicalFolder(const std::string& path);

// The system's words for a folder given where a file is to be read: "Is a directory" on POSIX
// (strerror), a sentence of this program's on Windows, whose own code for it is "Access denied".
std::string folderGivenText();

// The separator the walk puts between a folder and a name.
constexpr char kPathSeparator = '/';

#ifdef _WIN32
// The separators a name given on the command line may hold.
constexpr const char* kNameSeparators = "/\\:";
// Names differ in case only to the eye: the file system takes "A.TXT" for "a.txt".
constexpr bool kNamesFoldCase = true;
#else
constexpr const char* kNameSeparators = "/";
constexpr bool kNamesFoldCase = false;
#endif

}  // namespace tarnwick
