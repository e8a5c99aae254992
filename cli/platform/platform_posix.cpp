// The command line's system services on Linux and other POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "io/file_system.h"
#include "platform/platform.h"

namespace tarnwick {

namespace {

// The system's file calls, with every name the system takes: the 259-byte field is the dialog's.
struct AnyNameFiles final : FileSystemWrapper {
  AnyNameFiles() : FileSystemWrapper(systemFiles()) {}
  bool boundNames() override { return false; }
};

}  // namespace

FileSystem& commandLineFiles() {
  static AnyNameFiles files;
  return files;
}

std::vector<std::string> commandLineArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}

void useUtf8Console() {}

bool writeFoundNoReader() { return errno == EPIPE; }

namespace {

volatile std::sig_atomic_t InterruptSignal = 0;

// The names a signal handler removes: plain bytes, since the handler may only call unlink. The
// jobs of a run over many files keep one each; the lock is theirs, the handler never takes it.
constexpr int kSignalSlots = 64;
constexpr std::size_t kSignalNameBytes = 4096;
char SignalNames[kSignalSlots][kSignalNameBytes];
volatile std::sig_atomic_t SignalNameUsed[kSignalSlots];
std::mutex SignalNamesLock;

// Names in held folders: a descriptor and a name of at most 255 bytes, removed with unlinkat.
constexpr int kHeldSignalSlots = 4096;
constexpr std::size_t kHeldNameBytes = 256;
struct HeldSignalName {
  int folder;
  char name[kHeldNameBytes];
};
HeldSignalName HeldSignalNames[kHeldSignalSlots];
volatile std::sig_atomic_t HeldSignalNameUsed[kHeldSignalSlots];
// Names being made on other threads, and whether the handler is removing names: the handler
// waits for the first to come to 0 once it set the second, so that no file is made after its
// sweep went past its name. Bounded, as the handler may have come on one of those threads.
std::atomic<int> NamesBeingMade{0};
std::atomic<bool> RemovingNames{false};
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler may only use a lock-free atomic");
constexpr int kMakingWaits = 100;  // of a millisecond each

// The first signal asks the job to stop after its line, so that the files are closed in order.
// A second one means the run hangs (a write to a pipe nobody reads): the temporary files go and
// the signal ends the process as it would have.
// Two signals that come together may be taken at once by two threads: the count, not a look at
// InterruptSignal, decides which of them is the first.
std::atomic<int> SignalsTaken{0};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler may only use a lock-free atomic");

// The terminal of the questions and how it was before they began; set by the main thread before
// any signal can find it raw, read by the handler (tcsetattr may be called there).
int TerminalFile = -1;
struct termios TerminalBefore {};
volatile std::sig_atomic_t TerminalRaw = 0;

extern "C" void onInterrupt(int signalNumber) {
  if (SignalsTaken.fetch_add(1) == 0) {
    InterruptSignal = signalNumber;
    return;
  }
  RemovingNames = true;
  for (int wait = 0; wait < kMakingWaits && NamesBeingMade.load() > 0; ++wait) {
    const struct timespec millisecond = {0, 1000000};
    nanosleep(&millisecond, nullptr);
  }
  for (int slot = 0; slot < kSignalSlots; ++slot) {
    if (SignalNameUsed[slot]) unlink(SignalNames[slot]);
  }
  for (int slot = 0; slot < kHeldSignalSlots; ++slot) {
    if (HeldSignalNameUsed[slot]) unlinkat(HeldSignalNames[slot].folder, HeldSignalNames[slot].name, 0);
  }
  if (TerminalRaw != 0) tcsetattr(TerminalFile, TCSANOW, &TerminalBefore);
  std::signal(signalNumber, SIG_DFL);
  std::raise(signalNumber);
}

volatile std::sig_atomic_t Resized = 0;

extern "C" void onResize(int) { Resized = 1; }

}  // namespace

void installInterruptHandling() {
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: an open or a read that waits for a FIFO's other end, a device or a stalled
  // standard input is ended by the first signal instead of waiting on; a disk read or write is
  // never interrupted, and the writes that can be go on where they stopped.
  action.sa_flags = 0;
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) sigaction(signalNumber, &action, nullptr);
  // A closed pipe and a file grown past its size limit are write failures ("Bad file") that end
  // the run in order, temporary file removed, not a silent death that would leave it behind.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  // A replaced file is asked whether another program still holds it by a lease taken for an
  // instant; an open that meets it sends SIGIO, which would otherwise end the run.
  std::signal(SIGIO, SIG_IGN);
  struct sigaction resize {};
  resize.sa_handler = onResize;
  sigemptyset(&resize.sa_mask);
  resize.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &resize, nullptr);
}

