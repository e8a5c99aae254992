// The tree walk and the rules that choose its files. Inside a git work tree the files git tracks
// are all taken and the others go by git's ignore rules, read from the work tree's own files
// (work_tree.h), so no git program is needed.
#include "tree/file_selection.h"

#include <algorithm>
#include <memory>
#include <set>

#include "tree/ignore_rules.h"
#include "tree/work_tree.h"

namespace tarnwick {

namespace {

std::string lastName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The rules of one folder's .gitignore, and through `above` those of the folders above it.
struct IgnoreFrame {
  std::shared_ptr<const IgnoreFrame> above;
  IgnoreList list;
};

// What git makes of the folder being walked.
struct GitScope {
  std::shared_ptr<const WorkTree> tree;      // null outside a work tree: nothing is ignored
  std::shared_ptr<const IgnoreFrame> rules;  // this folder's .gitignore and those above it
  std::string below;                         // the folder's path below the top ("" at the top)
  bool onlyTracked = false;                  // entered for its tracked files only (ignored or hidden)
};

std::string belowJoined(const std::string& below, const std::string& name) {
  return below.empty() ? name : below + '/' + name;
}

// The deepest .gitignore speaks first, and within a file its last matching line.
bool ignoredByGit(const GitScope& git, const std::string& path, bool folder) {
  for (const IgnoreFrame* frame = git.rules.get(); frame != nullptr; frame = frame->above.get()) {
    const IgnoreVerdict verdict = lastMatchIn(frame->list, path, folder, git.tree->foldCase);
    if (verdict != IgnoreVerdict::NoRule) return verdict == IgnoreVerdict::Ignored;
  }
  return lastMatchIn(git.tree->excludes, path, folder, git.tree->foldCase) == IgnoreVerdict::Ignored;
}

// The scope of a folder entered from `git`: its own .gitignore added to those above.
GitScope scopeBelow(const GitScope& git, const std::string& folderPath, const std::string& name, bool onlyTracked,
                    bool useIgnore) {
  GitScope child{git.tree, git.rules, belowJoined(git.below, name), onlyTracked};
  if (useIgnore && !onlyTracked) {
    auto frame = std::make_shared<IgnoreFrame>();
    addGitignoreOf(folderPath, child.below + '/', frame->list);
    if (!frame->list.empty()) {
      frame->above = git.rules;
      child.rules = std::move(frame);
    }
  }
  return child;
}

// The scope of a folder the walk starts in, or of a work tree met inside another: the
// .gitignore files from the top down to it, and whether a folder on the way is ignored.
GitScope scopeAt(const std::string& folderPath, bool useIgnore) {
  GitScope git;
  const std::string physical = physicalFolder(folderPath);
  if (physical.empty()) return git;
  std::string below;
  git.tree = openWorkTree(physical, below);
  if (!git.tree) return git;
  const std::string& top = git.tree->top;
  const std::string topFolder = top.back() == '/' ? top : top + '/';
  if (useIgnore) {
    auto frame = std::make_shared<IgnoreFrame>();
    addGitignoreOf(top, "", frame->list);
    if (!frame->list.empty()) git.rules = std::move(frame);
  }
  for (std::size_t start = 0; start < below.size();) {
    std::size_t slash = below.find('/', start);
    if (slash == std::string::npos) slash = below.size();
    const std::string name = below.substr(start, slash - start);
    const std::string path = belowJoined(git.below, name);
    const bool tracked = git.tree->trackedFolders.count(path) != 0;
    const bool ignored = useIgnore && !git.onlyTracked && !tracked && ignoredByGit(git, path, true);
    git = scopeBelow(git, topFolder + path, name, git.onlyTracked || ignored, useIgnore);
    start = slash + 1;
  }
  return git;
}

struct Walker {
  const SelectionRules& rules;
  std::vector<ChosenEntry>& chosen;
  std::set<EntryIdentity> takenFiles;
  std::set<EntryIdentity> walkedFolders;
  std::vector<EntryIdentity> ancestors;
  std::set<std::string> notedTrees;  // work trees whose note was said
  std::string diffPrefix;            // put before a walked file's relative path to name it in a diff

  // True when the file is new to the selection.
  bool firstTime(const EntryInfo& info) { return !info.known || takenFiles.insert(info.identity).second; }

  void add(Chosen kind, const std::string& path, const std::string& reason = {}, bool probeBinary = false,
           bool plainFile = false, std::string diffName = {}) {
    chosen.push_back(ChosenEntry{kind, path, reason, probeBinary, plainFile, std::move(diffName)});
  }

  bool excluded(const std::string& relative) const {
    for (const std::string& pattern : rules.excludes) {
      if (patternApplies(pattern, relative, rules.foldCase)) return true;
    }
    return false;
  }

  bool globbed(const std::string& relative) const {
    if (rules.globs.empty()) return true;
    for (const std::string& pattern : rules.globs) {
      if (patternApplies(pattern, relative, rules.foldCase)) return true;
    }
    return false;
  }

