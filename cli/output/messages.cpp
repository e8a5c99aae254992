// Failures and the escaping of names in messages.
#include "output/messages.h"

#include <cstdio>

namespace tarnwick {

namespace {

// Turns control bytes into visible escapes, one byte at a time, for both quoted and printable, and
// wraps a message as a Failure; bytes from 0x80 up pass unchanged, which keeps UTF-8 whole.
void appendEscaped(std::string& to, unsigned char byte) {
  switch (byte) {
    case '\n': to += "\\n"; return;
    case '\r': to += "\\r"; return;
    case '\t': to += "\\t"; return;
    default: break;
  }
  if (byte < 0x20 || byte == 0x7F) {
    // Three digits each time, so that a digit following in the text stays apart from the escape:
    // ESC gives \033.
    char octal[8];
    std::snprintf(octal, sizeof octal, "\\%03o", byte);
    to += octal;
    return;
  }
  to += static_cast<char>(byte);
}

}  // namespace

Failure failure(std::string message) {
  Failure result;
  result.message = std::move(message);
  return result;
}

std::string quoted(const std::string& text) {
  std::string result = "'";
  for (const char c : text) appendEscaped(result, static_cast<unsigned char>(c));
  return result + "'";
}

std::string printable(const std::string& line) {
  std::string result;
  for (const char c : line) appendEscaped(result, static_cast<unsigned char>(c));
  return result;
}

}  // namespace tarnwick
