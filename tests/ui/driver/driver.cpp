// Test driver for the dialog tests: a console program, run under Wine beside Tarnwick.exe, that
// answers each command line on standard input with one JSON line on standard output. It finds
// the program's windows, reads their classes, styles, texts, positions and states, clicks and
// fills controls, and reads resources from the program file. One thread; every message to the
// program is sent with a time limit, so a hung program gives an error, never a hung driver.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "resource_ids.h"
#include "win32_json.h"
#include "win32_resources.h"

namespace {

constexpr UINT kSendLimitMs = 5000;

// --- command words in -----------------------------------------------------------------------

// Splits a command line into words; a word in double quotes is a JSON string (\" \\ \n \uXXXX
// up to 0xFF), so texts may hold blanks and any byte.
std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ') {
      ++i;
      continue;
    }
    std::string word;
    if (line[i] == '"') {
      for (++i; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] != '\\' || i + 1 >= line.size()) {
          word += line[i];
          continue;
        }
        const char e = line[++i];
        if (e == 'n')
          word += '\n';
        else if (e == 'r')
          word += '\r';
        else if (e == 't')
          word += '\t';
        else if (e == 'u' && i + 4 < line.size()) {
          word += static_cast<char>(std::strtoul(line.substr(i + 1, 4).c_str(), nullptr, 16));
          i += 4;
        } else
          word += e;
      }
      ++i;
    } else {
      while (i < line.size() && line[i] != ' ') word += line[i++];
    }
    out.push_back(word);
  }
  return out;
}

// --- windows of the program -----------------------------------------------------------------

struct Failure {
  std::string message;
};

std::string className(HWND window) {
  char name[256] = {};
  GetClassNameA(window, name, sizeof name);
  return name;
}

LRESULT send(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  DWORD_PTR result = 0;
  // Wine refuses some messages between processes (WM_GETFONT, WM_GETICON): the probe asks those.
  // A window that went away while it was being read answers nothing: the next look sees it gone.
  if (!SendMessageTimeoutA(window, message, wParam, lParam, SMTO_ABORTIFHUNG, kSendLimitMs, &result) &&
      IsWindow(window))
    throw Failure{"message " + std::to_string(message) + " not answered by " + className(window) + " " +
                  std::to_string(reinterpret_cast<UINT_PTR>(window))};
  return static_cast<LRESULT>(result);
}

std::string windowText(HWND window) {
  const LRESULT length = send(window, WM_GETTEXTLENGTH, 0, 0);
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  text.resize(static_cast<std::size_t>(send(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(&text[0]))));
  return text;
}

HWND mainWindow() {
  const HWND window = FindWindowA("#32770", "Tarnwick");
  if (!window) throw Failure{"no main window"};
  return window;
}

// A window given on the command line: "main" or a handle in decimal.
HWND windowArg(const std::string& word) {
  if (word == "main") return mainWindow();
  const HWND window = reinterpret_cast<HWND>(static_cast<UINT_PTR>(std::strtoull(word.c_str(), nullptr, 10)));
  if (!IsWindow(window)) throw Failure{"no window " + word};
  return window;
}

HWND childArg(HWND parent, const std::string& word) {
  const HWND child = GetDlgItem(parent, std::atoi(word.c_str()));
  if (!child) throw Failure{"no control " + word};
  return child;
}