  void takeWalkedFile(const std::string& path, const std::string& relative, const EntryInfo& info) {
    if (excluded(relative) || !globbed(relative) || !typeAllows(rules.types, relative)) return;
    if (firstTime(info)) add(Chosen::File, path, {}, !rules.binary, !info.link, diffPrefix + relative);
  }

  struct Entry {
    std::string name;
    std::string key;  // sorts as git sorts paths: a folder as its name and '/'
    EntryInfo info;
    bool tracked = false;  // git tracks the file, or files inside the folder
  };

  // `relative` is the folder's path below the walked root ("" for the root).
  void walk(const std::string& folder, const std::string& relative, const GitScope& git) {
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
      // Whatever git tracks is taken, hidden or not; the hidden rule is for the other files.
      const std::string gitPath = git.tree ? belowJoined(git.below, name) : std::string();
      const bool tracked =
          git.tree && (git.tree->trackedFiles.count(gitPath) != 0 || git.tree->trackedFolders.count(gitPath) != 0);
      if (name[0] == '.' && !rules.hidden && !tracked) continue;
      const std::string path = folder == "." ? name : (folder.back() == '/' ? folder + name : folder + '/' + name);
      Entry entry{name, name, listed.described ? listed.info : inspectEntry(path, false), tracked};
      if (entry.info.hiddenAttribute && !rules.hidden && !tracked) continue;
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
      const bool isFolder = entry.info.type == EntryType::Folder;
      if (!isFolder && entry.info.type != EntryType::File) continue;
      if (isFolder && excluded(childRelative)) continue;
      bool ignored = false;
      if (git.tree && !entry.tracked) {
        if (git.onlyTracked) continue;
        ignored = rules.useIgnore && ignoredByGit(git, belowJoined(git.below, entry.name), isFolder);
        if (ignored) continue;
      }
      if (!isFolder) {
        takeWalkedFile(path, childRelative, entry.info);
        continue;
      }
      GitScope child;
      if (git.tree) {
        // A tracked folder that is ignored or hidden itself is walked for its tracked files only.
        const bool hidden = entry.name[0] == '.' || entry.info.hiddenAttribute;
        const bool onlyTracked = git.onlyTracked || (hidden && !rules.hidden) ||
                                 (rules.useIgnore && ignoredByGit(git, belowJoined(git.below, entry.name), true));
        child = scopeBelow(git, path, entry.name, onlyTracked, rules.useIgnore);
      }
      walkFolder(path, childRelative, entry.info, &child);
    }
  }

  // Walks a folder unless it was walked already or is barred. A work tree's rules are looked
  // up where the walk starts and where a ".git" shows that a work tree of its own begins;
  // elsewhere `inherited` carries them down.
  void walkFolder(const std::string& path, const std::string& relative, const EntryInfo& info,
                  const GitScope* inherited = nullptr) {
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
    GitScope git;
    if (inherited == nullptr || inspectEntry(path + "/.git", false).known) {
      git = scopeAt(path, rules.useIgnore);
      if (git.tree && !git.tree->note.empty() && notedTrees.insert(git.tree->top).second) {
        add(Chosen::Note, path, git.tree->note);
      }
    } else {
      git = *inherited;
    }
    walk(path, relative, git);
    if (info.known) ancestors.pop_back();
  }
};

}  // namespace

bool globMatches(const std::string& pattern, const std::string& path, bool foldCase) {
  return wildcardMatches(pattern, path, WildcardDialect::Glob, true, foldCase);
}

bool patternApplies(const std::string& pattern, const std::string& relativePath, bool foldCase) {
  if (pattern.find('/') == std::string::npos) return globMatches(pattern, lastName(relativePath), foldCase);
  return globMatches(pattern[0] == '/' ? pattern.substr(1) : pattern, relativePath, foldCase);
}

bool looksBinary(std::string_view head) { return head.find('\0') != std::string_view::npos; }

bool isBinaryFile(const std::string& path) {
  std::string head;
  return readFileHead(path, kBinaryProbeSize, head).empty() && looksBinary(head);
}

std::vector<ChosenEntry> selectFiles(const std::vector<std::string>& names, const SelectionRules& rules) {
  std::vector<ChosenEntry> chosen;
  Walker walker{rules, chosen, {}, {}, {}, {}, {}};
  const std::vector<std::string> roots = names.empty() && rules.recursive ? std::vector<std::string>{"."} : names;
  for (const std::string& name : roots) {
    const EntryInfo info = inspectEntry(name, true);
    if (rules.recursive && info.type == EntryType::Folder) {
      walker.diffPrefix = rules.diffNames ? diffPrefixFor(name) : std::string();
      walker.walkFolder(name, "", info);
    } else if (walker.firstTime(info)) {
      // Missing or not a file: its job says why, in the job's own words.
      std::string diffName;
      if (rules.diffNames) {
        const std::size_t slash = name.find_last_of(kNameSeparators);
        diffName = slash == std::string::npos ? diffPrefixFor(".") + name
                                              : diffPrefixFor(name.substr(0, slash + 1)) + name.substr(slash + 1);
      }
      walker.add(Chosen::File, name, {}, false, false, std::move(diffName));
    }
  }
  return chosen;
}

}  // namespace tarnwick
