// Writes the completion scripts for a sample table of the kinds of rows the real table may grow
// (choices with and without '=', a letter taking a number, folders, quotes, brackets and
// colons in the help), so that the packaging test can load and ask them. Usage: FOLDER.
#include <cstdio>
#include <iterator>
#include <string>

#include "options/completion_scripts.h"

namespace {

using tarnwick::Option;
using tarnwick::OptionGroup;
using tarnwick::Takes;
using tarnwick::ValueKind;

// The generator reads only the names, the value and the help, so every row can carry one Option.
const tarnwick::OptionInfo kSampleTable[] = {
    {Option::Find, "layout", 0, Takes::Value, ValueKind::Choice, "keep|dialog", "keep|dialog", OptionGroup::Output,
     "line layout: keep the input's, or the dialog's"},
    {Option::Find, "color", 0, Takes::OptionalValue, ValueKind::Choice, "WHEN", "auto|always|never",
     OptionGroup::Reporting, "colour the diff [auto]: when to"},
    {Option::Find, "jobs", 'j', Takes::Value, ValueKind::Number, "N", "", OptionGroup::Reporting, "run N jobs at once"},
    {Option::Find, "recursive", 'r', Takes::Nothing, ValueKind::None, "", "", OptionGroup::Find,
     "walk folders; don't follow links ('\\' is no escape)"},
    {Option::Find, "output-dir", 'd', Takes::Value, ValueKind::Folder, "DIR", "", OptionGroup::Output,
     "write the results into DIR"},
    {Option::Find, "pattern-file", 'f', Takes::Value, ValueKind::File, "FILE", "", OptionGroup::Find,
     "the patterns, one a line"},
    {Option::Find, "all", 0, Takes::Nothing, ValueKind::None, "", "", OptionGroup::Find, "every match in a line"},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: completion_sample FOLDER\n");
    return 2;
  }
  const std::string failure = tarnwick::writeCompletionScripts(argv[1], kSampleTable, std::size(kSampleTable));
  if (failure.empty()) return 0;
  std::fprintf(stderr, "completion_sample: %s\n", failure.c_str());
  return 1;
}
