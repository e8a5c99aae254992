// The command line's file layer on Windows: names in UTF-8, turned into UTF-16 for the wide ("W")
// calls, and into the "\\?\" form when they are too long for the plain one. Only the name calls
// differ from the system's file layer; the handle calls are the same. The dialog keeps the
// system's own (systemFiles()), with its names in the ANSI code page. Any thread; no shared state.
#pragma once

#include <string>

#include "io/file_system.h"

namespace tarnwick {

// Lives as long as the program. Built on Windows only.
FileSystem& wideSystemFiles();

// UTF-8 to UTF-16 and back; bytes that are no UTF-8 become U+FFFD. wideName gives the "\\?\"
// form of the full path once a name is near the 260-character limit (a folder's is 248), and
// the name itself below it, so that short names, devices ("NUL") and relative names keep their
// plain meaning.
std::wstring wideText(const std::string& text);
std::string utf8Text(const std::wstring& text);
std::wstring wideName(const std::string& name);

}  // namespace tarnwick
