// File types by name (c, cpp, py, rust, make, ...), each a list of globs on a file's last name,
// as ripgrep names them, for --type, --type-not and --type-list. Constant data and pure
// functions; any thread.
#pragma once

#include <string>
#include <vector>

namespace tarnwick {

struct FileType {
  const char* name;
  const char* globs;  // separated by ", ", as --type-list shows them
};

extern const FileType kFileTypes[];
extern const std::size_t kFileTypeCount;

// The special name that stands for every type at once.
inline constexpr const char* kAllTypes = "all";

// The globs of a type name ("all": of every type); false when there is no such type.
bool typeGlobs(const std::string& name, std::vector<std::string>& globs);

// Every type name and "all", separated by '|', for the completions of --type and --type-not.
const char* typeNameChoices();

// The text of --type-list: "name: glob, glob" a line, in the order of the names.
std::string typeListText();

// Which types a walked file must be of (any of chosen, when any are chosen) and must not be of
// (none of refused); the globs of each, resolved from the names.
struct TypeRules {
  std::vector<std::string> chosen;
  std::vector<std::string> refused;
};

// Resolves the names; on an unknown one gives false and that name in unknown.
bool makeTypeRules(const std::vector<std::string>& types, const std::vector<std::string>& typesNot, TypeRules& rules,
                   std::string& unknown);

// A refused type wins over a chosen one, as in ripgrep (-t c -T cpp leaves out a.h).
bool typeAllows(const TypeRules& rules, const std::string& relativePath);

}  // namespace tarnwick
