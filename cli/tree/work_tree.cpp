// Finding a work tree's top and reading what git keeps there: the index for the tracked paths,
// the config files for the excludes file and case folding, and the excludes files themselves.
// git is asked (git ls-files, once per work tree) only for an index this reader cannot read.
#include "tree/work_tree.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <map>

#include "tree/folders.h"

namespace tarnwick {

namespace {

// Ignore and config files are small; a larger one is read as far as this.
constexpr std::size_t kMostSmallFileBytes = std::size_t{16} << 20;
constexpr std::size_t kMostIndexBytes = std::size_t{1} << 30;
// Includes deeper than this are a loop.
constexpr int kMostIncludeDepth = 10;

// git reads .gitignore, excludes and config files only when they are regular files, never
// through a link inside the work tree, and never blocks on a FIFO planted in their place.
bool readRegularFile(const std::string& path, std::size_t limit, std::string& bytes, bool followLink) {
  bytes.clear();
  if (inspectEntry(path, followLink).type != EntryType::File) return false;
  return readFileHead(path, limit, bytes).empty();
}

std::string joined(const std::string& folder, const std::string& name) {
  return folder.empty() || folder.back() == '/' ? folder + name : folder + '/' + name;
}

bool isAbsolute(const std::string& path) {
  return (!path.empty() && (path[0] == '/' || path[0] == '\\')) || (path.size() > 1 && path[1] == ':');
}

// The folder above a physical path, "" above the root ("/" or "C:/").
std::string parentOf(const std::string& physical) {
  const std::size_t slash = physical.rfind('/');
  if (slash == std::string::npos || slash + 1 == physical.size()) return {};
  if (slash == 0) return "/";
  if (slash == 2 && physical[1] == ':') return physical.substr(0, 3);
  return physical.substr(0, slash);
}

std::string trimmed(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return std::string(text);
}

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

std::string homeFolder() {
  const std::string home = environment("HOME");
  return !home.empty() ? home : environment("USERPROFILE");
}

// A file of git's own folder in the user's config folder: $XDG_CONFIG_HOME/git/NAME, else
// ~/.config/git/NAME.
std::string userGitFile(const std::string& name) {
  const std::string xdg = environment("XDG_CONFIG_HOME");
  if (!xdg.empty()) return joined(joined(xdg, "git"), name);
  const std::string home = homeFolder();
  return home.empty() ? std::string() : joined(joined(joined(home, ".config"), "git"), name);
}

std::string expandHome(const std::string& path) {
  if (path.compare(0, 2, "~/") == 0) return joined(homeFolder(), path.substr(2));
  return path;
}

// The folder ".git" in `top` leads to, when `top` is a work tree's top: a folder holding HEAD,
// or a file "gitdir: PATH" (a linked work tree, a submodule). Else empty.
std::string gitFolderOf(const std::string& top) {
  const std::string dotGit = joined(top, ".git");
  const EntryInfo info = inspectEntry(dotGit, true);
  std::string folder;
  if (info.type == EntryType::Folder) {
    folder = dotGit;
  } else if (info.type == EntryType::File) {
    std::string text;
    if (!readRegularFile(dotGit, 4096, text, true) || text.compare(0, 7, "gitdir:") != 0) return {};
    folder = trimmed(std::string_view(text).substr(7));
    if (!isAbsolute(folder)) folder = joined(top, folder);
  } else {
    return {};
  }
  return inspectEntry(joined(folder, "HEAD"), true).known ? folder : std::string();
}

// The folder shared by all work trees of a repository (config, info/exclude).
std::string commonFolderOf(const std::string& gitFolder) {
  std::string text;
  if (!readRegularFile(joined(gitFolder, "commondir"), 4096, text, true)) return gitFolder;
  std::string common = trimmed(text);
  return isAbsolute(common) ? common : joined(gitFolder, common);
}

// The top of the work tree holding the physical folder, and its git folder; empty outside one.
std::string findTop(const std::string& physical, std::string& gitFolder) {
  for (std::string folder = physical; !folder.empty(); folder = parentOf(folder)) {
    gitFolder = gitFolderOf(folder);
    if (!gitFolder.empty()) return folder;
  }
  return {};
}

std::string belowTop(const std::string& physical, const std::string& top) {
  if (physical.size() <= top.size()) return {};
  return physical.substr(top.back() == '/' ? top.size() : top.size() + 1);
}

std::uint32_t bigEndian(std::string_view bytes, std::size_t at, std::size_t size) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < size; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

std::string lowered(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return text;
}

bool configTrue(const std::string& value) {
  const std::string v = lowered(value);
  return v == "true" || v == "yes" || v == "on" || v == "1";
}

// One config value from just after its '=': quotes joined, escapes read, a comment dropped,
// spaces at its ends trimmed (but not inside quotes). `at` ends after the value's line.
std::string readConfigValue(std::string_view text, std::size_t& at) {
  std::string value;
  std::size_t keep = 0;  // value's length without trailing unquoted spaces
  bool quoted = false;
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  while (at < text.size()) {
    const char c = text[at++];
    if (c == '\n') break;
    if (c == '\r' && at < text.size() && text[at] == '\n') continue;
    if (!quoted && (c == '#' || c == ';')) {
      while (at < text.size() && text[at] != '\n') ++at;
      continue;
    }
    if (c == '"') {
      quoted = !quoted;
      keep = value.size();
      continue;
    }
    if (c == '\\' && at < text.size()) {
      const char e = text[at++];
      if (e == '\n') continue;  // the value goes on on the next line
      if (e == '\r' && at < text.size() && text[at] == '\n') {
        ++at;
        continue;
      }
      value += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'b' ? '\b' : e;
      keep = value.size();
      continue;
    }
    value += c;
    if (quoted || (c != ' ' && c != '\t')) keep = value.size();
  }
  value.resize(keep);
  return value;
}

// The tracked paths of a work tree, from its index or, for an index this reader does not know,
// from git; false with a reason when neither could tell.
bool trackedPaths(const std::string& top, const std::string& gitFolder, std::size_t hashSize,
                  std::vector<std::string>& paths, std::string& reason) {
  std::string bytes;
  const std::string index = joined(gitFolder, "index");
  if (!inspectEntry(index, true).known) return true;  // nothing was ever added
  if (readRegularFile(index, kMostIndexBytes, bytes, true) && readIndexPaths(bytes, hashSize, paths)) return true;
  paths.clear();
  std::string output;
  if (!captureProgramOutput({"git", "-C", top, "ls-files", "-c", "-z"}, output)) {
    reason = "its index is of a kind this program does not read and git could not be asked";
    return false;
  }
  for (std::size_t start = 0; start < output.size();) {
    std::size_t end = output.find('\0', start);
    if (end == std::string::npos) end = output.size();
    if (end > start) paths.push_back(output.substr(start, end - start));
    start = end + 1;
  }
  return true;
}

void addExcludesFile(const std::string& path, IgnoreList& list) {
  std::string text;
  if (!path.empty() && readRegularFile(path, kMostSmallFileBytes, text, true)) addIgnorePatterns(text, "", list);
}

std::shared_ptr<const WorkTree> loadWorkTree(const std::string& top, const std::string& gitFolder) {
  auto tree = std::make_shared<WorkTree>();
  tree->top = top;
  const std::string common = commonFolderOf(gitFolder);
  GitConfig config;
  std::vector<std::string> configFiles;
#ifndef _WIN32
  if (environment("GIT_CONFIG_NOSYSTEM").empty()) configFiles.push_back("/etc/gitconfig");
#endif
  const std::string global = environment("GIT_CONFIG_GLOBAL");
  if (!global.empty()) {
    configFiles.push_back(global);
  } else {
    configFiles.push_back(userGitFile("config"));
    if (!homeFolder().empty()) configFiles.push_back(joined(homeFolder(), ".gitconfig"));
  }
  configFiles.push_back(joined(common, "config"));
  for (const std::string& file : configFiles) {
    std::string text;
    const std::size_t slash = file.rfind('/');
    if (!file.empty() && readRegularFile(file, kMostSmallFileBytes, text, true)) {
      readGitConfig(text, slash == std::string::npos ? std::string(".") : file.substr(0, slash), config);
    }
  }
  tree->foldCase = config.ignoreCase;

  std::vector<std::string> paths;
  std::string reason;
  if (!trackedPaths(top, gitFolder, config.objectFormat == "sha256" ? 32 : 20, paths, reason)) {
    tree->note = "the files git tracks here are not known (" + reason + "): all are taken as untracked";
  }
  for (std::string& path : paths) {
    if (!path.empty() && path.back() == '/') {
      path.pop_back();
      tree->trackedFolders.insert(path);  // a submodule: a work tree of its own
    } else {
      tree->trackedFiles.insert(path);
    }
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      tree->trackedFolders.insert(path.substr(0, slash));
    }
  }

