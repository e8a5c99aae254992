// Reading KEY<TAB>VALUE lines, with the errors that name their line.
#include "match/map/key_map.h"

#include <unordered_map>

#include "match/literal_search.h"

namespace tarnwick {

// Walks the text line by line, remembering each KEY with its line number so that a repeat can name
// both lines. It stops at the first bad line, leaving in entries the pairs read before it; an
// empty text gives true and no entries.
bool parseKeyMap(std::string_view text, bool ignoreCase, std::vector<KeyMapEntry>& entries, KeyMapError& error) {
  entries.clear();
  std::unordered_map<std::string, std::size_t> firstLine;
  std::size_t lineNumber = 0;
  for (std::size_t start = 0; start < text.size();) {
    ++lineNumber;
    std::size_t end = text.find('\n', start);
    // A final LF starts no further line: for "a<TAB>b<LF>" next is 4, the size, and the loop ends.
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // end is below the size only where a LF was found, so a CR ending an unterminated last line
    // stays in VALUE.
    if (end < text.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    start = next;

    error.lineNumber = lineNumber;
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) {
      error.message = line.empty() ? "an empty line (each line is KEY, a TAB, VALUE)"
                                   : "no TAB between KEY and VALUE (each line is KEY, a TAB, VALUE)";
      return false;
    }
    if (tab == 0) {
      error.message = "the KEY is empty";
      return false;
    }
    KeyMapEntry entry{std::string(line.substr(0, tab)), std::string(line.substr(tab + 1))};
    // Only the lookup is folded; entry.key keeps its case. emplace leaves an existing element
    // alone, so seen holds the earlier line.
    const auto [seen, added] = firstLine.emplace(ignoreCase ? foldText(entry.key) : entry.key, lineNumber);
    if (!added) {
      error.message = "the KEY '" + entry.key + "' is already on line " + std::to_string(seen->second) +
                      (ignoreCase ? " (ignoring case)" : "");
      return false;
    }
    entries.push_back(std::move(entry));
  }
  // Clears the number that the last good line left.
  error = {};
  return true;
}

}  // namespace tarnwick
