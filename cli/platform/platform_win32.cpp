// The command line's system services on Windows, through the wide ("W") functions of kernel32
// with names in UTF-8.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>
// After windows.h: these use its types.
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "io/wide_file_system.h"
#include "platform/platform.h"

namespace tarnwick {

namespace {

volatile LONG InterruptCount = 0;
volatile LONG HandlingDone = 0;

// Runs on a thread of its own that the system starts for each event.
BOOL WINAPI onConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      // The second Ctrl+C goes to the default handler, which ends the process at once.
      return InterlockedIncrement(&InterruptCount) == 1 ? TRUE : FALSE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The process ends when this returns, so give the job a moment to close its files and
      // remove an in-place temporary file; the system allows about five seconds.
      InterlockedIncrement(&InterruptCount);
      for (int waited = 0; waited < 80 && HandlingDone == 0; ++waited) Sleep(50);
      return TRUE;
    default: return FALSE;
  }
}

UINT SavedOutputPage = 0;
UINT SavedInputPage = 0;

void restoreConsolePages() {
  if (SavedOutputPage != 0) SetConsoleOutputCP(SavedOutputPage);
  if (SavedInputPage != 0) SetConsoleCP(SavedInputPage);
}

bool isConsole(DWORD standardHandle) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(standardHandle), &mode) != 0;
}

}  // namespace

FileSystem& commandLineFiles() { return wideSystemFiles(); }

// CommandLineToArgvW splits by the C runtime's quoting rules, but keeps every character.
std::vector<std::string> commandLineArguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv + 1, argv + argc);
  std::vector<std::string> arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(utf8Text(wide[i]));
  LocalFree(wide);
  return arguments;
}

bool writeFoundNoReader() {
  const unsigned long code = _doserrno;
  return errno == EPIPE || code == ERROR_BROKEN_PIPE || code == ERROR_NO_DATA || code == ERROR_PIPE_NOT_CONNECTED;
}

void useUtf8Console() {
  // Both are 0 without a console; the code pages belong to the console, not to this process.
  SavedOutputPage = GetConsoleOutputCP();
  SavedInputPage = GetConsoleCP();
  if (SavedOutputPage != 0) SetConsoleOutputCP(CP_UTF8);
  if (SavedInputPage != 0) SetConsoleCP(CP_UTF8);
  std::atexit(restoreConsolePages);
}

void installInterruptHandling() { SetConsoleCtrlHandler(onConsoleEvent, TRUE); }

// The job reads and writes the handles themselves; the C runtime's own text mode would still
// turn LF into CR LF for anything printed through it.
void tuneAllocator() {}

void useBinaryStandardStreams() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
}

static int LastColumns = 0;

int terminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 80;
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? columns : 80;
}

// A console sends no signal on a resize; the width is compared at each redraw instead.
bool terminalResized() {
  const int columns = terminalColumns();
  const bool changed = LastColumns != 0 && columns != LastColumns;
  LastColumns = columns;
  return changed;
}

bool interruptRequested() { return InterruptCount != 0; }

int interruptedStatus() { return 130; }

void interruptHandlingDone() { InterlockedExchange(&HandlingDone, 1); }

bool standardErrorIsTerminal() { return isConsole(STD_ERROR_HANDLE); }

bool standardOutputIsTerminal() { return isConsole(STD_OUTPUT_HANDLE); }

bool standardInputIsTerminal() { return isConsole(STD_INPUT_HANDLE); }

FileNature fileNature(const std::string& name) {
  const DWORD attributes = GetFileAttributesW(wideName(name).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return FileNature::Missing;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return FileNature::Directory;
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return FileNature::Other;
  return FileNature::Regular;
}

std::string followLinks(const std::string& name) { return name; }

std::string folderOf(const std::string& name) {
  const std::size_t separator = name.find_last_of("/\\:");
  return separator == std::string::npos ? std::string() : name.substr(0, separator + 1);
}

std::string baseNameOf(const std::string& name) { return name.substr(folderOf(name).size()); }

std::vector<std::string> namesInFolder(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(wideName(folder + "*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::string name = utf8Text(found.cFileName);
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}

std::vector<std::string> namesInHeldFolder(SystemFolder folder) { return namesInFolder(heldFolderName(folder)); }

unsigned long currentProcessId() { return GetCurrentProcessId(); }

bool processIsGone(unsigned long id) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, id);
  if (process == nullptr) return GetLastError() == ERROR_INVALID_PARAMETER;
  const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
}

std::uint32_t newFileMode() { return 0; }

std::size_t allowManyOpenFiles() { return SIZE_MAX; }

// The console handler ends the run in order, so its temporary file is removed on that path.
void removeOnSignal(const std::string&) {}

void forgetOnSignal(const std::string&) {}

void removeOnSignal(SystemFolder, const std::string&) {}

void forgetOnSignal(SystemFolder, const std::string&) {}

std::uint32_t makeRemovedOnSignal(SystemFolder, const std::string&, const std::function<std::uint32_t()>& make) {
  return make();
}

namespace {

HANDLE TerminalIn = INVALID_HANDLE_VALUE;
HANDLE TerminalOut = INVALID_HANDLE_VALUE;
DWORD TerminalModeBefore = 0;

}  // namespace

std::string openTerminalForKeys() {
  if (TerminalIn != INVALID_HANDLE_VALUE) return {};
  HANDLE in = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
  HANDLE out = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  DWORD mode = 0;
  if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE || !GetConsoleMode(in, &mode)) {
    if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    return "cannot open the console (CONIN$, CONOUT$)";
  }
  // Keys one at a time, unechoed; Ctrl+C still goes to the handler.
  if (!SetConsoleMode(in, (mode & ~(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT)) | ENABLE_PROCESSED_INPUT)) {
    CloseHandle(in);
    CloseHandle(out);
    return "cannot set up the console (CONIN$)";
  }
  TerminalIn = in;
  TerminalOut = out;
  TerminalModeBefore = mode;
  static bool registered = false;
  if (!registered) std::atexit(closeTerminal);
  registered = true;
  return {};
}

int readTerminalKey() {
  if (TerminalIn == INVALID_HANDLE_VALUE) return -1;
  for (;;) {
    if (interruptRequested()) return 0;
    if (WaitForSingleObject(TerminalIn, 100) != WAIT_OBJECT_0) continue;
    INPUT_RECORD record;
    DWORD got = 0;
    if (!ReadConsoleInputA(TerminalIn, &record, 1, &got)) return -1;
    if (got == 1 && record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown &&
        record.Event.KeyEvent.uChar.AsciiChar != 0) {
      return static_cast<unsigned char>(record.Event.KeyEvent.uChar.AsciiChar);
    }
  }
}

void writeTerminal(const std::string& text) {
  if (TerminalOut == INVALID_HANDLE_VALUE) return;
  DWORD wrote = 0;
  WriteFile(TerminalOut, text.data(), static_cast<DWORD>(text.size()), &wrote, nullptr);
}

void closeTerminal() {
  if (TerminalIn == INVALID_HANDLE_VALUE) return;
  SetConsoleMode(TerminalIn, TerminalModeBefore);
  CloseHandle(TerminalIn);
  CloseHandle(TerminalOut);
  TerminalIn = TerminalOut = INVALID_HANDLE_VALUE;
}

}  // namespace tarnwick