  std::string excludes = config.excludesFile.empty() ? userGitFile("ignore") : config.excludesFile;
  if (!excludes.empty() && !isAbsolute(excludes)) excludes = joined(top, excludes);
  addExcludesFile(excludes, tree->excludes);
  addExcludesFile(joined(joined(common, "info"), "exclude"), tree->excludes);
  return tree;
}

}  // namespace

bool readIndexPaths(std::string_view bytes, std::size_t hashSize, std::vector<std::string>& paths) {
  if (bytes.size() < 12 + hashSize || bytes.substr(0, 4) != "DIRC") return false;
  const std::uint32_t version = bigEndian(bytes, 4, 4);
  if (version < 2 || version > 4) return false;
  const std::uint32_t count = bigEndian(bytes, 8, 4);
  const std::size_t end = bytes.size() - hashSize;  // the checksum closes the file
  const std::size_t fixed = 40 + hashSize + 2;      // times, ids, mode, sizes, object name, flags
  std::size_t at = 12;
  std::string previous;
  for (std::uint32_t n = 0; n < count; ++n) {
    if (at + fixed > end) return false;
    const std::uint32_t mode = bigEndian(bytes, at + 24, 4);
    const std::uint32_t flags = bigEndian(bytes, at + 40 + hashSize, 2);
    std::size_t name = at + fixed;
    if (flags & 0x4000) {  // extended flags follow
      if (version < 3) return false;
      name += 2;
    }
    std::string path;
    if (version == 4) {
      // The number of bytes to drop from the previous path, in git's offset encoding, then the
      // rest of this path.
      std::size_t drop = 0;
      for (;;) {
        if (name >= end || drop > kMostIndexBytes) return false;
        const unsigned char c = static_cast<unsigned char>(bytes[name++]);
        drop = (drop << 7) | (c & 0x7F);
        if (!(c & 0x80)) break;
        ++drop;
      }
      if (drop > previous.size()) return false;
      path = previous.substr(0, previous.size() - drop);
    }
    const std::size_t nul = bytes.find('\0', name);
    if (nul == std::string_view::npos || nul >= end) return false;
    path.append(bytes.substr(name, nul - name));
    // v2 and v3 pad each entry with 1 to 8 NULs to a multiple of 8 bytes.
    at = version == 4 ? nul + 1 : at + ((nul - at + 8) & ~std::size_t{7});
    const std::uint32_t type = mode & 0170000;
    if (type == 0040000) return false;  // a folder left folded by a sparse index
    previous = path;
    if (type == 0160000) path += '/';
    paths.push_back(std::move(path));
  }
  // Extensions: one whose signature begins with a capital letter may be passed over; any
  // other changes what the entries mean (a split index lists only changes to a shared one).
  while (at + 8 <= end) {
    const char first = bytes[at];
    if (first < 'A' || first > 'Z') return false;
    at += 8 + bigEndian(bytes, at + 4, 4);
  }
  return at == end;
}