void useBinaryStandardStreams() {}

namespace {

// Enough descriptors for every job's batch of old files and a walk's folders.
constexpr std::size_t kDescriptorsAtOnce = 4096;

}  // namespace

std::size_t allowManyOpenFiles() {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;  // the least a system gives
  if (limit.rlim_cur < limit.rlim_max) {
    const rlim_t before = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) limit.rlim_cur = before;
  }
  const std::size_t allowed = limit.rlim_cur == RLIM_INFINITY ? SIZE_MAX : static_cast<std::size_t>(limit.rlim_cur);
  // The table of descriptors grown once, now, while this is the only thread: grown later, with
  // the workers holding their batches open, each step waits for every thread (Linux), and the
  // workers' opens wait for it.
  const int highest = static_cast<int>(std::min<std::size_t>(allowed, kDescriptorsAtOnce) - 1);
  const int placeholder = ::fcntl(0, F_DUPFD_CLOEXEC, highest);
  if (placeholder >= 0) ::close(placeholder);
  return allowed;
}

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

int interruptedStatus() { return InterruptSignal != 0 ? 128 + InterruptSignal : 128 + SIGINT; }

void interruptHandlingDone() {}

bool standardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

bool standardOutputIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

bool standardInputIsTerminal() { return isatty(STDIN_FILENO) == 1; }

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
  if (char* target = realpath(name.c_str(), nullptr)) {
    std::string resolved = target;
    std::free(target);
    return resolved;
  }
  // Dangling: each link's text, from the link's own folder, to the name that is no link.
  std::string current = name;
  for (int hop = 0; hop < 40; ++hop) {
    char text[4096];
    const ssize_t size = readlink(current.c_str(), text, sizeof text);
    if (size <= 0 || static_cast<std::size_t>(size) >= sizeof text) return name;
    const std::string next(text, static_cast<std::size_t>(size));
    current = next[0] == '/' ? next : folderOf(current) + next;
    if (lstat(current.c_str(), &status) != 0) return current;
    if (!S_ISLNK(status.st_mode)) return name;
  }
  return name;
}

