// A test host for the about box: sets the host settings from its command line, opens the box
// as often as asked and logs what it sees, so that tests driving it from outside can compare.
//
//   about_host.exe --log FILE [--openings N] SETTINGS [--next SETTINGS]...
//   SETTINGS: [--build] [--prefer-product] [--mail TEXT] [--subject TEXT] [--picture N] [--no-icon]
//
// The first group of settings is set before the first opening, the group after the n-th
// "--next" before opening n + 1; a setting not given is left as the last clean-up left it.
// "--picture" and "--no-icon" stay for the later openings; the picture is -1 (the logo first)
// unless given, and the icon is the program's own.
// Each opening logs, once the box has painted,
//   open N window=HWND mail=<...> subject=<...>
//   fonts N title=<FACE/HEIGHT/WEIGHT/UNDERLINE> shadow=<...> web=<...> mail=<...>
// then "cursor N hand|arrow|other" whenever the cursor over the box changes, and after it closed
//   closed N result=R slot=HWND build=B prefer=P mail=<...> subject=<...> gdi=COUNT
// The log is flushed line by line; the test polls it. Only the user-interface thread runs here.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "about_box.h"
#include "resource_ids.h"

namespace {

// What one group of the command line sets before its opening.
struct Settings {
  bool build = false;
  bool preferProduct = false;
  std::optional<std::string> mail;
  std::optional<std::string> subject;
  std::optional<int> picture;
  bool noIcon = false;
};

struct Options {
  std::string log;
  int openings = 1;
  std::vector<Settings> groups{1};
};

FILE* Log = nullptr;
HWND HostAboutWindow = nullptr;  // filled by the box through AboutWindowSlot
int Opening = 0;
bool OpenLogged = false;
const char* LastCursor = "";
bool WithIcon = true;

void logLine(const std::string& line) {
  std::fputs((line + "\n").c_str(), Log);
  std::fflush(Log);
}

std::string handleText(HWND window) {
  char text[32];
  std::snprintf(text, sizeof text, "%08lX", static_cast<unsigned long>(reinterpret_cast<UINT_PTR>(window)));
  return text;
}

// Under Wine GetGuiResources is not implemented (it returns 0); there a GDI handle's low word
// alone names its table entry, so the live objects of this process can be counted by asking
// each entry for its type.
unsigned long countGdiObjects() {
  DWORD count = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
  if (count != 0) return count;
  for (UINT_PTR entry = 1; entry < 0x10000; ++entry)
    if (GetObjectType(reinterpret_cast<HGDIOBJ>(entry)) != 0) ++count;
  return count;
}

std::string fontText(int control) {
  LOGFONTA font = {};
  HGDIOBJ handle = reinterpret_cast<HGDIOBJ>(SendDlgItemMessageA(HostAboutWindow, control, WM_GETFONT, 0, 0));
  if (!handle || !GetObjectA(handle, sizeof font, &font)) return "none";
  return std::string(font.lfFaceName) + "/" + std::to_string(font.lfHeight) + "/" + std::to_string(font.lfWeight) +
         "/" + std::to_string(font.lfUnderline);
}

const char* cursorKind(HCURSOR cursor) {
  if (cursor == LoadCursorA(nullptr, IDC_HAND)) return "hand";
  if (cursor == LoadCursorA(nullptr, IDC_ARROW)) return "arrow";
  return "other";
}

// Runs inside the box's modal loop. Timer messages come after painting, so the first tick
// means the box has been drawn at least once.
void CALLBACK watchBox(HWND, UINT, UINT_PTR, DWORD) {
  if (!HostAboutWindow) return;
  if (!OpenLogged) {
    OpenLogged = true;
    logLine("open " + std::to_string(Opening) + " window=" + handleText(HostAboutWindow) + " mail=<" +
            AboutMailAddress + "> subject=<" + AboutMailSubject + ">");
    logLine("fonts " + std::to_string(Opening) + " title=<" + fontText(IDC_ABOUT_TITLE) + "> shadow=<" +
            fontText(IDC_ABOUT_TITLE_SHADOW) + "> web=<" + fontText(IDC_ABOUT_WEB) + "> mail=<" +
            fontText(IDC_ABOUT_MAIL) + ">");
  }
  const char* kind = cursorKind(GetCursor());
  if (std::strcmp(kind, LastCursor) != 0) {
    LastCursor = kind;
    logLine("cursor " + std::to_string(Opening) + " " + kind);
  }
}

bool parseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    bool hasValue = i + 1 < argc;
    Settings& group = options.groups.back();
    if (name == "--next")
      options.groups.emplace_back();
    else if (name == "--build")
      group.build = true;
    else if (name == "--prefer-product")
      group.preferProduct = true;
    else if (name == "--no-icon")
      group.noIcon = true;
    else if (name == "--log" && hasValue)
      options.log = argv[++i];
    else if (name == "--openings" && hasValue)
      options.openings = std::atoi(argv[++i]);
    else if (name == "--mail" && hasValue)
      group.mail = argv[++i];
    else if (name == "--subject" && hasValue)
      group.subject = argv[++i];
    else if (name == "--picture" && hasValue)
      group.picture = std::atoi(argv[++i]);
    else
      return false;
  }
  return !options.log.empty();
}

void applySettings(const Settings& group) {
  if (group.noIcon) WithIcon = false;
  if (group.build) AboutShowBuild = true;
  if (group.preferProduct) AboutPreferProductVersion = true;
  if (group.mail) AboutMailAddress = *group.mail;
  if (group.subject) AboutMailSubject = *group.subject;
  if (group.picture) AboutPictureChoice = *group.picture;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  Options options;
  if (!parseOptions(__argc, __argv, options)) return 2;
  Log = std::fopen(options.log.c_str(), "a");
  if (!Log) return 3;
  logLine("start gdi=" + std::to_string(countGdiObjects()));

  SetTimer(nullptr, 0, 50, watchBox);
  AboutPictureChoice = -1;
  if (int(options.groups.size()) > options.openings) options.openings = int(options.groups.size());
  for (Opening = 1; Opening <= options.openings; ++Opening) {
    if (Opening <= int(options.groups.size())) applySettings(options.groups[Opening - 1]);
    AboutWindowSlot = &HostAboutWindow;
    AboutIcon = WithIcon ? LoadIconA(instance, MAKEINTRESOURCEA(IDI_MAIN)) : nullptr;
    OpenLogged = false;
    LastCursor = "";
    INT_PTR result = DialogBoxParamA(instance, MAKEINTRESOURCEA(IDD_ABOUT), nullptr, AboutDialogProc, 0);
    logLine("closed " + std::to_string(Opening) + " result=" + std::to_string(result) +
            " slot=" + handleText(HostAboutWindow) + " build=" + std::to_string(AboutShowBuild) +
            " prefer=" + std::to_string(AboutPreferProductVersion) + " mail=<" + AboutMailAddress + "> subject=<" +
            AboutMailSubject + "> gdi=" + std::to_string(countGdiObjects()));
  }
  std::fclose(Log);
  return 0;
}
