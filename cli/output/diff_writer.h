// The preview: a unified diff of a file's bytes before and after its edit, as `diff -u` and
// `git diff` write one, so that `git apply` and `patch -p1` give exactly the edited bytes. Pure:
// bytes in, text out; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "output/terminal_colour.h"

namespace tarnwick {

constexpr std::size_t kDefaultDiffContext = 3;

// A line is every byte up to and including its LF; a CR is data like any other byte, so a CR LF
// file's diff carries its CRs. The last line without an LF is followed by
// "\ No newline at end of file". Empty when the bytes are the same.
std::string unifiedDiff(const std::string& path, std::string_view before, std::string_view after,
                        std::size_t context = kDefaultDiffContext, const DiffPalette& palette = DiffPalette{});

// A header's name as git writes it: prefix and path, in double quotes with C escapes (octal for
// bytes outside printable ASCII) when the path holds such a byte, '"' or '\'.
std::string quotedDiffName(const std::string& prefix, const std::string& path);

}  // namespace tarnwick
