// Parsing the $-references of a replacement text and expanding them for one match.
#include "match/replacement_template.h"

#include <algorithm>

namespace tarnwick {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

void addText(ReplacementTemplate& parsed, std::string_view text) {
  if (text.empty()) return;
  if (parsed.pieces.empty() || parsed.pieces.back().kind != TemplatePiece::Kind::Text) {
    parsed.pieces.push_back({TemplatePiece::Kind::Text, {}, 0, 0});
  }
  parsed.pieces.back().text.append(text);
}

bool fail(TemplateError& error, std::size_t offset, std::string message) {
  error.message = std::move(message);
  error.offset = offset;
  return false;
}

// Group `number` of the first marker, which numbered references always mean; `shown` is its
// digits as written, since a number too long to count is held at a ceiling.
bool addNumbered(ReplacementTemplate& parsed, const std::vector<GroupNaming>& markers, std::uint64_t number,
                 std::string_view shown, std::size_t offset, TemplateError& error) {
  if (number == 0) {
    parsed.pieces.push_back({TemplatePiece::Kind::Span, {}, 0, 0});
    return true;
  }
  const std::uint32_t count = markers.empty() ? 0 : markers[0].groupCount;
  if (number > count) {
    return fail(error, offset,
                "there is no group " + std::string(shown) + " (the expression has " + std::to_string(count) +
                    (count == 1 ? " group)" : " groups)"));
  }
  parsed.pieces.push_back({TemplatePiece::Kind::Group, {}, 0, static_cast<std::uint32_t>(number)});
  return true;
}

bool addNamed(ReplacementTemplate& parsed, const std::vector<GroupNaming>& markers, std::string_view name,
              std::size_t offset, TemplateError& error) {
  bool found = false;
  TemplatePiece piece{TemplatePiece::Kind::Group, {}, 0, 0};
  for (std::size_t m = 0; m < markers.size(); ++m) {
    for (const auto& [groupName, number] : markers[m].names) {
      if (groupName != name) continue;
      if (found && piece.marker != m) {
        return fail(error, offset, "the group name '" + std::string(name) + "' is in both expressions");
      }
      // A name used twice in one expression (with (?J) or in (?|...)) means its first group.
      if (!found) piece = {TemplatePiece::Kind::Group, {}, m, number};
      found = true;
    }
  }
  if (!found) return fail(error, offset, "there is no group named '" + std::string(name) + "'");
  parsed.pieces.push_back(piece);
  return true;
}

// Two rules of perl's on operators written side by side: an operator right before \E is no
// operator at all, and "\L\u" and "\U\l" mean "\u\L" and "\l\U" (the first byte's case wins).
void addCase(ReplacementTemplate& parsed, char op) {
  parsed.changesCase = true;
  TemplatePiece* last = parsed.pieces.empty() ? nullptr : &parsed.pieces.back();
  const char lastOp = last != nullptr && last->kind == TemplatePiece::Kind::Case ? last->text[0] : 0;
  if (op == 'E' && lastOp != 0 && lastOp != 'E') {
    parsed.pieces.pop_back();
    return;
  }
  const TemplatePiece piece{TemplatePiece::Kind::Case, std::string(1, op), 0, 0};
  if ((op == 'u' && lastOp == 'L') || (op == 'l' && lastOp == 'U')) {
    parsed.pieces.insert(parsed.pieces.end() - 1, piece);
    return;
  }
  parsed.pieces.push_back(piece);
}

// A backslash at text[slash]: adds its meaning and gives where parsing goes on, or fails.
bool addEscape(ReplacementTemplate& parsed, const std::vector<GroupNaming>& markers, std::string_view text,
               std::size_t slash, std::size_t& next, TemplateError& error) {
  if (slash + 1 >= text.size()) return fail(error, slash, "a '\\' ends the text (write \\\\ for a backslash)");
  const char c = text[slash + 1];
  next = slash + 2;
  switch (c) {
    case 'n': addText(parsed, "\n"); return true;
    case 't': addText(parsed, "\t"); return true;
    case '\\':
    case '$': addText(parsed, std::string_view(&c, 1)); return true;
    case 'U':
    case 'L':
    case 'E':
    case 'u':
    case 'l': addCase(parsed, c); return true;
    default: break;
  }
  if (isDigit(c))
    return addNumbered(parsed, markers, static_cast<std::uint64_t>(c - '0'), text.substr(slash + 1, 1), slash, error);
  return fail(error, slash, "'\\" + std::string(1, c) + "' is no escape (write \\\\ for a backslash)");
}

}  // namespace

