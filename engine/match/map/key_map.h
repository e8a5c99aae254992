// The pairs file of a many-literal edit: one KEY<TAB>VALUE a line. Pure; any thread.
//
// A line ends at LF, and a CR right before the LF belongs to the line end, so a file written on
// Windows reads the same. The first TAB separates KEY from VALUE; VALUE may hold more TABs and
// may be empty. A line without a TAB (an empty line too), an empty KEY and a KEY given twice are
// errors naming the line (with ignoreCase, keys that differ only in case are the same KEY).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

struct KeyMapEntry {
  std::string key;
  std::string value;
};

struct KeyMapError {
  std::size_t lineNumber = 0;  // from 1
  std::string message;
};

bool parseKeyMap(std::string_view text, bool ignoreCase, std::vector<KeyMapEntry>& entries, KeyMapError& error);

}  // namespace tarnwick
