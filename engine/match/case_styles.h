// The case styles of a name (snake_case, SCREAMING_SNAKE, camelCase, PascalCase, kebab-case and
// the rest) for a rename that keeps each place's style: a find text and its replacement become
// the pairs of a map, one for every style. Pure; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "match/map/key_map.h"

namespace tarnwick {

// The words of a name: split at '_', '-' and spaces (which are dropped) and where the case
// changes: before an upper-case letter that follows a lower-case letter or a digit ("fooBar",
// "utf8Name"), and before the last of a run of capitals that a lower-case letter follows
// ("HTMLParser" is HTML and Parser). Digits stay with the word before them; any other byte is
// part of its word. Only ASCII letters have a case.
std::vector<std::string> splitWords(std::string_view name);

// One pair for each style: the find text in that style and the replacement in the same one,
// first the two as typed. Where styles give the same key (a one-word find text is "foo" in
// snake, kebab and camel case alike) the first pair is kept, and the styles come in the order
// that makes the likely one first: that of the find text's separator, or of the replacement's
// when the find text is one word.
std::vector<KeyMapEntry> caseStylePairs(std::string_view find, std::string_view replacement);

}  // namespace tarnwick
