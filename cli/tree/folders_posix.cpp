// The tree walk's system calls on Linux and other POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tree/folders.h"

// Answers the walk's questions about names, folder listings, file heads and helper output with
// direct POSIX calls. The functions that take a path are thin: inspectEntry and listFolder pass on
// to the versions that work from a folder descriptor, so both ways in follow the same rules.
// Failures come back as strerror's words, and errno is saved wherever a close would come before
// its use. Descriptors are opened close-on-exec so that a helper program does not inherit them.
extern char** environ;

namespace tarnwick {

namespace {

// AT_FDCWD makes the *at calls resolve a relative name from the current folder, so one code path
// serves both cases.
int descriptorOf(SystemFolder folder) { return folder == kCurrentFolder ? AT_FDCWD : static_cast<int>(folder); }

}  // namespace

EntryInfo inspectEntry(const std::string& path, bool followLink) {
  return inspectEntryIn(kCurrentFolder, path, followLink);
}

// Looks at the name itself first, then at its target if asked. A dangling link that is followed
// comes back with link set, type Missing and a reason; a link not followed is of type Other.
EntryInfo inspectEntryIn(SystemFolder folder, const std::string& name, bool followLink) {
  EntryInfo info;
  struct stat status {};
  const int at = descriptorOf(folder);
  if (fstatat(at, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    info.reason = std::strerror(errno);
    return info;
  }
  info.link = S_ISLNK(status.st_mode);
  // This second call overwrites status, so type and identity below are the target's: two links to
  // one file get equal identities.
  if (info.link && followLink && fstatat(at, name.c_str(), &status, 0) != 0) {
    info.reason = std::strerror(errno);
    return info;
  }
  info.known = true;
  info.identity.device = static_cast<std::uint64_t>(status.st_dev);
  info.identity.node = static_cast<std::uint64_t>(status.st_ino);
  if (S_ISREG(status.st_mode)) {
    info.type = EntryType::File;
  } else if (S_ISDIR(status.st_mode)) {
    info.type = EntryType::Folder;
  } else {
    info.type = EntryType::Other;
  }
  return info;
}

std::string listFolder(const std::string& path, std::vector<ListedName>& names) {
  const int held = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (held < 0) {
    names.clear();
    return std::strerror(errno);
  }
  const std::string reason = listHeldFolder(held, names);
  close(held);
  return reason;
}

std::string listHeldFolder(SystemFolder held, std::vector<ListedName>& names) {
  names.clear();
  // A descriptor of its own for the listing: closedir closes it, the held one stays.
  const int own = openat(descriptorOf(held), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (own < 0) return std::strerror(errno);
  DIR* folder = fdopendir(own);
  if (folder == nullptr) {
    const int code = errno;
    close(own);
    return std::strerror(code);
  }
  // A regular file lies on the folder's own device: nothing can be mounted on one but a bind
  // mount, whose name the walk would take for the file under it.
  struct stat status {};
  const bool device = fstat(dirfd(folder), &status) == 0;
  // readdir returns null both at the end and on an error, and only errno tells them apart, so it
  // is cleared before each call.
  errno = 0;
  while (const dirent* entry = readdir(folder)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) {
      ListedName listed;
      listed.name = name;
      // Links, folders and entries whose type the file system does not report stay undescribed, so
      // the caller must inspect them.
      if (device && entry->d_type == DT_REG) {
        listed.described = true;
        listed.info.type = EntryType::File;
        listed.info.known = true;
        listed.info.identity.device = static_cast<std::uint64_t>(status.st_dev);
        listed.info.identity.node = static_cast<std::uint64_t>(entry->d_ino);
      }
      names.push_back(std::move(listed));
    }
    errno = 0;
  }
  // Taken before closedir can change it. Names read before an error stay in the list.
  const int code = errno;
  closedir(folder);
  return code != 0 ? std::strerror(code) : std::string();
}

std::string readFileHead(const std::string& path, std::size_t limit, std::string& bytes) {
  bytes.clear();
  // O_NONBLOCK: a FIFO among the files must not hang the walk; nothing here waits for a writer.
  const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (file < 0) return std::strerror(errno);
  // Grown as it is read, so that a generous limit costs nothing on a small file.
  char chunk[65536];
  while (bytes.size() < limit) {
    // Never asks for more than is still wanted: with a limit of 8192 and a first read of 5000
    // bytes, the next asks for 3192.
    const ssize_t got = read(file, chunk, std::min(sizeof chunk, limit - bytes.size()));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int code = errno;
      close(file);
      bytes.clear();
      return std::strerror(code);
    }
    if (got == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
  close(file);
  return {};
}

// The command must hold at least the program's name. On a false result output may still hold what
// the program wrote before it failed.
bool captureProgramOutput(const std::vector<std::string>& command, std::string& output) {
  output.clear();
  int pipeEnds[2];
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> arguments;
  for (const std::string& argument : command) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);
  pid_t child = 0;
  const int started = posix_spawnp(&child, arguments[0], &actions, nullptr, arguments.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Our copy of the write end must go before reading starts, or the read below would never see the
  // end of the output.
  close(pipeEnds[1]);
  if (started != 0) {
    close(pipeEnds[0]);
    return false;
  }
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(pipeEnds[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    output.append(buffer, static_cast<std::size_t>(got));
  }
  // The output is read to its end before the wait: a child blocked on a full pipe would never
  // exit.
  close(pipeEnds[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal counts as failed too.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string physicalFolder(const std::string& path) {
  // Given a null buffer, realpath allocates the result, which is why it is freed here.
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return {};
  std::string name(resolved);
  std::free(resolved);
  return name;
}

std::string folderGivenText() { return std::strerror(EISDIR); }

}  // namespace tarnwick
