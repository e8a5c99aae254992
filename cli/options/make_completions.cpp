// Build-time tool: writes tarnwick-cli's completion scripts from its option table into FOLDER.
// Usage: make_completions FOLDER.
#include <cstdio>
#include <string>

#include "options/completion_scripts.h"
#include "options/option_table.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_completions FOLDER\n");
    return 2;
  }
  const std::string failure = tarnwick::writeCompletionScripts(argv[1], tarnwick::kOptionTable, tarnwick::kOptionCount);
  if (failure.empty()) return 0;
  std::fprintf(stderr, "make_completions: %s\n", failure.c_str());
  return 1;
}
