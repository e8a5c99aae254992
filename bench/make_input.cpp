// Writes a benchmark input from a seed: CR LF lines of about a given length, with a chosen share
// of empty lines and of lines that contain the literal being replaced. The text is random
// characters, or with --words the words of a file (one a line) drawn evenly and joined by spaces,
// so that a pattern can be made to have candidates in as many words as wanted.
//
// The same arguments give the same bytes on every machine: the numbers come from a fixed
// splitmix64 sequence, not from a standard-library distribution.
//
//   bench_make_input [--size BYTES] [--seed N] [--line-length N] [--empty-percent P]
//                    [--match-percent P] [--literal TEXT] [--words FILE] OUTPUT
//
// On success it prints one line "bytes=B lines=L empty=E matching=M" to standard output.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The text alphabet leaves out '-', which the default literal contains, so no line matches by
// chance; the literal's first byte 'T' still turns up often, as it would in real text.
constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789,.";
constexpr std::size_t kOutputBuffer = 1 << 20;

struct Options {
  std::uint64_t size = 160ull * 1000 * 1000;
  std::uint64_t seed = 1;
  unsigned lineLength = 40;  // average, CR LF included
  unsigned emptyPercent = 10;
  unsigned matchPercent = 30;
  std::string literal = "Tarnwick-42";
  std::vector<std::string> words;  // empty: random characters
  const char* output = nullptr;
};

struct Counts {
  std::uint64_t bytes = 0, lines = 0, empty = 0, matching = 0;
};

std::uint64_t nextRandom(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// A value in [0, bound), bound > 0; the slight modulo bias does not matter for text.
unsigned below(std::uint64_t& state, unsigned bound) { return static_cast<unsigned>(nextRandom(state) % bound); }

bool parseNumber(const char* text, std::uint64_t& value) {
  char* end = nullptr;
  value = std::strtoull(text, &end, 10);
  return end != text && *end == '\0';
}

int usage(const char* why) {
  std::fprintf(stderr, "bench_make_input: %s\n", why);
  std::fprintf(stderr,
               "usage: bench_make_input [--size BYTES] [--seed N] [--line-length N] [--empty-percent P]\n"
               "                        [--match-percent P] [--literal TEXT] [--words FILE] OUTPUT\n");
  return 2;
}

// Fills `line` with one line's text (no line end): words from the alphabet, one in about six
// characters a space, and for a matching line the literal at a random place.
void makeLine(std::uint64_t& state, const Options& options, bool matching, std::string& line) {
  // Text lengths spread evenly over about +-25% of the average, keeping the literal whole.
  unsigned average = options.lineLength > 2 ? options.lineLength - 2 : 1;
  unsigned spread = average / 4;
  unsigned length = average - spread + below(state, 2 * spread + 1);
  if (length == 0) length = 1;
  if (matching && length < options.literal.size()) length = static_cast<unsigned>(options.literal.size());

  line.clear();
  if (!options.words.empty()) {
    // The literal takes the place of one word; the line ends with the word that reaches the length.
    bool literalDue = matching;
    while (line.size() < length) {
      if (!line.empty()) line += ' ';
      if (literalDue && below(state, 4) == 0) {
        line += options.literal;
        literalDue = false;
      } else {
        line += options.words[below(state, static_cast<unsigned>(options.words.size()))];
      }
    }
    if (literalDue) line += (line.empty() ? "" : " ") + options.literal;
    return;
  }
  unsigned textLength = matching ? length - static_cast<unsigned>(options.literal.size()) : length;
  unsigned literalAt = matching ? below(state, textLength + 1) : textLength + 1;
  for (unsigned i = 0; i <= textLength; ++i) {
    if (i == literalAt) line += options.literal;
    if (i == textLength) break;
    // One draw per character: its low bits pick a space or not, higher bits the letter.
    std::uint64_t draw = nextRandom(state);
    line += draw % 6 == 0 ? ' ' : kAlphabet[(draw >> 32) % kAlphabet.size()];
  }
}

bool parseOptions(int argc, char** argv, Options& options, const char*& error) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.size() > 2 && arg.substr(0, 2) == "--") {
      if (i + 1 >= argc) {
        error = "an option needs a value";
        return false;
      }
      const char* value = argv[++i];
      std::uint64_t number = 0;
      if (arg == "--literal") {
        options.literal = value;
        if (options.literal.empty() || options.literal.find_first_of("\r\n\x1a") != std::string::npos) {
          error = "--literal must be non-empty and hold no CR, LF or byte 26";
          return false;
        }
        continue;
      }
      if (arg == "--words") {
        std::ifstream file(value);
        for (std::string word; std::getline(file, word);) {
          if (!word.empty() && word.back() == '\r') word.pop_back();
          if (!word.empty()) options.words.push_back(word);
        }
        if (options.words.empty()) {
          error = "--words names no readable file of words";
          return false;
        }
        continue;
      }
      if (!parseNumber(value, number)) {
        error = "an option's value is not a number";
        return false;
      }
      if (arg == "--size") {
        options.size = number;
      } else if (arg == "--seed") {
        options.seed = number;
      } else if (arg == "--line-length" && number >= 3 && number <= 1000000000) {
        options.lineLength = static_cast<unsigned>(number);
      } else if (arg == "--empty-percent" && number <= 100) {
        options.emptyPercent = static_cast<unsigned>(number);
      } else if (arg == "--match-percent" && number <= 100) {
        options.matchPercent = static_cast<unsigned>(number);
      } else {
        error = "unknown option or value out of range";
        return false;
      }
    } else if (options.output == nullptr) {
      options.output = argv[i];
    } else {
      error = "more than one OUTPUT";
      return false;
    }
  }
  if (options.output == nullptr) {
    error = "OUTPUT is missing";
    return false;
  }
  if (options.emptyPercent + options.matchPercent > 100) {
    error = "--empty-percent and --match-percent add up to more than 100";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  const char* error = nullptr;
  if (!parseOptions(argc, argv, options, error)) return usage(error);

  std::FILE* out = std::fopen(options.output, "wb");
  if (out == nullptr) {
    std::perror(options.output);
    return 1;
  }
  std::vector<char> buffer(kOutputBuffer);
  std::setvbuf(out, buffer.data(), _IOFBF, buffer.size());

  std::uint64_t state = options.seed;
  Counts counts;
  std::string line;
  while (counts.bytes < options.size) {
    // Whole lines only: the file ends with a line end and may pass the size by one line.
    unsigned kind = below(state, 100);
    bool empty = kind < options.emptyPercent;
    bool matching = !empty && kind < options.emptyPercent + options.matchPercent;
    if (empty) {
      line.clear();
    } else {
      makeLine(state, options, matching, line);
    }
    line += "\r\n";
    if (std::fwrite(line.data(), 1, line.size(), out) != line.size()) break;
    counts.bytes += line.size();
    counts.lines += 1;
    counts.empty += empty;
    counts.matching += matching;
  }
  if (std::fclose(out) != 0 || counts.bytes < options.size) {
    std::perror(options.output);
    return 1;
  }
  std::printf("bytes=%llu lines=%llu empty=%llu matching=%llu\n", static_cast<unsigned long long>(counts.bytes),
              static_cast<unsigned long long>(counts.lines), static_cast<unsigned long long>(counts.empty),
              static_cast<unsigned long long>(counts.matching));
  return 0;
}
