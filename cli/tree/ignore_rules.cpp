// Wildcards as a small automaton: the pattern becomes a row of steps and the text is read once,
// keeping the set of steps it may have reached, so no pattern of stars takes more than the
// pattern's length times the text's. Above it, the lines of ignore files as git reads them.
#include "tree/ignore_rules.h"

#include <algorithm>
#include <bitset>
#include <cctype>
#include <cstring>

namespace tarnwick {

namespace {

enum class Step {
  Byte,         // one given byte
  AnyOne,       // '?'
  Class,        // "[...]"
  Star,         // '*': any run of bytes, but not across a '/' when matching paths
  AnyRun,       // "**" that crosses folders: any run of bytes at all
  FoldersOpen,  // "**/": no folder at all, or any run of bytes ending in '/' ...
  FoldersRun,   // ... whose inside this is; left after a '/'
};

struct Token {
  Step step = Step::Byte;
  unsigned char byte = 0;
  std::bitset<256> set;
};

unsigned char lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

// A pattern of a file in folder `base` speaks only of the paths below that folder.
bool startsWith(const std::string& path, const std::string& base, bool foldCase) {
  if (path.size() <= base.size()) return false;
  for (std::size_t i = 0; i < base.size(); ++i) {
    const unsigned char a = static_cast<unsigned char>(path[i]);
    const unsigned char b = static_cast<unsigned char>(base[i]);
    if (a != b && !(foldCase && lower(a) == lower(b))) return false;
  }
  return true;
}

struct NamedClass {
  const char* name;
  int (*test)(int);
};

int isBlank(int c) { return c == ' ' || c == '\t'; }

// The POSIX classes, over ASCII only: names are bytes, not characters.
bool addNamedClass(std::string_view name, std::bitset<256>& set) {
  static const NamedClass kClasses[] = {
      {"alnum", [](int c) { return static_cast<int>(std::isalnum(c) != 0); }},
      {"alpha", [](int c) { return static_cast<int>(std::isalpha(c) != 0); }},
      {"blank", isBlank},
      {"cntrl", [](int c) { return static_cast<int>(std::iscntrl(c) != 0); }},
      {"digit", [](int c) { return static_cast<int>(c >= '0' && c <= '9'); }},
      {"graph", [](int c) { return static_cast<int>(std::isgraph(c) != 0); }},
      {"lower", [](int c) { return static_cast<int>(c >= 'a' && c <= 'z'); }},
      {"print", [](int c) { return static_cast<int>(std::isprint(c) != 0); }},
      {"punct", [](int c) { return static_cast<int>(std::ispunct(c) != 0); }},
      {"space", [](int c) { return static_cast<int>(std::isspace(c) != 0); }},
      {"upper", [](int c) { return static_cast<int>(c >= 'A' && c <= 'Z'); }},
      {"xdigit", [](int c) { return static_cast<int>(std::isxdigit(c) != 0); }},
  };
  for (const NamedClass& known : kClasses) {
    if (name != known.name) continue;
    for (int c = 0; c < 128; ++c) {
      if (known.test(c)) set.set(static_cast<std::size_t>(c));
    }
    return true;
  }
  return false;
}

enum class ClassEnd { Closed, Unclosed, Broken };

// Reads "[...]" from just after its '['; on Closed, `p` is just after the closing ']'.
ClassEnd readClass(std::string_view pattern, std::size_t& p, WildcardDialect dialect, bool foldCase, Token& token) {
  std::size_t i = p;
  bool negate = false;
  if (i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^')) {
    negate = true;
    ++i;
  }
  // Members alone, members of ranges and of named classes: git folds case differently in each.
  std::bitset<256> singles;
  std::bitset<256> ranges;
  std::bitset<256> named;
  bool first = true;
  while (i < pattern.size() && (first || pattern[i] != ']')) {
    first = false;
    if (dialect == WildcardDialect::Git && pattern[i] == '[' && i + 1 < pattern.size() && pattern[i + 1] == ':') {
      const std::size_t close = pattern.find(']', i + 2);
      if (close == std::string_view::npos) return ClassEnd::Unclosed;
      if (close >= i + 3 && pattern[close - 1] == ':') {
        const std::string_view name = pattern.substr(i + 2, close - 1 - (i + 2));
        // Folding, either case class takes every letter.
        if (!addNamedClass(foldCase && (name == "upper" || name == "lower") ? "alpha" : name, named)) {
          return ClassEnd::Broken;
        }
        i = close + 1;
        continue;
      }
      // No ":]" before the next ']': the '[' is a member like any other.
    }
    unsigned char low = static_cast<unsigned char>(pattern[i]);
    if (low == '\\' && i + 1 < pattern.size()) low = static_cast<unsigned char>(pattern[++i]);
    ++i;
    if (i + 1 < pattern.size() && pattern[i] == '-' && pattern[i + 1] != ']') {
      unsigned char high = static_cast<unsigned char>(pattern[i + 1]);
      if (high == '\\' && i + 2 < pattern.size()) high = static_cast<unsigned char>(pattern[++i + 1]);
      i += 2;
      for (unsigned c = low; c <= high; ++c) ranges.set(c);
    } else {
      singles.set(low);
    }
  }
  if (i >= pattern.size()) return ClassEnd::Unclosed;
  p = i + 1;
  std::bitset<256> set = singles | ranges | named;
  // Folded before it is negated: "[!a]" must not take 'a' back through 'A'.
  for (unsigned b = 'A'; foldCase && b <= 'Z'; ++b) {
    if (dialect == WildcardDialect::Glob) {
      if (set[b] || set[b + 32]) set.set(b).set(b + 32);
      continue;
    }
    // git lowers the name's letter and compares it with a member alone as written, so "[A]"
    // takes no letter at all and "[a]" both; a range is also tried with the letter upper case.
    const bool taken = singles[b + 32] || ranges[b + 32] || ranges[b] || named[b + 32];
    set.set(b, taken).set(b + 32, taken);
  }
  token.step = Step::Class;
  token.set = negate ? ~set : set;
  return ClassEnd::Closed;
}

// The steps of a pattern; false when the pattern can match nothing at all.
bool compile(std::string_view pattern, WildcardDialect dialect, bool foldCase, std::vector<Token>& tokens) {
  std::size_t p = 0;
  while (p < pattern.size()) {
    const char c = pattern[p];
    Token token;
    if (c == '*') {
      std::size_t stars = p;
      while (stars < pattern.size() && pattern[stars] == '*') ++stars;
      const bool many = stars - p >= 2;
      const bool slashAfter = stars < pattern.size() && pattern[stars] == '/';
      bool crosses = many;
      if (dialect == WildcardDialect::Git) {
        const bool wholePart = (p == 0 || pattern[p - 1] == '/') &&
                               (stars == pattern.size() || slashAfter || (pattern.compare(stars, 2, "\\/") == 0));
        crosses = many && wholePart;
      }
      if (crosses && slashAfter) {
        token.step = Step::FoldersOpen;
        tokens.push_back(token);
        token.step = Step::FoldersRun;
        tokens.push_back(token);
        p = stars + 1;
        continue;
      }
      token.step = crosses ? Step::AnyRun : Step::Star;
      tokens.push_back(token);
      p = stars;
      continue;
    }
    if (c == '?') {
      token.step = Step::AnyOne;
      ++p;
    } else if (c == '[') {
      std::size_t after = p + 1;
      const ClassEnd end = readClass(pattern, after, dialect, foldCase, token);
      if (end == ClassEnd::Closed) {
        p = after;
      } else if (dialect == WildcardDialect::Git) {
        return false;
      } else {
        token.byte = '[';  // fnmatch takes an unclosed '[' as itself
        ++p;
      }
    } else if (c == '\\' && p + 1 < pattern.size()) {
      token.byte = static_cast<unsigned char>(pattern[p + 1]);
      p += 2;
    } else if (c == '\\' && dialect == WildcardDialect::Git) {
      return false;  // a pattern ending in a lone '\' is broken, and git lets it match nothing
    } else {
      token.byte = static_cast<unsigned char>(c);
      ++p;
    }
    if (token.step == Step::Byte && foldCase) token.byte = lower(token.byte);
    tokens.push_back(token);
  }
  return true;
}

// Adds the state and those reached from it without a byte.
void reach(const std::vector<Token>& tokens, std::vector<char>& states, std::size_t state) {
  while (state <= tokens.size() && !states[state]) {
    states[state] = 1;
    if (state == tokens.size()) return;
    const Step step = tokens[state].step;
    if (step != Step::Star && step != Step::AnyRun && step != Step::FoldersOpen) return;
    state += step == Step::FoldersOpen ? 2 : 1;
  }
}

}  // namespace

bool wildcardMatches(std::string_view pattern, std::string_view text, WildcardDialect dialect, bool pathName,
                     bool foldCase) {
  std::vector<Token> tokens;
  if (!compile(pattern, dialect, foldCase, tokens)) return false;
  std::vector<char> now(tokens.size() + 1, 0);
  std::vector<char> next(tokens.size() + 1, 0);
  reach(tokens, now, 0);
  for (const char textByte : text) {
    const unsigned char c = static_cast<unsigned char>(textByte);
    const bool slash = pathName && c == '/';
    std::fill(next.begin(), next.end(), 0);
    bool any = false;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      if (!now[i]) continue;
      const Token& token = tokens[i];
      switch (token.step) {
        case Step::Byte:
          if ((foldCase ? lower(c) : c) == token.byte) reach(tokens, next, i + 1);
          break;
        case Step::AnyOne:
          if (!slash) reach(tokens, next, i + 1);
          break;
        case Step::Class:
          if (!slash && token.set[c]) reach(tokens, next, i + 1);
          break;
        case Step::Star:
          if (!slash) reach(tokens, next, i);
          break;
        case Step::AnyRun: reach(tokens, next, i); break;
        case Step::FoldersOpen:
        case Step::FoldersRun: {
          const std::size_t run = token.step == Step::FoldersOpen ? i + 1 : i;
          reach(tokens, next, run);
          if (c == '/') reach(tokens, next, run + 1);
          break;
        }
      }
    }
    now.swap(next);
    for (char state : now) any = any || state;
    if (!any) return false;
  }
  return now[tokens.size()] != 0;
}

