// Resources and the version block of a program file, read for the Win32 test drivers and
// answered as JSON (win32_json.h): the raw bytes of one resource, for the test scripts to take
// apart, and the version texts as the about box asks for them, through the version API. No
// state; any thread.
#pragma once

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "win32_json.h"

// A JSON answer, or the reason there is none.
struct JsonAnswer {
  std::string json;
  std::string error;  // empty when json holds the answer
};

namespace resource_detail {

// A type or name as the command line gives it: digits are an ordinal, anything else a name.
inline LPCSTR resourceName(const std::string& word) {
  if (!word.empty() && word[0] >= '0' && word[0] <= '9') return MAKEINTRESOURCEA(std::atoi(word.c_str()));
  return word.c_str();
}

inline BOOL CALLBACK collectLanguage(HMODULE, LPCSTR, LPCSTR, WORD language, LONG_PTR list) {
  reinterpret_cast<std::vector<WORD>*>(list)->push_back(language);
  return TRUE;
}

inline std::string fourNumbers(DWORD high, DWORD low) {
  return jsonList({std::to_string(HIWORD(high)), std::to_string(LOWORD(high)), std::to_string(HIWORD(low)),
                   std::to_string(LOWORD(low))});
}

}  // namespace resource_detail

// {"languages": [...], "hex": "..."}: every language the resource TYPE/NAME of the program
// file has, and the bytes of the first of them.
inline JsonAnswer resourceJson(const std::string& path, const std::string& type, const std::string& name) {
  using namespace resource_detail;
  const HMODULE module = LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!module) return {"", "cannot load " + path + " (error " + std::to_string(GetLastError()) + ")"};
  std::vector<WORD> languages;
  EnumResourceLanguagesA(module, resourceName(type), resourceName(name), collectLanguage,
                         reinterpret_cast<LONG_PTR>(&languages));
  const HRSRC found =
      languages.empty() ? nullptr : FindResourceExA(module, resourceName(type), resourceName(name), languages[0]);
  if (!found) {
    FreeLibrary(module);
    return {"", "no resource " + type + "/" + name + " in " + path};
  }
  const auto* bytes = static_cast<const unsigned char*>(LockResource(LoadResource(module, found)));
  const DWORD size = SizeofResource(module, found);
  std::string hex;
  for (DWORD i = 0; i < size; ++i) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
    hex += pair;
  }
  FreeLibrary(module);
  std::vector<std::string> languageList;
  for (WORD language : languages) languageList.push_back(std::to_string(language));
  return {JsonObject().raw("languages", jsonList(languageList)).text("hex", hex).str(), ""};
}

// {"file": [4], "product": [4], "translation": [2], "table": "...", "strings": {KEY: TEXT}}: the
// fixed version numbers, the first translation (absent without one) and, of the keys asked for,
// the string values of the table that translation names ("080004b0" without one), as the about
// box reads them.
inline JsonAnswer versionJson(const std::string& path, const std::vector<std::string>& keys) {
  using namespace resource_detail;
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
  std::vector<char> block(size);
  if (size == 0 || !GetFileVersionInfoA(path.c_str(), 0, size, block.data())) return {"", "no version block"};
  void* value = nullptr;
  UINT length = 0;
  JsonObject out;
  if (VerQueryValueA(block.data(), "\\", &value, &length) && length >= sizeof(VS_FIXEDFILEINFO)) {
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    out.raw("file", fourNumbers(fixed->dwFileVersionMS, fixed->dwFileVersionLS));
    out.raw("product", fourNumbers(fixed->dwProductVersionMS, fixed->dwProductVersionLS));
  }
  std::string table = "080004b0";
  if (VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &value, &length) && length >= 2 * sizeof(WORD)) {
    const WORD* entry = static_cast<const WORD*>(value);
    out.raw("translation", jsonList({std::to_string(entry[0]), std::to_string(entry[1])}));
    char name[16];
    std::snprintf(name, sizeof name, "%04X%04X", entry[0], entry[1]);
    table = name;
  }
  JsonObject strings;
  for (const std::string& key : keys) {
    const std::string query = "\\StringFileInfo\\" + table + "\\" + key;
    if (VerQueryValueA(block.data(), query.c_str(), &value, &length) && length > 0)
      strings.text(key.c_str(), static_cast<const char*>(value));
  }
  return {out.text("table", table).raw("strings", strings.str()).str(), ""};
}
