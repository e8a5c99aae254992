// JSON out for the Win32 test drivers (the dialog's, its in-process probe, the about box's): a
// tiny writer, enough for flat objects and lists. Every byte outside printable ASCII goes out
// as \u00XX, so the output is ASCII whatever the code page and a reader recovers the exact
// ANSI bytes as Latin-1. No state; any thread.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include <windows.h>

inline std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c > 0x7E) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Builds one JSON object; values already in JSON form go in through `raw`.
struct JsonObject {
  std::string body;
  JsonObject& raw(const char* key, const std::string& json) {
    body += (body.empty() ? "" : ",") + quoted(key) + ":" + json;
    return *this;
  }
  JsonObject& text(const char* key, const std::string& value) { return raw(key, quoted(value)); }
  JsonObject& number(const char* key, long long value) { return raw(key, std::to_string(value)); }
  JsonObject& flag(const char* key, bool value) { return raw(key, value ? "true" : "false"); }
  std::string str() const { return "{" + body + "}"; }
};

inline std::string jsonList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
  return out + "]";
}

inline std::string rectJson(const RECT& r) {
  return jsonList({std::to_string(r.left), std::to_string(r.top), std::to_string(r.right), std::to_string(r.bottom)});
}

inline std::string handleJson(const void* handle) { return std::to_string(reinterpret_cast<UINT_PTR>(handle)); }
