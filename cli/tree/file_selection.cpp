// The tree walk and the rules that choose its files. Inside a git work tree the files git tracks
// are all taken and the others go by git's ignore rules, read from the work tree's own files
// (work_tree.h), so no git program is needed.
#include "tree/file_selection.h"

#include <algorithm>
#include <memory>
#include <set>
#include <unordered_set>

#include "io/file_system.h"
#include "platform/platform.h"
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
           bool plainFile = false, std::string diffName = {}, std::shared_ptr<HeldFolder> folder = nullptr,
           const std::string& leaf = {}) {
    chosen.push_back(
        ChosenEntry{kind, path, reason, probeBinary, plainFile, std::move(folder), leaf, std::move(diffName)});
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

  // A followed link is a name given by the tree's owner: it is opened as the system follows it.
  // Any other file is opened in the folder the walk holds, by its name there.
  void takeWalkedFile(const std::string& path, const std::string& relative, const EntryInfo& info,
                      const std::shared_ptr<HeldFolder>& folder, const std::string& leaf) {
    if (excluded(relative) || !globbed(relative) || !typeAllows(rules.types, relative)) return;
    if (!firstTime(info)) return;
    if (info.link) {
      add(Chosen::File, path, {}, !rules.binary, false, diffPrefix + relative);
    } else {
      add(Chosen::File, path, {}, !rules.binary, true, diffPrefix + relative, folder, leaf);
    }
  }

  // NAME+SUFFIX beside NAME: the backup an earlier run with this suffix made; NAME.tarnwick-old
  // (and .N) beside NAME: an old text an earlier run kept because another program wrote to it.
  bool isBackup(const std::string& name, const std::unordered_set<std::string>& names) const {
    const std::string& suffix = rules.backupSuffix;
    if (!suffix.empty() && name.size() > suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
        names.count(name.substr(0, name.size() - suffix.size())) != 0) {
      return true;
    }
    const std::size_t kept = name.rfind(kKeptSuffix);
    return kept != std::string::npos && kept > 0 && names.count(name.substr(0, kept)) != 0;
  }

  struct Entry {
    std::string name;
    std::string key;  // sorts as git sorts paths: a folder as its name and '/'
    EntryInfo info;
    bool tracked = false;  // git tracks the file, or files inside the folder
  };

  // `relative` is the folder's path below the walked root ("" for the root); `held` the folder
  // itself, open.
  void walk(const std::string& folder, const std::shared_ptr<HeldFolder>& held, const std::string& relative,
            const GitScope& git) {
    std::vector<ListedName> names;
    const std::string reason = listHeldFolder(held->folder, names);
    if (!reason.empty()) {
      add(Chosen::Failure, folder, reason);
      return;
    }
    std::unordered_set<std::string> listedNames;
    for (const ListedName& listed : names) listedNames.insert(listed.name);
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
      if (!tracked && isBackup(name, listedNames)) continue;
      const std::string path = folder == "." ? name : (folder.back() == '/' ? folder + name : folder + '/' + name);
      Entry entry{name, name, listed.described ? listed.info : inspectEntryIn(held->folder, name, false), tracked};
      if (entry.info.hiddenAttribute && !rules.hidden && !tracked) continue;
      if (entry.info.link) {
        if (!rules.follow) continue;
        entry.info = inspectEntryIn(held->folder, name, true);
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
        takeWalkedFile(path, childRelative, entry.info, held, entry.name);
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
      walkFolder(path, {held, entry.name}, childRelative, entry.info, &child);
    }
  }

  // Where a folder is found: a name in its parent, held open, or with no parent a name as given.
  struct FolderStep {
    std::shared_ptr<HeldFolder> parent;
    std::string name;
  };

  // Walks a folder unless it was walked already or is barred. A work tree's rules are looked
  // up where the walk starts and where a ".git" shows that a work tree of its own begins;
  // elsewhere `inherited` carries them down.
  void walkFolder(const std::string& path, const FolderStep& step, const std::string& relative, const EntryInfo& info,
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
    // Opened from its parent's descriptor, never through a link unless --follow: a folder swapped
    // for a link after it was listed leads nowhere, whatever it would point at.
    FileSystem& files = commandLineFiles();
    SystemFolder opened = kNoSystemFolder;
    const std::uint32_t code = step.parent
                                   ? files.openFolder(step.parent->folder, step.name,
                                                      rules.follow ? NameLinks::Follow : NameLinks::Refuse, opened)
                                   : openFolderPath(files, kCurrentFolder, step.name, NameLinks::Follow, false, opened);
    if (code != 0) {
      add(Chosen::Failure, path,
          code == kErrorNameIsLink ? "no longer a folder but a symbolic link; not followed" : systemErrorText(code));
      if (info.known) ancestors.pop_back();
      return;
    }
    const auto held = std::make_shared<HeldFolder>(opened);
    GitScope git;
    if (inherited == nullptr || inspectEntryIn(held->folder, ".git", false).known) {
      git = scopeAt(path, rules.useIgnore);
      if (git.tree && !git.tree->note.empty() && notedTrees.insert(git.tree->top).second) {
        add(Chosen::Note, path, git.tree->note);
      }
    } else {
      git = *inherited;
    }
    walk(path, held, relative, git);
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

bool startsWithUtf16Mark(std::string_view head) {
  return head.substr(0, 2) == "\xFF\xFE" || head.substr(0, 2) == "\xFE\xFF";
}

// UTF-16 text is full of NULs, but says what it is with its byte order mark.
bool looksBinary(std::string_view head) {
  return !startsWithUtf16Mark(head) && head.find('\0') != std::string_view::npos;
}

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
      walker.walkFolder(name, {nullptr, name}, "", info);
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
