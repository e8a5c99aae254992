// tarnwick-cli's completion scripts for bash, zsh and fish, written from an option table (the
// program's own, kOptionTable, at build time), so that they offer exactly what --help lists:
// file names for File values, folders for Folder, the fixed values for Choice. Any thread.
#pragma once

#include <cstddef>
#include <string>

#include "options/option_table.h"

namespace tarnwick {

// Writes FOLDER/tarnwick-cli.bash, FOLDER/_tarnwick-cli (zsh) and FOLDER/tarnwick-cli.fish.
// Returns "" or what went wrong.
std::string writeCompletionScripts(const std::string& folder, const OptionInfo* table, std::size_t count);

}  // namespace tarnwick
