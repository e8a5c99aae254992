// The tree walk and the rules that choose its files. Which files git ignores is asked of git
// itself (git ls-files), so its rules, nested .gitignore files, info/exclude and the user's
// excludes file all count exactly as git counts them.
#include "tree/file_selection.h"

#include <algorithm>
#include <memory>
#include <set>
#include <unordered_set>

namespace tarnwick {

namespace {

bool matchClass(const std::string& pattern, std::size_t& p, unsigned char c, bool& matched) {
  // p is just after '['; on success it ends just after the closing ']'.
  std::size_t i = p;
  bool negate = false;
  if (i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^')) {
    negate = true;
    ++i;
  }
  bool hit = false;
  bool first = true;
  while (i < pattern.size() && (first || pattern[i] != ']')) {
    first = false;
    unsigned char low = static_cast<unsigned char>(pattern[i]);
    if (low == '\\' && i + 1 < pattern.size()) low = static_cast<unsigned char>(pattern[++i]);
    ++i;
    unsigned char high = low;
    if (i + 1 < pattern.size() && pattern[i] == '-' && pattern[i + 1] != ']') {
      high = static_cast<unsigned char>(pattern[i + 1]);
      if (high == '\\' && i + 2 < pattern.size()) high = static_cast<unsigned char>(pattern[++i + 1]);
      i += 2;
    }
    if (low <= c && c <= high) hit = true;
  }
  if (i >= pattern.size()) return false;  // no closing ']': the '[' is an ordinary byte
  p = i + 1;
  matched = (hit != negate) && c != '/';
  return true;
}

bool matchFrom(const std::string& pattern, std::size_t p, const std::string& path, std::size_t s) {
  while (p < pattern.size()) {
    const char c = pattern[p];
    if (c == '*') {
      std::size_t stars = p;
      while (stars < pattern.size() && pattern[stars] == '*') ++stars;
      const bool spansFolders = stars - p >= 2;
      if (!spansFolders) {
        for (std::size_t k = s;; ++k) {
          if (matchFrom(pattern, stars, path, k)) return true;
          if (k >= path.size() || path[k] == '/') return false;
        }
      }
      // "**/" may stand for no folder at all, so "a/**/b" matches "a/b".
      if (stars < pattern.size() && pattern[stars] == '/' && matchFrom(pattern, stars + 1, path, s)) return true;
      for (std::size_t k = s; k <= path.size(); ++k) {
        if (matchFrom(pattern, stars, path, k)) return true;
      }
      return false;
    }
    if (s >= path.size()) return false;
    const unsigned char byte = static_cast<unsigned char>(path[s]);
    if (c == '?') {
      if (byte == '/') return false;
      ++p;
    } else if (c == '[') {
      std::size_t after = p + 1;
      bool matched = false;
      if (matchClass(pattern, after, byte, matched)) {
        if (!matched) return false;
        p = after;
      } else {
        if (byte != '[') return false;
        ++p;
      }
    } else {
      char literal = c;
      if (c == '\\' && p + 1 < pattern.size()) literal = pattern[++p];
      if (static_cast<char>(byte) != literal) return false;
      ++p;
    }
    ++s;
  }
  return s == path.size();
}

std::string lastName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What git says of one work tree: the files it does not ignore, the folders holding any of them,
// and the nested work trees it does not look into. Paths are relative to the tree's walked root.
struct GitView {
  std::unordered_set<std::string> files;
  std::unordered_set<std::string> folders;
  std::unordered_set<std::string> nested;
};

// Null when the folder is in no git work tree (or git is missing): nothing is then ignored.
std::shared_ptr<GitView> askGit(const std::string& folder) {
  std::string output;
  if (!captureProgramOutput({"git", "-C", folder, "ls-files", "-co", "--exclude-standard", "-z"}, output)) {
    return nullptr;
  }
  auto view = std::make_shared<GitView>();
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\0', start);
    if (end == std::string::npos) end = output.size();
    std::string path = output.substr(start, end - start);
    start = end + 1;
    if (path.empty()) continue;
    if (path.back() == '/') {
      // An untracked work tree of its own: git lists only its folder.
      path.pop_back();
      view->nested.insert(path);
    } else {
      view->files.insert(path);
    }
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      view->folders.insert(path.substr(0, slash));
    }
    if (view->nested.count(path) != 0) view->folders.insert(path);
  }
  return view;
}

struct Walker {
  const SelectionRules& rules;
  std::vector<ChosenEntry>& chosen;
  std::set<EntryIdentity> takenFiles;
  std::set<EntryIdentity> walkedFolders;
  std::vector<EntryIdentity> ancestors;

  // True when the file is new to the selection.
  bool firstTime(const EntryInfo& info) { return !info.known || takenFiles.insert(info.identity).second; }

  void add(Chosen kind, const std::string& path, const std::string& reason = {}, bool probeBinary = false,
           bool plainFile = false) {
    chosen.push_back(ChosenEntry{kind, path, reason, probeBinary, plainFile});
  }

  bool excluded(const std::string& relative) const {
    for (const std::string& pattern : rules.excludes) {
      if (patternApplies(pattern, relative)) return true;
    }
    return false;
  }

  bool globbed(const std::string& relative) const {
    if (rules.globs.empty()) return true;
    for (const std::string& pattern : rules.globs) {
      if (patternApplies(pattern, relative)) return true;
    }
    return false;
  }

