// --encoding: the names it takes, and the find texts, markers and replacements (given in UTF-8)
// turned into the input's encoding once, before the run: UTF-16 here, 8-bit code pages through
// the system's converter (platform.h). Pure apart from the converter; any thread.
#pragma once

#include <string>
#include <string_view>

#include "job/replace_job.h"
#include "options/arguments.h"

namespace tarnwick {

// A name of an encoding as it is compared: lower case, without hyphens and underscores.
std::string foldedEncodingName(const std::string& name);

// The encoding a --encoding NAME stands for, CodePage for any name not known here (its
// converter decides later whether it exists); names are taken in any case, with or without the
// hyphen after utf.
TextEncoding encodingNamed(const std::string& name);

// The UTF-8 text as UTF-16 in the byte order asked; false with the reason when it is not valid
// UTF-8 (a stray byte, a surrogate, a sequence longer than it need be).
bool utf8ToUtf16(std::string_view utf8, bool bigEndian, std::string& out, std::string& failure);

// With --encoding naming a code page: checks that the system has it as an 8-bit page and turns
// the find texts, markers, --where and the replacement text into it, so that the run matches the
// file's own bytes. Gives a usage error naming the option, or "".
std::string encodeSettingsInCodePage(CliSettings& settings);

// UTF-16 bytes as UTF-8 text, to be shown: a byte order mark at the start is left out, and a
// lone surrogate or an odd last byte becomes U+FFFD.
std::string utf16ToUtf8(std::string_view utf16, bool bigEndian);

// The converter the job calls: UTF-16 here, a code page through the system's, by its name.
TextEncoder textEncoderFor(const std::string& codePage);

}  // namespace tarnwick
