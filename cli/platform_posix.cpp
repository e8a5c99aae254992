// The command line's system services on Linux and other POSIX systems.
#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "platform.h"

namespace tarnwick {

namespace {

volatile std::sig_atomic_t InterruptSignal = 0;

volatile std::sig_atomic_t Resized = 0;

extern "C" void onInterrupt(int signalNumber) { InterruptSignal = signalNumber; }

extern "C" void onResize(int) { Resized = 1; }

FileResult failure() {
  FileResult result;
  result.ok = false;
  result.alreadyExists = errno == EEXIST;
  result.reason = std::strerror(errno);
  return result;
}

}  // namespace

void installInterruptHandling() {
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  // SA_RESTART: a read or write in progress goes on, so the signal never looks like an I/O
  // failure; the job sees the flag before its next line. SA_RESETHAND: a second Ctrl+C ends
  // the process at once, for a run that hangs on a pipe nobody reads.
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) sigaction(signalNumber, &action, nullptr);
  // A closed pipe and a file grown past its size limit are write failures ("Bad file"),
  // not a silent death that would leave an in-place temporary file behind.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  struct sigaction resize {};
  resize.sa_handler = onResize;
  sigemptyset(&resize.sa_mask);
  resize.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &resize, nullptr);
}

void useBinaryStandardStreams() {}

void tuneAllocator() {
#if defined(__GLIBC__)
  // Above the largest block and its companions, so that no buffer gets a mapping of its own.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024 * 1024);
#endif
}

int terminalColumns() {
  struct winsize size {};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
  return size.ws_col;
}

bool terminalResized() {
  if (Resized == 0) return false;
  Resized = 0;
  return true;
}

bool interruptRequested() { return InterruptSignal != 0; }

void interruptHandlingDone() {}

bool standardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

bool standardOutputIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

FileNature fileNature(const std::string& name) {
  struct stat status {};
  if (stat(name.c_str(), &status) != 0) return FileNature::Missing;
  if (S_ISREG(status.st_mode)) return FileNature::Regular;
  if (S_ISDIR(status.st_mode)) return FileNature::Directory;
  return FileNature::Other;
}

std::string followLinks(const std::string& name) {
  struct stat status {};
  if (lstat(name.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return name;
  char* target = realpath(name.c_str(), nullptr);
  if (target == nullptr) return name;  // a dangling link: the job reports the missing file
  std::string resolved = target;
  std::free(target);
  return resolved;
}

std::string folderOf(const std::string& name) {
  const std::size_t slash = name.find_last_of('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

FileResult createNewFile(const std::string& name) {
  const int file = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (file < 0) return failure();
  close(file);
  return {};
}

FileResult copyPermissions(const std::string& from, const std::string& to) {
  struct stat status {};
  if (stat(from.c_str(), &status) != 0) return failure();
  if (chmod(to.c_str(), status.st_mode & 07777) != 0) return failure();
  return {};
}

FileResult moveReplacing(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return failure();
  return {};
}

void removeFile(const std::string& name) { unlink(name.c_str()); }

}  // namespace tarnwick