std::string folderOf(const std::string& name) {
  const std::size_t slash = name.find_last_of('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

std::string baseNameOf(const std::string& name) { return name.substr(folderOf(name).size()); }

std::vector<std::string> namesInFolder(const std::string& folder) {
  std::vector<std::string> names;
  DIR* listing = opendir(folder.empty() ? "." : folder.c_str());
  if (listing == nullptr) return names;
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(listing);
  return names;
}

std::vector<std::string> namesInHeldFolder(SystemFolder folder) {
  std::vector<std::string> names;
  // The listing takes a descriptor of its own, so that the held one keeps its position for nobody.
  const int listed = folder == kCurrentFolder
                         ? open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                         : openat(static_cast<int>(folder), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return names;
  DIR* listing = fdopendir(listed);
  if (listing == nullptr) {
    close(listed);
    return names;
  }
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(listing);
  return names;
}

unsigned long currentProcessId() {
  // Asked for each file of a large run; the program never forks to go on as another process.
  static const unsigned long id = static_cast<unsigned long>(getpid());
  return id;
}

bool processIsGone(unsigned long id) {
  if (id == 0 || id > 0x7FFFFFFFul) return false;
  return kill(static_cast<pid_t>(id), 0) != 0 && errno == ESRCH;
}

std::uint32_t newFileMode() {
  // The umask can only be read by setting it, and the process has one for all its threads: it is
  // read once, by the first caller, before any file job runs.
  static const std::uint32_t mode = []() {
    const mode_t mask = umask(022);
    umask(mask);
    return 0666 & ~static_cast<std::uint32_t>(mask);
  }();
  return mode;
}

void removeOnSignal(const std::string& name) {
  if (name.size() >= kSignalNameBytes) return;
  std::lock_guard<std::mutex> guard(SignalNamesLock);
  for (int slot = 0; slot < kSignalSlots; ++slot) {
    if (SignalNameUsed[slot]) continue;
    std::memcpy(SignalNames[slot], name.c_str(), name.size() + 1);
    SignalNameUsed[slot] = 1;
    return;
  }
}

void forgetOnSignal(const std::string& name) {
  std::lock_guard<std::mutex> guard(SignalNamesLock);
  for (int slot = 0; slot < kSignalSlots; ++slot) {
    if (SignalNameUsed[slot] && name == SignalNames[slot]) SignalNameUsed[slot] = 0;
  }
}

void removeOnSignal(SystemFolder folder, const std::string& name) {
  if (name.size() >= kHeldNameBytes) return;
  std::lock_guard<std::mutex> guard(SignalNamesLock);
  for (int slot = 0; slot < kHeldSignalSlots; ++slot) {
    if (HeldSignalNameUsed[slot]) continue;
    HeldSignalNames[slot].folder = folder == kCurrentFolder ? AT_FDCWD : static_cast<int>(folder);
    std::memcpy(HeldSignalNames[slot].name, name.c_str(), name.size() + 1);
    HeldSignalNameUsed[slot] = 1;
    return;
  }
}

std::uint32_t makeRemovedOnSignal(SystemFolder folder, const std::string& name,
                                  const std::function<std::uint32_t()>& make) {
  ++NamesBeingMade;
  if (RemovingNames) {
    --NamesBeingMade;
    return kErrorOperationAborted;
  }
  removeOnSignal(folder, name);
  const std::uint32_t code = make();
  --NamesBeingMade;
  if (code != 0) forgetOnSignal(folder, name);
  return code;
}

void forgetOnSignal(SystemFolder folder, const std::string& name) {
  const int descriptor = folder == kCurrentFolder ? AT_FDCWD : static_cast<int>(folder);
  std::lock_guard<std::mutex> guard(SignalNamesLock);
  for (int slot = 0; slot < kHeldSignalSlots; ++slot) {
    if (HeldSignalNameUsed[slot] && HeldSignalNames[slot].folder == descriptor && name == HeldSignalNames[slot].name) {
      HeldSignalNameUsed[slot] = 0;
    }
  }
}

std::string openTerminalForKeys() {
  if (TerminalFile >= 0) return {};
  const int file = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (file < 0) return std::string("cannot open the terminal /dev/tty: ") + std::strerror(errno);
  struct termios before {};
  if (tcgetattr(file, &before) != 0) {
    const std::string reason = std::strerror(errno);
    close(file);
    return "cannot set up the terminal /dev/tty: " + reason;
  }
  struct termios keys = before;
  keys.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  keys.c_cc[VMIN] = 1;
  keys.c_cc[VTIME] = 0;
  TerminalFile = file;
  TerminalBefore = before;
  TerminalRaw = 1;
  static bool registered = false;
  if (!registered) std::atexit(closeTerminal);
  registered = true;
  if (tcsetattr(file, TCSANOW, &keys) != 0) {
    const std::string reason = std::strerror(errno);
    closeTerminal();
    return "cannot set up the terminal /dev/tty: " + reason;
  }
  return {};
}

int readTerminalKey() {
  if (TerminalFile < 0) return -1;
  // A tenth of a second at a time, so that Ctrl+C, which the read itself would outlast (the
  // handler restarts it), ends the wait.
  for (;;) {
    if (interruptRequested()) return 0;
    struct pollfd wait {};
    wait.fd = TerminalFile;
    wait.events = POLLIN;
    const int ready = poll(&wait, 1, 100);
    if (ready < 0 && errno != EINTR) return -1;
    if (ready <= 0) continue;
    unsigned char key = 0;
    const ssize_t got = read(TerminalFile, &key, 1);
    if (got == 1) return key;
    if (got == 0 || (errno != EINTR && errno != EAGAIN)) return -1;
  }
}

void writeTerminal(const std::string& text) {
  if (TerminalFile < 0) return;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = write(TerminalFile, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;
    done += static_cast<std::size_t>(wrote);
  }
}

void closeTerminal() {
  if (TerminalFile < 0) return;
  if (TerminalRaw != 0) tcsetattr(TerminalFile, TCSANOW, &TerminalBefore);
  TerminalRaw = 0;
  close(TerminalFile);
  TerminalFile = -1;
}

}  // namespace tarnwick
