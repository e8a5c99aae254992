// The command line's own matching (--regex, --ignore-case, --word, --map) made ready before the
// run: expressions compiled, the pairs file read and checked, the replacement's $-references
// checked. Main thread, before the job starts.
#pragma once

#include <string>

#include "options/arguments.h"
#include "match/edit_matcher.h"

namespace tarnwick {

// Whether the settings ask for more than the dialog's rule (exact literals, first match).
bool usesEditMatcher(const CliSettings& settings);

// Reads --replace-with-file's FILE whole into replaceValue (its $ kept as they are for an
// expression); gives a usage error naming the file, or "".
std::string loadReplacementFile(CliSettings& settings);

// Builds the matcher; gives a usage error (its first line names the option, a bad expression or
// template adds the text and a caret under the fault) or "" when it is ready. With an empty find
// text it builds nothing and gives "", so that the job refuses the run with its own message.
std::string prepareEditMatcher(const CliSettings& settings, EditMatcher& matcher, bool& built);

}  // namespace tarnwick
