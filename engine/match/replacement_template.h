// The replacement text of a regular-expression edit: literal bytes with references to the match.
// Parsed once per run against the expressions' groups; expanding is pure. Any thread.
//
//   $0        the replaced span (the whole match; with markers, the span that is replaced)
//   $1 … $9   a group of the first marker (or of the only expression)
//   ${N}      group N, any number
//   ${name}   a named group, of whichever marker has it
//   $$        one dollar sign
// Any other '$' is an error, and so is a group the expressions do not have. "$10" is refused
// too (perl reads it as group 10, this syntax as $1 then 0): ${10} or ${1}0 say which.
//
// With backslash escapes (the keep layout; the dialog layout takes a backslash as it is), as perl
// and sed give them:
//   \0 … \9   the span and the groups, as $0 … $9 (always one digit: \10 is \1 then 0)
//   \n \t \\ \$   a line feed, a TAB, a backslash, a dollar sign
//   \U \L     the rest upper or lower case (ASCII letters), until \E or the other one
//   \u \l     the next byte upper or lower case
// with perl's rules where they meet (see CaseState). Any other backslash is an error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "match/regex_matcher.h"

namespace tarnwick {

struct TemplatePiece {
  enum class Kind { Text, Span, Group, Case };
  Kind kind = Kind::Text;
  std::string text;         // Text; Case: the letter of the operator, U L E u or l
  std::size_t marker = 0;   // Group: which expression's groups
  std::uint32_t group = 0;  // Group: the number in that expression
};

struct ReplacementTemplate {
  std::vector<TemplatePiece> pieces;
  bool changesCase = false;  // a Case piece is among them
};

// A bad template: what is wrong and the offset of the '$' it concerns.
struct TemplateError {
  std::string message;
  std::size_t offset = 0;
};

// markers: the groups of each expression in order (one for --find, the begin and the end
// marker for spans). A name found in two of them is an error, since it would be ambiguous.
bool parseTemplate(std::string_view text, const std::vector<GroupNaming>& markers, ReplacementTemplate& parsed,
                   TemplateError& error, bool backslashEscapes = false);

// The template's text with the same caret display as a bad expression (see regex_matcher.h).
std::string describeTemplateError(std::string_view text, const TemplateError& error);

// Appends the expansion to out. span is what $0 stands for; markerGroups[i] holds the groups of
// marker i as found in this line (an unset group, or one the match data lacks, expands to nothing).
void expandTemplate(const ReplacementTemplate& parsed, std::string_view line, GroupSpan span,
                    std::initializer_list<const GroupSpans*> markerGroups, std::string& out);

// One line rewritten by a single expression: the first match, or with all every match by perl's
// rules, each replaced by the template's expansion. out receives the whole new line and count
// the number of matches; Failed leaves the reason in failure (out is then incomplete).
struct RegexEdit {
  const Regex& regex;
  const ReplacementTemplate& replacement;
  bool all = false;
};
RegexSearch rewriteWithRegex(const RegexEdit& edit, RegexScratch& scratch, std::string_view line, std::string& out,
                             std::size_t& count, std::string& failure);

}  // namespace tarnwick