void readGitConfig(std::string_view text, const std::string& folder, GitConfig& config, int depth) {
  std::string section;
  std::size_t at = 0;
  while (at < text.size()) {
    const char c = text[at];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++at;
    } else if (c == '#' || c == ';') {
      while (at < text.size() && text[at] != '\n') ++at;
    } else if (c == '[') {
      const std::size_t close = text.find(']', at);
      if (close == std::string_view::npos) return;
      std::string header(text.substr(at + 1, close - at - 1));
      // A subsection ("[includeIf \"...\"]", "[core.x]") is never one of the sections read here.
      section = header.find_first_of(" \t\".") == std::string::npos ? lowered(header) : std::string("-");
      at = close + 1;
    } else {
      std::size_t nameEnd = at;
      while (nameEnd < text.size() &&
             (std::isalnum(static_cast<unsigned char>(text[nameEnd])) || text[nameEnd] == '-')) {
        ++nameEnd;
      }
      const std::string key = lowered(std::string(text.substr(at, nameEnd - at)));
      at = nameEnd;
      while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
      bool hasValue = at < text.size() && text[at] == '=';
      std::string value;
      if (hasValue) {
        ++at;
        value = readConfigValue(text, at);
      } else {
        while (at < text.size() && text[at] != '\n') ++at;
      }
      if (key.empty()) continue;
      if (section == "core" && key == "excludesfile") {
        config.excludesFile = expandHome(value);
      } else if (section == "core" && key == "ignorecase") {
        config.ignoreCase = !hasValue || configTrue(value);
      } else if (section == "extensions" && key == "objectformat") {
        config.objectFormat = lowered(value);
      } else if (section == "include" && key == "path" && hasValue && depth < kMostIncludeDepth) {
        std::string included = expandHome(value);
        if (!isAbsolute(included)) included = joined(folder, included);
        std::string inner;
        const std::size_t slash = included.rfind('/');
        if (readRegularFile(included, kMostSmallFileBytes, inner, true)) {
          readGitConfig(inner, slash == std::string::npos ? folder : included.substr(0, slash), config, depth + 1);
        }
      }
    }
  }
}

void addGitignoreOf(const std::string& folder, const std::string& base, IgnoreList& list) {
  std::string text;
  if (readRegularFile(joined(folder, ".gitignore"), kMostSmallFileBytes, text, false)) {
    addIgnorePatterns(text, base, list);
  }
}

std::shared_ptr<const WorkTree> openWorkTree(const std::string& physical, std::string& below) {
  // Loaded once for each top, however many folders of the command line lie in it.
  static std::map<std::string, std::shared_ptr<const WorkTree>> loaded;
  std::string gitFolder;
  const std::string top = findTop(physical, gitFolder);
  if (top.empty()) return nullptr;
  below = belowTop(physical, top);
  std::shared_ptr<const WorkTree>& tree = loaded[top];
  if (!tree) tree = loadWorkTree(top, gitFolder);
  return tree;
}

std::string diffPrefixFor(const std::string& folder) {
  const std::string physical = physicalFolder(folder);
  if (physical.empty()) return {};
  std::string gitFolder;
  std::string top = findTop(physical, gitFolder);
  if (top.empty()) {
    top = physicalFolder(".");
    if (top.empty() || physical.compare(0, top.size(), top) != 0 ||
        (physical.size() > top.size() && top.back() != '/' && physical[top.size()] != '/')) {
      return {};
    }
  }
  const std::string below = belowTop(physical, top);
  return below.empty() ? below : below + '/';
}

}  // namespace tarnwick