RECT clientRectOf(HWND child, HWND parent) {
  RECT r;
  GetWindowRect(child, &r);
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

bool isButton(HWND window) { return lstrcmpiA(className(window).c_str(), "Button") == 0; }

std::string controlJson(HWND child, HWND parent, bool full) {
  JsonObject o;
  o.number("id", GetDlgCtrlID(child)).raw("hwnd", handleJson(child)).text("class", className(child));
  o.text("text", windowText(child));
  o.flag("visible", IsWindowVisible(child) != FALSE).flag("enabled", IsWindowEnabled(child) != FALSE);
  if (!full) return o.str();
  o.number("style", static_cast<DWORD>(GetWindowLongA(child, GWL_STYLE)));
  o.number("exstyle", static_cast<DWORD>(GetWindowLongA(child, GWL_EXSTYLE)));
  o.raw("rect", rectJson(clientRectOf(child, parent)));
  if (isButton(child)) o.number("check", send(child, BM_GETCHECK, 0, 0));
  return o.str();
}

std::string childrenJson(HWND parent, bool full) {
  std::vector<std::string> items;
  for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
    items.push_back(controlJson(child, parent, full));
  return jsonList(items);
}

DWORD threadOf(HWND window) { return GetWindowThreadProcessId(window, nullptr); }

HWND focusOf(HWND window) {
  GUITHREADINFO info = {};
  info.cbSize = sizeof info;
  return GetGUIThreadInfo(threadOf(window), &info) ? info.hwndFocus : nullptr;
}

// The main dialog as a whole: frame, styles, controls in z-order (the template's order),
// the keyboard focus of its thread and the progress bar's position.
std::string stateJson() {
  const HWND main = mainWindow();
  RECT window, client;
  GetWindowRect(main, &window);
  GetClientRect(main, &client);
  const HWND focus = focusOf(main);
  const HWND progress = GetDlgItem(main, IDC_PROGRESS);
  JsonObject o;
  o.raw("hwnd", handleJson(main)).text("class", className(main)).text("title", windowText(main));
  o.number("style", static_cast<DWORD>(GetWindowLongA(main, GWL_STYLE)));
  o.number("exstyle", static_cast<DWORD>(GetWindowLongA(main, GWL_EXSTYLE)));
  o.flag("enabled", IsWindowEnabled(main) != FALSE);
  POINT origin = {0, 0};
  ClientToScreen(main, &origin);
  o.raw("rect", rectJson(window)).raw("client", rectJson(client));
  o.raw("client_origin", jsonList({std::to_string(origin.x), std::to_string(origin.y)}));
  o.raw("focus", handleJson(focus)).number("focus_id", focus && GetParent(focus) == main ? GetDlgCtrlID(focus) : 0);
  o.raw("foreground", handleJson(GetForegroundWindow()));
  if (progress) o.number("progress", send(progress, PBM_GETPOS, 0, 0));
  o.raw("controls", childrenJson(main, true));
  return o.str();
}

struct WindowList {
  DWORD process;
  std::vector<HWND> windows;
};

BOOL CALLBACK collectWindow(HWND window, LPARAM data) {
  auto* list = reinterpret_cast<WindowList*>(data);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process == list->process && IsWindowVisible(window)) list->windows.push_back(window);
  return TRUE;
}

// Every visible top-level window of the program's process: the dialog, its message boxes,
// file dialogs and the about box, each with its owner and its direct children.
std::string windowsJson() {
  const HWND main = mainWindow();
  WindowList list = {0, {}};
  GetWindowThreadProcessId(main, &list.process);
  EnumWindows(collectWindow, reinterpret_cast<LPARAM>(&list));
  std::vector<std::string> items;
  for (HWND window : list.windows) {
    RECT r;
    GetWindowRect(window, &r);
    JsonObject o;
    o.raw("hwnd", handleJson(window)).text("class", className(window)).text("title", windowText(window));
    o.raw("owner", handleJson(GetWindow(window, GW_OWNER))).flag("enabled", IsWindowEnabled(window) != FALSE);
    o.flag("main", window == main).number("thread", threadOf(window)).raw("rect", rectJson(r));
    o.number("exstyle", static_cast<DWORD>(GetWindowLongA(window, GWL_EXSTYLE)));
    o.raw("focus", handleJson(focusOf(window)));
    o.raw("children", childrenJson(window, false));
    items.push_back(o.str());
  }
  return JsonObject().raw("windows", jsonList(items)).str();
}

// A combo box's item count, selected index and shown text. The items themselves are not read:
// Wine does not carry CB_GETLBTEXT between processes.
std::string comboJson(HWND combo) {
  return JsonObject()
      .number("count", send(combo, CB_GETCOUNT, 0, 0))
      .number("selected", send(combo, CB_GETCURSEL, 0, 0))
      .text("text", windowText(combo))
      .str();
}

