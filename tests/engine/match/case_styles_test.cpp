// The words of a name, and the pairs of a case-keeping rename in each style.
#include "match/case_styles.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace tarnwick {
namespace {

// The rows share one test, so the label is streamed into a failed expectation to tell which text
// was split wrongly.
struct SplitCase {
  const char* name;
  std::string text;
  std::vector<std::string> words;
};

TEST(CaseStyles, SplitsAtSeparatorsAndCaseChanges) {
  const SplitCase cases[] = {
      {"Snake", "foo_bar", {"foo", "bar"}},
      {"ScreamingKebab", "FOO-BAR", {"FOO", "BAR"}},
      {"Spaces", "foo bar", {"foo", "bar"}},
      {"Camel", "getUserName", {"get", "User", "Name"}},
      {"Pascal", "GetUserName", {"Get", "User", "Name"}},
      {"AcronymThenWord", "HTMLParser", {"HTML", "Parser"}},
      {"WordThenAcronym", "parseHTML", {"parse", "HTML"}},
      {"DigitsStayWithTheWordBefore", "utf8Name", {"utf8", "Name"}},
      {"DigitsInSnake", "v2_api", {"v2", "api"}},
      {"OneLetterWords", "aB_c", {"a", "B", "c"}},
      {"SeparatorsRunTogether", "__a--b  ", {"a", "b"}},
      {"OtherBytesBelongToTheWord", "a.b_c", {"a.b", "c"}},
      {"Empty", "", {}},
  };
  // EXPECT keeps the loop going after a wrong row, so one run reports them all.
  for (const SplitCase& c : cases) EXPECT_EQ(splitWords(c.text), c.words) << c.name;
}

// Drops the order of the pairs so that a test can compare the whole set at once; a missing, extra
// or different pair then fails the comparison.
std::map<std::string, std::string> pairsOf(const std::string& find, const std::string& replacement) {
  std::map<std::string, std::string> pairs;
  for (const KeyMapEntry& pair : caseStylePairs(find, replacement)) {
    // emplace keeps the first value and returns false for a repeated key, so without this check a
    // duplicate would vanish in the map unnoticed.
    EXPECT_TRUE(pairs.emplace(pair.key, pair.value).second) << "key twice: " << pair.key;
  }
  return pairs;
}

TEST(CaseStyles, EveryStyleOfATwoWordName) {
  // Three separators times three casings give nine spellings, and the two joined forms, fooBar and
  // FooBar, make eleven.
  const std::map<std::string, std::string> expected = {
      {"foo_bar", "baz_qux"}, {"FOO_BAR", "BAZ_QUX"}, {"Foo_Bar", "Baz_Qux"}, {"foo-bar", "baz-qux"},
      {"FOO-BAR", "BAZ-QUX"}, {"Foo-Bar", "Baz-Qux"}, {"foo bar", "baz qux"}, {"FOO BAR", "BAZ QUX"},
      {"Foo Bar", "Baz Qux"}, {"fooBar", "bazQux"},   {"FooBar", "BazQux"},
  };
  EXPECT_EQ(pairsOf("foo_bar", "baz_qux"), expected);
  // The same table is expected from a camel-case pair: the words decide the set, not the style
  // they were typed in.
  EXPECT_EQ(pairsOf("fooBar", "bazQux"), expected);
}

// One word is the same in several styles; the replacement's own separator settles them.
TEST(CaseStyles, OneWordTakesTheReplacementsStyle) {
  // Several styles spell a lone word "user", yet the key may appear once. The all-capitals value
  // still needs a separator, hence ACCOUNT_NAME beside accountName.
  const std::map<std::string, std::string> camel = {
      {"user", "accountName"}, {"USER", "ACCOUNT_NAME"}, {"User", "AccountName"}};
  EXPECT_EQ(pairsOf("user", "accountName"), camel);
  const std::map<std::string, std::string> kebab = {
      {"user", "account-name"}, {"USER", "ACCOUNT-NAME"}, {"User", "Account-Name"}};
  EXPECT_EQ(pairsOf("user", "account-name"), kebab);
}

TEST(CaseStyles, TheTypedPairComesFirstAndWins) {
  // The replacement mixes cases on purpose: a regular snake form would be read_xml, so the first
  // pair shows that the typed text is kept as it is.
  const std::vector<KeyMapEntry> pairs = caseStylePairs("parse_html", "read_XML");
  ASSERT_FALSE(pairs.empty());
  EXPECT_EQ(pairs[0].key, "parse_html");
  EXPECT_EQ(pairs[0].value, "read_XML");
  const std::map<std::string, std::string> all = pairsOf("parse_html", "read_XML");
  // XML keeps its capitals in the joined form, while the key is built with Html.
  EXPECT_EQ(all.at("parseHtml"), "readXML");
  EXPECT_EQ(all.at("PARSE_HTML"), "READ_XML");
}

}  // namespace
}  // namespace tarnwick