void addIgnorePatterns(std::string_view text, const std::string& base, IgnoreList& list) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // a byte-order mark some editors write
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == '#') continue;
    // Trailing spaces go unless a '\' keeps the one after it.
    std::size_t keep = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '\\') {
        ++i;
        keep = std::min(i + 1, line.size());
      } else if (line[i] != ' ') {
        keep = i + 1;
      }
    }
    line = line.substr(0, keep);
    IgnorePattern pattern;
    pattern.base = base;
    if (!line.empty() && line[0] == '!') {
      pattern.negative = true;
      line.remove_prefix(1);
    }
    if (!line.empty() && line.back() == '/') {
      pattern.folderOnly = true;
      line.remove_suffix(1);
    }
    if (line.empty()) continue;
    pattern.lastNameOnly = line.find('/') == std::string_view::npos;
    if (!pattern.lastNameOnly && line[0] == '/') line.remove_prefix(1);
    pattern.pattern = std::string(line);
    list.push_back(std::move(pattern));
  }
}

namespace {

bool sameBytes(std::string_view a, std::string_view b, bool foldCase) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const unsigned char x = static_cast<unsigned char>(a[i]);
    const unsigned char y = static_cast<unsigned char>(b[i]);
    if (x != y && !(foldCase && lower(x) == lower(y))) return false;
  }
  return true;
}