// Samples the run as fast as the dialog answers until "Go!" is enabled with the progress bar
// hidden, or the time is up; keeps each change of (position, bar shown, "Go!" enabled,
// "Stay On Top" shown).
std::string watchJson(DWORD limitMs) {
  const HWND main = mainWindow();
  const HWND progress = GetDlgItem(main, IDC_PROGRESS), go = GetDlgItem(main, IDOK),
             stay = GetDlgItem(main, IDC_STAY_ON_TOP);
  std::vector<std::string> samples;
  std::string last;
  bool ended = false;
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < limitMs) {
    const bool barShown = IsWindowVisible(progress) != FALSE, goEnabled = IsWindowEnabled(go) != FALSE;
    const std::string sample = jsonList({std::to_string(send(progress, PBM_GETPOS, 0, 0)), barShown ? "true" : "false",
                                         goEnabled ? "true" : "false", IsWindowVisible(stay) ? "true" : "false"});
    if (sample != last) samples.push_back(last = sample);
    if (goEnabled && !barShown) {
      ended = true;
      break;
    }
    Sleep(1);
  }
  return JsonObject().raw("samples", jsonList(samples)).flag("ended", ended).str();
}

// --- the in-process probe -----------------------------------------------------------------

constexpr SIZE_T kProbeCapacity = 65536;  // as the probe expects
constexpr DWORD kProbeLimitMs = 15000;

struct Handle {
  HANDLE value;
  ~Handle() {
    if (value) CloseHandle(value);
  }
};

DWORD runRemote(HANDLE process, LPTHREAD_START_ROUTINE start, LPVOID argument, const char* what) {
  Handle thread{CreateRemoteThread(process, nullptr, 0, start, argument, 0, nullptr)};
  if (!thread.value) throw Failure{"CreateRemoteThread failed: " + std::to_string(GetLastError())};
  if (WaitForSingleObject(thread.value, kProbeLimitMs) != WAIT_OBJECT_0)
    throw Failure{std::string(what) + " did not end"};
  DWORD code = 0;
  GetExitCodeThread(thread.value, &code);
  return code;
}

// Loads tarnwick_ui_probe.dll (beside this program) into Tarnwick.exe and runs its
// probeDialog there. kernel32 sits at the same address in every process, so LoadLibraryA's
// address here is its address there; the probe's own entry is found by its offset.
std::string probeJson() {
  DWORD processId = 0;
  GetWindowThreadProcessId(mainWindow(), &processId);
  Handle process{OpenProcess(PROCESS_ALL_ACCESS, FALSE, processId)};
  if (!process.value) throw Failure{"cannot open the program's process"};
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string dll = path;
  dll = dll.substr(0, dll.find_last_of('\\') + 1) + "tarnwick_ui_probe.dll";
  const HMODULE local = LoadLibraryA(dll.c_str());
  if (!local) throw Failure{"cannot load " + dll};
  const auto entry = reinterpret_cast<const char*>(GetProcAddress(local, "probeDialog"));
  if (!entry) throw Failure{"the probe has no probeDialog"};

  void* buffer = VirtualAllocEx(process.value, nullptr, kProbeCapacity, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  if (!buffer) throw Failure{"VirtualAllocEx failed"};
  std::string answer(kProbeCapacity, '\0');
  WriteProcessMemory(process.value, buffer, dll.c_str(), dll.size() + 1, nullptr);
  const auto loadLibrary = reinterpret_cast<LPTHREAD_START_ROUTINE>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "LoadLibraryA")));
  const DWORD remoteBase = runRemote(process.value, loadLibrary, buffer, "loading the probe");
  if (!remoteBase) throw Failure{"the program could not load the probe"};
  const auto remoteEntry = reinterpret_cast<LPTHREAD_START_ROUTINE>(
      reinterpret_cast<void*>(remoteBase + (entry - reinterpret_cast<const char*>(local))));
  runRemote(process.value, remoteEntry, buffer, "the probe");
  ReadProcessMemory(process.value, buffer, &answer[0], kProbeCapacity, nullptr);
  VirtualFreeEx(process.value, buffer, 0, MEM_RELEASE);
  answer.resize(answer.find('\0'));
  return answer;
}

