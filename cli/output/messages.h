// The command line's exit statuses and failures as values, and how a message names what the
// user typed. Pure; any thread.
#pragma once

#include <string>

namespace tarnwick {

// The documented exit statuses.
constexpr int kExitSuccess = 0;
constexpr int kExitJobMessage = 1;  // the job gave a message, or the in-place move failed
constexpr int kExitUsage = 2;
constexpr int kExitNoMatch = 3;  // --must-match, and no line matched
constexpr int kExitInterrupted = 130;
// Standard output is a pipe whose reader has gone: 128 + SIGPIPE, as the shell reports a tool
// killed by it.
constexpr int kExitBrokenPipe = 141;

// A step that did not work: the line for standard error (without "tarnwick-cli: ") and the exit
// status it calls for. An empty message is success.
struct Failure {
  std::string message;
  int status = 1;

  bool failed() const { return !message.empty(); }
};

inline Failure succeeded() { return {}; }
Failure failure(std::string message);

// 'TEXT' with every control byte as an escape (\n, \t, \033), so that an argument in a message
// never reaches the terminal raw. A backslash stays as it is: Windows names are full of them.
std::string quoted(const std::string& text);

// The same escapes for a whole line, for text that carries no quotes of its own.
std::string printable(const std::string& line);

}  // namespace tarnwick