bool parseTemplate(std::string_view text, const std::vector<GroupNaming>& markers, ReplacementTemplate& parsed,
                   TemplateError& error, bool backslashEscapes) {
  parsed.pieces.clear();
  parsed.changesCase = false;
  const char* const specials = backslashEscapes ? "$\\" : "$";
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t dollar = text.find_first_of(specials, i);
    addText(parsed, text.substr(i, dollar == std::string_view::npos ? std::string_view::npos : dollar - i));
    if (dollar == std::string_view::npos) break;
    const std::size_t after = dollar + 1;
    if (text[dollar] == '\\') {
      if (!addEscape(parsed, markers, text, dollar, i, error)) return false;
    } else if (after < text.size() && text[after] == '$') {
      addText(parsed, "$");
      i = after + 1;
    } else if (after < text.size() && isDigit(text[after])) {
      if (after + 1 < text.size() && isDigit(text[after + 1])) {
        const std::string digits(text.substr(after, 2));
        return fail(error, dollar,
                    "'$" + digits + "' is ambiguous: write ${" + digits + "} for group " + digits + ", or ${" +
                        digits.substr(0, 1) + "}" + digits.substr(1) + " for group " + digits.substr(0, 1) + " and a " +
                        digits.substr(1));
      }
      if (!addNumbered(parsed, markers, static_cast<std::uint64_t>(text[after] - '0'), text.substr(after, 1), dollar,
                       error))
        return false;
      i = after + 1;
    } else if (after < text.size() && text[after] == '{') {
      const std::size_t close = text.find('}', after + 1);
      if (close == std::string_view::npos) return fail(error, dollar, "'${' without its closing '}'");
      const std::string_view inside = text.substr(after + 1, close - after - 1);
      if (inside.empty()) return fail(error, dollar, "'${}' names no group");
      bool allDigits = true;
      for (char c : inside) allDigits = allDigits && isDigit(c);
      if (allDigits) {
        std::uint64_t number = 0;
        for (char c : inside) number = number > 100000000 ? number : number * 10 + static_cast<std::uint64_t>(c - '0');
        if (!addNumbered(parsed, markers, number, inside, dollar, error)) return false;
      } else if (!addNamed(parsed, markers, inside, dollar, error)) {
        return false;
      }
      i = close + 1;
    } else {
      return fail(error, dollar, "'$' must be followed by a digit, {name} or another '$' (write $$ for a dollar sign)");
    }
  }
  return true;
}

std::string describeTemplateError(std::string_view text, const TemplateError& error) {
  return describeAtOffset(text, error.message, error.offset);
}

namespace {

char upperCase(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char lowerCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The case operators as perl reads them: \U and \L wrap the rest in uc() or lc(), \u and \l
// wrap it in ucfirst() or lcfirst(), \E closes the innermost \U or \L and every wrap inside it,
// and a new \U or \L first closes every wrap up to and with the last \U or \L. So a \u waits
// over empty groups for its byte, the outer of two wraps has the last word on a byte, and a \u
// inside an \L is undone by the lc() around it.
struct CaseState {
  struct Wrap {
    char op;
    bool used;  // \u and \l: their byte has come
  };
  std::vector<Wrap> wraps;

  void apply(char op) {
    if (op == 'E') {
      while (!wraps.empty() && (wraps.back().op == 'u' || wraps.back().op == 'l')) wraps.pop_back();
      if (!wraps.empty()) wraps.pop_back();
      return;
    }
    if (op == 'U' || op == 'L') {
      auto whole = [](const Wrap& w) { return w.op == 'U' || w.op == 'L'; };
      while (std::any_of(wraps.begin(), wraps.end(), whole)) wraps.pop_back();
    }
    wraps.push_back({op, false});
  }
  char withCase(char c) {
    for (auto w = wraps.rbegin(); w != wraps.rend(); ++w) {
      if (w->op == 'U' || w->op == 'L') {
        c = w->op == 'U' ? upperCase(c) : lowerCase(c);
      } else if (!w->used) {
        c = w->op == 'u' ? upperCase(c) : lowerCase(c);
        w->used = true;
      }
    }
    return c;
  }
  void append(std::string& out, std::string_view bytes) {
    if (wraps.empty()) {
      out.append(bytes);
      return;
    }
    for (char c : bytes) out += withCase(c);
  }
};

}  // namespace

void expandTemplate(const ReplacementTemplate& parsed, std::string_view line, GroupSpan span,
                    std::initializer_list<const GroupSpans*> markerGroups, std::string& out) {
  CaseState cases;
  for (const TemplatePiece& piece : parsed.pieces) {
    std::string_view bytes;
    switch (piece.kind) {
      case TemplatePiece::Kind::Text: bytes = piece.text; break;
      case TemplatePiece::Kind::Span: bytes = line.substr(span.start, span.stop - span.start); break;
      case TemplatePiece::Kind::Group: {
        if (piece.marker >= markerGroups.size() || markerGroups.begin()[piece.marker] == nullptr) break;
        const GroupSpans& groups = *markerGroups.begin()[piece.marker];
        if (piece.group >= groups.size() || groups[piece.group].start == kUnsetGroup.start) break;
        const GroupSpan& g = groups[piece.group];
        bytes = line.substr(g.start, g.stop - g.start);
        break;
      }
      case TemplatePiece::Kind::Case: cases.apply(piece.text[0]); continue;
    }
    if (parsed.changesCase) {
      cases.append(out, bytes);
    } else {
      out.append(bytes);
    }
  }
}

RegexSearch rewriteWithRegex(const RegexEdit& edit, RegexScratch& scratch, std::string_view line, std::string& out,
                             std::size_t& count, std::string& failure) {
  out.clear();
  count = 0;
  RegexCursor cursor;
  GroupSpans groups;
  std::size_t copied = 0;
  for (;;) {
    const RegexSearch found = nextRegexMatch(edit.regex, scratch, line, cursor, groups, failure);
    if (found == RegexSearch::Failed) return found;
    if (found == RegexSearch::NotFound) break;
    ++count;
    out.append(line, copied, groups[0].start - copied);
    expandTemplate(edit.replacement, line, groups[0], {&groups}, out);
    copied = groups[0].stop;
    if (!edit.all) break;
  }
  out.append(line, copied, std::string_view::npos);
  return count > 0 ? RegexSearch::Found : RegexSearch::NotFound;
}

}  // namespace tarnwick