// Most ignore lines are a name ("build") or a star and an ending ("*.log"): those are compared
// as they are, without making an automaton for each name of a large tree.
bool matchesName(const std::string& pattern, std::string_view name, bool foldCase) {
  const std::size_t special = pattern.find_first_of("*?[\\", 1);
  if (special == std::string::npos && pattern[0] == '*') {
    const std::string_view ending = std::string_view(pattern).substr(1);
    return name.size() >= ending.size() && sameBytes(name.substr(name.size() - ending.size()), ending, foldCase);
  }
  if (special == std::string::npos && std::strchr("?[\\", pattern[0]) == nullptr) {
    return sameBytes(name, pattern, foldCase);
  }
  return wildcardMatches(pattern, name, WildcardDialect::Git, false, foldCase);
}

// git compares the part before the first wildcard as it is and matches only the rest as a
// pattern, so a "**" just after that part counts as the rest's start: "a.t**/*" takes "a.txt".
bool matchesPath(const std::string& pattern, std::string_view path, bool foldCase) {
  const std::size_t literal = std::min(pattern.find_first_of("*?[\\"), pattern.size());
  if (path.size() < literal ||
      !sameBytes(path.substr(0, literal), std::string_view(pattern).substr(0, literal), foldCase)) {
    return false;
  }
  if (literal == pattern.size()) return path.size() == literal;
  return wildcardMatches(std::string_view(pattern).substr(literal), path.substr(literal), WildcardDialect::Git, true,
                         foldCase);
}

}  // namespace

IgnoreVerdict lastMatchIn(const IgnoreList& list, const std::string& path, bool folder, bool foldCase) {
  const std::size_t slash = path.rfind('/');
  const std::string_view lastName = std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    const IgnorePattern& pattern = *it;
    if (pattern.folderOnly && !folder) continue;
    if (!startsWith(path, pattern.base, foldCase)) continue;
    const bool matched =
        pattern.lastNameOnly
            ? matchesName(pattern.pattern, lastName, foldCase)
            : matchesPath(pattern.pattern, std::string_view(path).substr(pattern.base.size()), foldCase);
    if (matched) return pattern.negative ? IgnoreVerdict::Kept : IgnoreVerdict::Ignored;
  }
  return IgnoreVerdict::NoRule;
}

}  // namespace tarnwick
