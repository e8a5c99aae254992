// The few system services the command line needs beyond the engine's file layer: the
// interrupt, whether standard error is a terminal, and what in-place editing asks of names,
// folders and processes. platform_posix.cpp and platform_win32.cpp implement it. The set-up and
// the terminal's state (handlers, streams, console, limits) are for the main thread before and
// after the jobs; what one file's job asks (names, folders, processes, the interrupt flag, the
// names removed on a signal) may be asked on any thread, as the workers of a run over many
// files do. The interrupt flag is set from the signal or console handler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "io/file_system.h"

namespace tarnwick {

struct FileSystem;

// The file layer of the command line, with names in UTF-8 on every system and of any length the
// system takes: the system's own on POSIX, the wide calls on Windows. Any thread.
FileSystem& commandLineFiles();

// The arguments after the program's name, in UTF-8: on Windows split again from the wide
// command line, so that a name outside the ANSI code page arrives whole.
std::vector<std::string> commandLineArguments(int argc, char** argv);
// Text written to a console is taken as UTF-8 until the process ends (Windows; the console's
// own code page comes back at exit). Nothing to do on POSIX.
void useUtf8Console();

// Ctrl+C and its relatives (SIGINT, SIGTERM, SIGHUP; console control events on Windows) only
// set a flag that the job asks before each line, so that the files are closed in order. A
// second Ctrl+C ends the process at once. Also makes a closed pipe or a file size limit a
// write failure instead of a silent death (SIGPIPE and SIGXFSZ ignored).
void installInterruptHandling();
bool interruptRequested();
// The status of a run ended by it: 128 and the signal, as a shell reports one that killed the
// process (130 SIGINT, 143 SIGTERM, 129 SIGHUP); 130 on Windows.
int interruptedStatus();
// Tells a waiting console-close handler that the files are closed and the process may end.
void interruptHandlingDone();

// As many open files as the system lets this process have: a walk holds each folder it edits
// files in open until they are done, a batch the old files it replaced. Gives how many that is
// (Windows has no such limit). Called before any other thread starts.
std::size_t allowManyOpenFiles();

// Large buffers come from the heap rather than from a mapping of their own: on Linux a read
// into a fresh mapping was measured at less than half the speed of one into heap memory.
void tuneAllocator();

// Standard input and output carry bytes as they are: no CR added or taken on Windows.
void useBinaryStandardStreams();

// Right after a write through the C runtime failed: true when the reader of the pipe has gone
// (`| head -1`). EPIPE on POSIX; on Windows the system's codes for a closed pipe, which the C
// runtime reports as EINVAL (Wine's "pipe not connected" among them).
bool writeFoundNoReader();

bool standardErrorIsTerminal();
// The width of the terminal on standard error, in columns; 80 when it cannot be had.
int terminalColumns();
// True once after the terminal changed its size.
bool terminalResized();
bool standardOutputIsTerminal();
bool standardInputIsTerminal();

// What in-place editing needs to know of FILE before it starts.
enum class FileNature { Missing, Regular, Directory, Other };
FileNature fileNature(const std::string& name);

// The file a symbolic link leads to, so that in-place editing rewrites the target and keeps
// the link; for a dangling link the name its last link names, where a file would be made; the
// name itself when it is no link (or when the platform has none to follow).
std::string followLinks(const std::string& name);

// The folder part of a name, with its trailing separator ("" for a bare name).
std::string folderOf(const std::string& name);
// The name without its folder part.
std::string baseNameOf(const std::string& name);

// The names in a folder ("" is the current one), without "." and ".."; none when it cannot be read.
std::vector<std::string> namesInFolder(const std::string& folder);
// The same for a held folder.
std::vector<std::string> namesInHeldFolder(SystemFolder folder);

// The 8-bit code page of that name (iconv's names on POSIX; latin1, iso-8859-N, cpNNNN and
// windows-NNNN on Windows): false with the reason when the system has none such, or it is no
// 8-bit code page with ASCII where ASCII is. code_page_posix.cpp and code_page_win32.cpp.
bool codePageUsable(const std::string& name, std::string& failure);
// The UTF-8 text in that code page; false with the reason when a character has no byte there.
bool encodeInCodePage(std::string_view utf8, const std::string& name, std::string& out, std::string& failure);

// Windows will not rename a file over one that is held open; POSIX will.
#ifdef _WIN32
constexpr bool kOpenFileBlocksReplace = true;
#else
constexpr bool kOpenFileBlocksReplace = false;
#endif

// Linux waits once for all the writes of a file system (syncfs), so that many new files reach
// the disk together; elsewhere each is flushed before its rename.
#ifdef __linux__
constexpr bool kSyncsFileSystemAtOnce = true;
#else
constexpr bool kSyncsFileSystemAtOnce = false;
#endif

unsigned long currentProcessId();
// True only when no process with this id runs; one that runs as another user still counts.
bool processIsGone(unsigned long id);

// The permission bits a file made by this process gets: 0666 less the umask on POSIX.
std::uint32_t newFileMode();

// A file removed if a signal ends the process before the name is forgotten again (the second
// Ctrl+C, SIGTERM while a write waits, SIGHUP, SIGPIPE). Up to 64 names at a time are kept; any
// thread may call these.
void removeOnSignal(const std::string& name);
void forgetOnSignal(const std::string& name);
// The same for a name in a held folder, which must stay open until the name is forgotten. Up to
// 4096 names of up to 255 bytes at a time, so that every job of a wide run has its own.
void removeOnSignal(SystemFolder folder, const std::string& name);
void forgetOnSignal(SystemFolder folder, const std::string& name);
// Makes a name in a held folder (`make` creates or links it) so that a second signal finds it
// whatever the moment: known to the handler before it exists, and not made at all once the
// handler is removing names (kErrorOperationAborted). A name that could not be made is
// forgotten again.
std::uint32_t makeRemovedOnSignal(SystemFolder folder, const std::string& name,
                                  const std::function<std::uint32_t()>& make);

// The user's terminal itself (/dev/tty; CONIN$ and CONOUT$ on Windows), for questions while
// standard input and output carry the data. Called by the one thread that asks the questions.
// Opens it with each key read as it is typed, not echoed (signals still work); gives the
// reason when there is none. Until closed, every way out of the process puts it back as it was:
// closeTerminal, the exit of the process, and a second signal that ends it at once.
std::string openTerminalForKeys();
// The next key typed; 0 once an interrupt came while waiting; -1 at the terminal's end.
int readTerminalKey();
void writeTerminal(const std::string& text);
void closeTerminal();

}  // namespace tarnwick