  void takeWalkedFile(const std::string& path, const std::string& relative, const EntryInfo& info) {
    if (excluded(relative) || !globbed(relative) || !typeAllows(rules.types, relative)) return;
    if (firstTime(info)) add(Chosen::File, path, {}, !rules.binary, !info.link);
  }

  struct Entry {
    std::string name;
    std::string key;  // sorts as git sorts paths: a folder as its name and '/'
    EntryInfo info;
  };

  // `relative` is the folder's path below the walked root ("" for the root); `gitRelative` the
  // same below the root of the git view in force, which is null when nothing is ignored.
  void walk(const std::string& folder, const std::string& relative, std::shared_ptr<GitView> git,
            const std::string& gitRelative) {
    std::vector<ListedName> names;
    const std::string reason = listFolder(folder, names);
    if (!reason.empty()) {
      add(Chosen::Failure, folder, reason);
      return;
    }
    std::vector<Entry> entries;
    for (ListedName& listed : names) {
      const std::string& name = listed.name;
      // git's own store is no part of the work tree, whatever the other rules say.
      if (name == ".git") continue;
      if (name[0] == '.' && !rules.hidden) continue;
      const std::string path = folder == "." ? name : (folder.back() == '/' ? folder + name : folder + '/' + name);
      Entry entry{name, name, listed.described ? listed.info : inspectEntry(path, false)};
      if (entry.info.hiddenAttribute && !rules.hidden) continue;
      if (entry.info.link) {
        if (!rules.follow) continue;
        entry.info = inspectEntry(path, true);
        if (entry.info.type == EntryType::Missing) {
          add(Chosen::Note, path, "symbolic link not followed: " + entry.info.reason);
          continue;
        }
      }
      if (entry.info.type == EntryType::Folder) entry.key += '/';
      entries.push_back(std::move(entry));
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });

    for (const Entry& entry : entries) {
      const std::string path =
          folder == "." ? entry.name : (folder.back() == '/' ? folder + entry.name : folder + '/' + entry.name);
      const std::string childRelative = relative.empty() ? entry.name : relative + '/' + entry.name;
      const std::string childGit = gitRelative.empty() ? entry.name : gitRelative + '/' + entry.name;
      if (entry.info.type == EntryType::File) {
        if (git && git->files.count(childGit) == 0) continue;
        takeWalkedFile(path, childRelative, entry.info);
      } else if (entry.info.type == EntryType::Folder) {
        if (excluded(childRelative)) continue;
        if (!git) {
          walkFolder(path, childRelative, entry.info);
          continue;
        }
        if (git->folders.count(childGit) == 0 && git->files.count(childGit) == 0) continue;
        if (git->nested.count(childGit) != 0 || git->files.count(childGit) != 0) {
          walkFolder(path, childRelative, entry.info, nullptr, {}, true);  // a work tree of its own
        } else {
          walkFolder(path, childRelative, entry.info, git, childGit);
        }
      }
    }
  }

  // Walks a folder unless it was walked already or is barred. Without a git view, git is asked
  // for one at the walk's start, in a nested work tree, and where a ".git" shows one begins.
  void walkFolder(const std::string& path, const std::string& relative, const EntryInfo& info,
                  std::shared_ptr<GitView> git = nullptr, const std::string& gitRelative = {},
                  bool askGitAgain = false) {
    if (info.known) {
      if (std::find(rules.skippedFolders.begin(), rules.skippedFolders.end(), info.identity) !=
          rules.skippedFolders.end()) {
        return;
      }
      if (std::find(ancestors.begin(), ancestors.end(), info.identity) != ancestors.end()) {
        add(Chosen::Note, path, "symbolic link loop not followed");
        return;
      }
      // Reached again by another link: its files are taken already.
      if (!walkedFolders.insert(info.identity).second) return;
      ancestors.push_back(info.identity);
    }
    // git is asked where a walk starts and where a work tree of its own begins, not in every
    // folder: starting it costs more than walking a folder.
    if (!git && rules.useIgnore && (relative.empty() || askGitAgain || inspectEntry(path + "/.git", false).known)) {
      git = askGit(path);
    }
    walk(path, relative, std::move(git), gitRelative);
    if (info.known) ancestors.pop_back();
  }
};

}  // namespace

bool globMatches(const std::string& pattern, const std::string& path) { return matchFrom(pattern, 0, path, 0); }

bool patternApplies(const std::string& pattern, const std::string& relativePath) {
  if (pattern.find('/') == std::string::npos) return globMatches(pattern, lastName(relativePath));
  return globMatches(pattern[0] == '/' ? pattern.substr(1) : pattern, relativePath);
}

bool looksBinary(std::string_view head) { return head.find('\0') != std::string_view::npos; }

bool isBinaryFile(const std::string& path) {
  std::string head;
  return readFileHead(path, kBinaryProbeSize, head).empty() && looksBinary(head);
}

std::vector<ChosenEntry> selectFiles(const std::vector<std::string>& names, const SelectionRules& rules) {
  std::vector<ChosenEntry> chosen;
  Walker walker{rules, chosen, {}, {}, {}};
  const std::vector<std::string> roots = names.empty() && rules.recursive ? std::vector<std::string>{"."} : names;
  for (const std::string& name : roots) {
    const EntryInfo info = inspectEntry(name, true);
    if (rules.recursive && info.type == EntryType::Folder) {
      walker.walkFolder(name, "", info);
    } else if (walker.firstTime(info)) {
      // Missing or not a file: its job says why, in the job's own words.
      walker.add(Chosen::File, name);
    }
  }
  return chosen;
}

}  // namespace tarnwick
