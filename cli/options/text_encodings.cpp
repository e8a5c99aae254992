// The texts of a run turned into its input's encoding, and the names --encoding takes.
#include "options/text_encodings.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <utility>

#include "platform/platform.h"
#include "rewrite/wide_lines.h"

namespace tarnwick {

namespace {

// Appends one UTF-16 unit as two bytes; the unit must fit in 16 bits, since higher bits are lost
// in the casts. 0x20AC goes out as AC 20 in little-endian order and as 20 AC in big-endian.
void putUnit(std::uint32_t unit, bool bigEndian, std::string& out) {
  const char high = static_cast<char>(unit >> 8);
  const char low = static_cast<char>(unit & 0xFF);
  out += bigEndian ? high : low;
  out += bigEndian ? low : high;
}

}  // namespace

std::string foldedEncodingName(const std::string& name) {
  std::string lower;
  for (const char c : name) {
    // std::tolower is undefined for negative values, so the char is made unsigned first.
    // "UTF-16_LE" folds to "utf16le".
    if (c != '-' && c != '_') lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return lower;
}

TextEncoding encodingNamed(const std::string& name) {
  const std::string key = foldedEncodingName(name);
  if (key == "auto") return TextEncoding::Auto;
  if (key == "bytes") return TextEncoding::Bytes;
  if (key == "utf8") return TextEncoding::Utf8;
  if (key == "utf16le") return TextEncoding::Utf16LE;
  if (key == "utf16be") return TextEncoding::Utf16BE;
  // A bare "utf16", which names no byte order, ends up here too, as does an empty name.
  return TextEncoding::CodePage;
}

bool utf8ToUtf16(std::string_view utf8, bool bigEndian, std::string& out, std::string& failure) {
  // On failure out keeps the units converted before the bad byte, so callers must go by the
  // result.
  out.clear();
  std::size_t at = 0;
  while (at < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[at]);
    // A length of 0 marks a byte that can't start a character: a continuation byte (0x80 to 0xBF)
    // or 0xF8 and above.
    const std::size_t length = lead < 0x80           ? 1
                               : (lead >> 5) == 0x6  ? 2
                               : (lead >> 4) == 0xE  ? 3
                               : (lead >> 3) == 0x1E ? 4
                                                     : 0;
    std::uint32_t point = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    // Checked before the loop reads on, so a sequence cut off by the end of the text fails instead
    // of being read past it.
    bool valid = length != 0 && at + length <= utf8.size();
    for (std::size_t i = 1; valid && i < length; ++i) {
      const auto next = static_cast<unsigned char>(utf8[at + i]);
      valid = (next & 0xC0) == 0x80;
      // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
      point = (point << 6) | (next & 0x3F);
    }
    // The shortest form only, and no surrogate: anything else is no character.
    static const std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    // C0 80 decodes to 0, below the 0x80 that two bytes must reach, and is refused.
    valid = valid && point >= kLeast[length] && point <= 0x10FFFF && !(point >= 0xD800 && point <= 0xDFFF);
    if (!valid) {
      failure = "not valid UTF-8 at byte " + std::to_string(at + 1) + ", so it has no UTF-16 form";
      return false;
    }
    if (point < 0x10000) {
      putUnit(point, bigEndian, out);
    } else {
      // Above the 16-bit range a surrogate pair carries 20 bits, ten in each half: U+1F600 leaves
      // 0xF600, giving D83D and DE00.
      point -= 0x10000;
      putUnit(0xD800 | (point >> 10), bigEndian, out);
      putUnit(0xDC00 | (point & 0x3FF), bigEndian, out);
    }
    at += length;
  }
  return true;
}

std::string encodeSettingsInCodePage(CliSettings& settings) {
  if (settings.encoding != TextEncoding::CodePage) return {};
  std::string failure;
  if (!codePageUsable(settings.codePage, failure)) return failure;
  std::pair<std::string*, const char*> texts[] = {{&settings.findText, "--find"},
                                                  {&settings.beginText, "--begin"},
                                                  {&settings.endText, "--end"},
                                                  {&settings.whereText, "--where"},
                                                  {&settings.replaceValue, "--replace"}};
  // Texts are replaced in place, one after another. After a failure the earlier ones are already
  // converted, and a second call would convert them again.
  for (auto& [text, option] : texts) {
    // Without a string the replacement names its file, whose lines the job converts.
    if (text == &settings.replaceValue && !settings.useString) continue;
    std::string encoded;
    if (!encodeInCodePage(*text, settings.codePage, encoded, failure)) return std::string(option) + ": " + failure;
    *text = std::move(encoded);
  }
  return {};
}

std::string utf16ToUtf8(std::string_view utf16, bool bigEndian) {
  const UnitOrder order{bigEndian};
  // The size is tested first because a unit needs two bytes.
  if (utf16.size() >= 2 && unitAt(utf16.data(), order) == 0xFEFF) utf16.remove_prefix(2);
  Utf8View view;
  viewAsUtf8(utf16, order, view);
  std::string text(view.text);
  if (utf16.size() % 2 != 0) appendUtf8(0xFFFD, text);
  return text;
}

TextEncoder textEncoderFor(const std::string& codePage) {
  // The name is captured by copy, so the encoder may outlive the argument.
  return [codePage](std::string_view utf8, TextEncoding to, std::string& out, std::string& failure) {
    switch (to) {
      case TextEncoding::Utf16LE: return utf8ToUtf16(utf8, false, out, failure);
      case TextEncoding::Utf16BE: return utf8ToUtf16(utf8, true, out, failure);
      case TextEncoding::CodePage: return encodeInCodePage(utf8, codePage, out, failure);
      // Auto, Bytes and Utf8 take the UTF-8 bytes unchanged and can't fail.
      default: out.assign(utf8.data(), utf8.size()); return true;
    }
  };
}

}  // namespace tarnwick
