// The words of a name and the pairs of a case-keeping rename.
#include "match/case_styles.h"

#include <set>

namespace tarnwick {

namespace {

bool isLower(char c) { return c >= 'a' && c <= 'z'; }
bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isSeparator(char c) { return c == '_' || c == '-' || c == ' '; }
char lower(char c) { return isUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return isLower(c) ? static_cast<char>(c - 'a' + 'A') : c; }

enum class Casing { Lower, Upper, Capital, Camel };

struct Style {
  const char* separator;
  Casing casing;
};

// Every style looked for, in the order that settles a key two styles share.
constexpr Style kStyles[] = {
    {"_", Casing::Lower},   {"_", Casing::Upper},   {"_", Casing::Capital}, {"-", Casing::Lower},
    {"-", Casing::Upper},   {"-", Casing::Capital}, {" ", Casing::Lower},   {" ", Casing::Upper},
    {" ", Casing::Capital}, {"", Casing::Camel},    {"", Casing::Capital},
};

// A word typed all in capitals (an acronym such as HTML) keeps them where the style capitalises.
std::string capital(const std::string& word) {
  bool allUpper = word.size() > 1;
  for (char c : word) allUpper = allUpper && !isLower(c);
  std::string out = word;
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = allUpper ? out[i] : i == 0 ? upper(out[i]) : lower(out[i]);
  return out;
}

std::string inStyle(const std::vector<std::string>& words, const Style& style) {
  std::string out;
  for (std::size_t w = 0; w < words.size(); ++w) {
    if (w != 0) out += style.separator;
    std::string word = words[w];
    switch (style.casing) {
      case Casing::Lower:
        for (char& c : word) c = lower(c);
        break;
      case Casing::Upper:
        for (char& c : word) c = upper(c);
        break;
      case Casing::Capital: word = capital(word); break;
      case Casing::Camel:
        if (w == 0) {
          for (char& c : word) c = lower(c);
        } else {
          word = capital(word);
        }
        break;
    }
    out += word;
  }
  return out;
}

// The separator a name of several words was typed with; "" for camel or Pascal case.
const char* separatorOf(std::string_view name) {
  for (char c : name) {
    if (c == '_') return "_";
    if (c == '-') return "-";
    if (c == ' ') return " ";
  }
  return "";
}

}  // namespace

std::vector<std::string> splitWords(std::string_view name) {
  std::vector<std::string> words;
  std::string word;
  auto finish = [&] {
    if (!word.empty()) words.push_back(word);
    word.clear();
  };
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (isSeparator(c)) {
      finish();
      continue;
    }
    if (isUpper(c) && !word.empty()) {
      const char before = word.back();
      const bool afterCapitals = isUpper(before) && i + 1 < name.size() && isLower(name[i + 1]);
      if (isLower(before) || isDigit(before) || afterCapitals) finish();
    }
    word += c;
  }
  finish();
  return words;
}

std::vector<KeyMapEntry> caseStylePairs(std::string_view find, std::string_view replacement) {
  const std::vector<std::string> findWords = splitWords(find);
  const std::vector<std::string> newWords = splitWords(replacement);
  std::vector<KeyMapEntry> pairs{{std::string(find), std::string(replacement)}};
  std::set<std::string> keys{std::string(find)};
  auto add = [&](const Style& style) {
    std::string key = inStyle(findWords, style);
    if (key.empty() || !keys.insert(key).second) return;
    pairs.push_back({std::move(key), inStyle(newWords, style)});
  };
  const std::string primary = findWords.size() > 1  ? separatorOf(find)
                              : newWords.size() > 1 ? separatorOf(replacement)
                                                    : "_";
  // Lower case in the likely style, capitals as a constant is written, then a type's name.
  add(primary.empty() ? Style{"", Casing::Camel} : Style{primary.c_str(), Casing::Lower});
  add(Style{primary.empty() ? "_" : primary.c_str(), Casing::Upper});
  add(primary.empty() || primary == "_" ? Style{"", Casing::Capital} : Style{primary.c_str(), Casing::Capital});
  for (const Style& style : kStyles) add(style);
  return pairs;
}

}  // namespace tarnwick
