// JSON Lines of the changes: the data, the escapes, the report of a file and of the run.
#include "output/json_lines.h"

#include <algorithm>
#include <cstdio>

namespace tarnwick {

namespace {

// Builds each message as a string: a begin line with the file's first span, a match line for each
// run of spans on one line, an end line, and a summary for the run. offer gathers spans in
// submatches until one with another line number comes; closeLine then turns them into one message
// and adds to own, and finish closes the last line before it makes the totals. jsonData picks the
// form of every path, line, match and replacement: text when validUtf8 accepts the whole of it,
// base64 otherwise.
bool validUtf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    std::size_t more = 0;
    std::uint32_t point = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      more = 1;
      point = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      more = 2;
      point = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      more = 3;
      point = lead & 0x07;
    } else {
      return false;
    }
    // The whole sequence must be there before its bytes are read: E2 as the last byte has more = 2
    // and fails here.
    if (i + more >= bytes.size()) return false;
    for (std::size_t k = 1; k <= more; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      point = (point << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and points past U+10FFFF are no UTF-8.
    static constexpr std::uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    // kLeast is indexed by the count of following bytes, so a point written longer than it needs
    // fails: C1 BF decodes to 0x7F, below the 0x80 where two bytes begin.
    if (point < kLeast[more] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
    i += more + 1;
  }
  return true;
}

void appendString(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", byte);
          out += escape;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

std::string base64(std::string_view bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t left = bytes.size() - i;
    // A short last group is filled with zero bits and its missing digits become '=': the lone byte
    // FF gives 0xFF0000, digits 63 and 48, and so "/w==".
    std::uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
    if (left > 1) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (left > 2) group |= static_cast<unsigned char>(bytes[i + 2]);
    out += kDigits[(group >> 18) & 63];
    out += kDigits[(group >> 12) & 63];
    out += left > 1 ? kDigits[(group >> 6) & 63] : '=';
    out += left > 2 ? kDigits[group & 63] : '=';
  }
  return out;
}

std::string elapsed(std::uint64_t nanos) {
  char human[32];
  // 1500000000 gives secs 1, nanos 500000000 and human "1.500000s"; only human goes through a
  // double and is rounded.
  std::snprintf(human, sizeof human, "%.6fs", static_cast<double>(nanos) / 1e9);
  return "{\"secs\":" + std::to_string(nanos / 1000000000) + ",\"nanos\":" + std::to_string(nanos % 1000000000) +
         ",\"human\":\"" + human + "\"}";
}

std::string statsObject(const JsonCounts& counts) {
  return "{\"elapsed\":" + elapsed(counts.nanos) + ",\"searches\":" + std::to_string(counts.searches) +
         ",\"searches_with_match\":" + std::to_string(counts.searchesWithMatch) +
         ",\"bytes_searched\":" + std::to_string(counts.bytesSearched) +
         ",\"bytes_printed\":" + std::to_string(counts.bytesPrinted) +
         ",\"matched_lines\":" + std::to_string(counts.matchedLines) +
         ",\"matches\":" + std::to_string(counts.matches) + "}";
}

}  // namespace

std::string jsonData(std::string_view bytes) {
  std::string out;
  if (validUtf8(bytes)) {
    out = "{\"text\":";
    appendString(out, bytes);
  } else {
    out = "{\"bytes\":\"" + base64(bytes) + "\"";
  }
  out += '}';
  return out;
}

JsonFileReport::JsonFileReport(std::string name) : path(std::move(name)) {}

bool JsonFileReport::offer(const SpanOffer& span) {
  if (lineOpen && span.lineNumber != lineNumber) closeLine();
  if (!lineOpen) {
    // A UTF-16 file's lines are given in UTF-8, their offsets counted in that text, as ripgrep
    // gives them; the file's encoding is said once.
    if (text.empty()) {
      const char* const encoding = !span.utf16      ? ""
                                   : span.bigEndian ? ",\"encoding\":\"UTF-16BE\""
                                                    : ",\"encoding\":\"UTF-16LE\"";
      text = "{\"type\":\"begin\",\"data\":{\"path\":" + jsonData(path) + encoding + "}}\n";
    }
    lineOpen = true;
    lineNumber = span.lineNumber;
    lineOffset = span.lineOffset;
    // Copied, because the message is made on a later call. The line end is part of the string that
    // start and stop index in closeLine.
    line.assign(span.line.data(), span.line.size());
    line.append(span.lineEnd.data(), span.lineEnd.size());
  }
  submatches.push_back({span.start, span.stop, std::string(span.replacement)});
  return true;
}

void JsonFileReport::closeLine() {
  if (!lineOpen) return;
  std::string out = "{\"type\":\"match\",\"data\":{\"path\":" + jsonData(path) + ",\"lines\":" + jsonData(line) +
                    ",\"line_number\":" + std::to_string(lineNumber) +
                    ",\"absolute_offset\":" + std::to_string(lineOffset) + ",\"submatches\":[";
  for (std::size_t i = 0; i < submatches.size(); ++i) {
    const Submatch& one = submatches[i];
    if (i != 0) out += ',';
    // The offsets count raw bytes of line, even when it goes out as base64. Each match is judged
    // by itself, so a valid match in an invalid line is still text.
    out += "{\"match\":" + jsonData(std::string_view(line).substr(one.start, one.stop - one.start)) +
           ",\"start\":" + std::to_string(one.start) + ",\"end\":" + std::to_string(one.stop) +
           ",\"replacement\":" + jsonData(one.replacement) + "}";
  }
  out += "]}}\n";
  text += out;
  // Every line the message holds, as ripgrep counts them: a match across lines holds several.
  own.matchedLines += static_cast<std::uint64_t>(std::count(line.begin(), line.end(), '\n')) +
                      (line.empty() || line.back() == '\n' ? 0 : 1);
  own.matches += submatches.size();
  submatches.clear();
  lineOpen = false;
}

std::string JsonFileReport::finish(std::uint64_t bytesSearched, std::uint64_t nanos, JsonCounts& counts) {
  // No later span comes to close the last line, and own.matches, used just below, is complete only
  // after this.
  closeLine();
  own.searches = 1;
  own.searchesWithMatch = own.matches > 0 ? 1 : 0;
  own.bytesSearched = bytesSearched;
  own.nanos = nanos;
  if (!text.empty()) {
    // The end message cannot count itself, so its bytes_printed covers the lines before it; the
    // figure given in counts is taken later and includes it.
    own.bytesPrinted = text.size();
    const std::string end = "{\"type\":\"end\",\"data\":{\"path\":" + jsonData(path) +
                            ",\"binary_offset\":null,\"stats\":" + statsObject(own) + "}}\n";
    text += end;
  }
  // counts is overwritten, not added to, so a caller that sums files must do the adding. The size
  // is read before text is moved out.
  counts = own;
  counts.bytesPrinted = text.size();
  return std::move(text);
}

std::string jsonSummary(const JsonCounts& total, std::uint64_t elapsedNanos) {
  return "{\"type\":\"summary\",\"data\":{\"elapsed_total\":" + elapsed(elapsedNanos) +
         ",\"stats\":" + statsObject(total) + "}}\n";
}

}  // namespace tarnwick