// --- commands -------------------------------------------------------------------------------

std::string ok() { return "{\"ok\":true}"; }

std::string answered(const JsonAnswer& answer) {
  if (!answer.error.empty()) throw Failure{answer.error};
  return answer.json;
}

std::string run(const std::vector<std::string>& w) {
  const std::string& verb = w[0];
  auto need = [&](std::size_t n) {
    if (w.size() < n + 1) throw Failure{verb + " needs " + std::to_string(n) + " arguments"};
  };
  if (verb == "main") {
    const HWND main = FindWindowA("#32770", "Tarnwick");
    return JsonObject().raw("hwnd", handleJson(main)).flag("visible", main && IsWindowVisible(main)).str();
  }
  if (verb == "state") return stateJson();
  if (verb == "probe") return probeJson();
  if (verb == "windows") return windowsJson();
  if (verb == "click") {  // click WINDOW ID: the button's own click, answered before this returns
    need(2);
    send(childArg(windowArg(w[1]), w[2]), BM_CLICK, 0, 0);
    return ok();
  }
  if (verb == "post-click") {  // post-click WINDOW ID: for buttons that open a modal dialog
    need(2);
    PostMessageA(childArg(windowArg(w[1]), w[2]), BM_CLICK, 0, 0);
    return ok();
  }
  if (verb == "post-command") {  // post-command WINDOW ID
    need(2);
    PostMessageA(windowArg(w[1]), WM_COMMAND, MAKEWPARAM(std::atoi(w[2].c_str()), BN_CLICKED), 0);
    return ok();
  }
  if (verb == "post") {  // post WINDOW MESSAGE WPARAM LPARAM: any message, without waiting
    need(4);
    PostMessageA(windowArg(w[1]), static_cast<UINT>(std::atol(w[2].c_str())),
                 static_cast<WPARAM>(std::strtoul(w[3].c_str(), nullptr, 10)), std::atol(w[4].c_str()));
    return ok();
  }
  if (verb == "settext") {  // settext WINDOW ID "TEXT"
    need(3);
    send(childArg(windowArg(w[1]), w[2]), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(w[3].c_str()));
    return ok();
  }
  if (verb == "gettext") {  // gettext WINDOW ID
    need(2);
    return JsonObject().text("text", windowText(childArg(windowArg(w[1]), w[2]))).str();
  }
  if (verb == "setcheck") {  // setcheck ID STATE, on the main dialog
    need(2);
    send(childArg(mainWindow(), w[1]), BM_SETCHECK, std::atoi(w[2].c_str()), 0);
    return ok();
  }
  if (verb == "combo") {  // combo WINDOW ID
    need(2);
    return comboJson(childArg(windowArg(w[1]), w[2]));
  }
  if (verb == "close") {  // close WINDOW: WM_CLOSE, as the close box sends it
    need(1);
    PostMessageA(windowArg(w[1]), WM_CLOSE, 0, 0);
    return ok();
  }
  if (verb == "watch") {
    need(1);
    return watchJson(static_cast<DWORD>(std::atol(w[1].c_str())));
  }
  if (verb == "resource") {  // resource EXE TYPE NAME
    need(3);
    return answered(resourceJson(w[1], w[2], w[3]));
  }
  if (verb == "version") {  // version EXE KEY...
    need(1);
    return answered(versionJson(w[1], std::vector<std::string>(w.begin() + 2, w.end())));
  }
  throw Failure{"unknown command " + verb};
}

void answer(const std::string& line) {
  const std::string out = line + "\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
}

bool readLine(std::string& line) {
  line.clear();
  char c;
  DWORD got = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &got, nullptr) && got == 1) {
    if (c == '\n') return true;
    if (c != '\r') line += c;
  }
  return !line.empty();
}

}  // namespace

int main() {
  std::string line;
  while (readLine(line)) {
    const std::vector<std::string> w = words(line);
    if (w.empty()) continue;
    if (w[0] == "quit") break;
    try {
      answer(run(w));
    } catch (const Failure& failure) {
      answer(JsonObject().text("error", failure.message).str());
    }
  }
  return 0;
}
