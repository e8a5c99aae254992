// 8-bit code pages through MultiByteToWideChar and WideCharToMultiByte: the texts of a run turned
// from UTF-8 into the input's page.
#include <windows.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <string_view>

#include "options/text_encodings.h"
#include "platform/platform.h"

namespace tarnwick {

namespace {

// An empty text is no number, so a bare "cp" or "windows" names no page.
bool allDigits(const std::string& text) {
  if (text.empty()) return false;
  for (const char c : text) {
    // isdigit is undefined for a negative char, which a byte from 0x80 up can be.
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// The code page's number, 0 when the name says none.
UINT codePageNumber(const std::string& name) {
  const std::string key = foldedEncodingName(name);
  if (key == "latin1" || key == "l1") return 28591;
  if (key == "koi8r") return 20866;
  if (key == "koi8u") return 21866;
  // The empty prefix comes last and fits every key, so a bare "1252" is taken as a number too;
  // "cp1252" leaves "1252" after the second prefix.
  for (const char* prefix : {"iso8859", "cp", "windows", "ibm", ""}) {
    const std::string lead(prefix);
    if (key.compare(0, lead.size(), lead) != 0) continue;
    const std::string number = key.substr(lead.size());
    // At most five digits, so the value stays within 99999 and the conversion cannot overflow.
    if (!allDigits(number) || number.size() > 5) continue;
    const UINT value = static_cast<UINT>(std::strtoul(number.c_str(), nullptr, 10));
    // Part 15 gives 28605; part 0 or 17 gives 0, no page.
    return lead == "iso8859" ? (value >= 1 && value <= 16 ? 28590 + value : 0) : value;
  }
  return 0;
}

}  // namespace

bool codePageUsable(const std::string& name, std::string& failure) {
  const UINT page = codePageNumber(name);
  CPINFO info{};
  // 0 must be refused before GetCPInfo, which would take it as CP_ACP, the system's own ANSI page.
  if (page == 0 || page == CP_UTF8 || page == CP_UTF7 || !GetCPInfo(page, &info)) {
    failure = "--encoding: no code page named '" + name + "' on this system";
    return false;
  }
  if (info.MaxCharSize != 1) {
    failure = "--encoding: '" + name + "' is no 8-bit code page with ASCII as it is";
    return false;
  }
  return true;
}

bool encodeInCodePage(std::string_view utf8, const std::string& name, std::string& out, std::string& failure) {
  const UINT page = codePageNumber(name);
  out.clear();
  // Both conversions fail on a length of 0, so an empty text is answered here.
  if (utf8.empty()) return true;
  const int size = static_cast<int>(utf8.size());
  // The first call only measures; with this flag malformed UTF-8 gives 0 instead of replacement
  // characters.
  const int wideSize = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
  if (wideSize <= 0) {
    failure = "not valid UTF-8";
    return false;
  }
  std::wstring wide(static_cast<std::size_t>(wideSize), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, wide.data(), wideSize);
  BOOL usedDefault = FALSE;
  const int bytes =
      WideCharToMultiByte(page, WC_NO_BEST_FIT_CHARS, wide.data(), wideSize, nullptr, 0, nullptr, &usedDefault);
  // Without best fit, a character the page lacks sets usedDefault instead of quietly becoming a
  // similar one.
  if (bytes <= 0 || usedDefault) {
    failure = "a character cannot be written in " + name;
    return false;
  }
  out.assign(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(page, WC_NO_BEST_FIT_CHARS, wide.data(), wideSize, out.data(), bytes, nullptr, &usedDefault);
  if (usedDefault) {
    failure = "a character cannot be written in " + name;
    return false;
  }
  return true;
}

}  // namespace tarnwick
