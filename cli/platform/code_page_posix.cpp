// 8-bit code pages through iconv: the texts of a run turned from UTF-8 into the input's page.
#include <iconv.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace tarnwick {

namespace {

// Closes the converter on every way out.
struct Converter {
  iconv_t handle;
  Converter(const char* to, const char* from) : handle(iconv_open(to, from)) {}
  ~Converter() {
    if (ok()) iconv_close(handle);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return handle != reinterpret_cast<iconv_t>(-1); }
};

}  // namespace

bool codePageUsable(const std::string& name, std::string& failure) {
  Converter decode("UTF-8", name.c_str());
  if (!decode.ok()) {
    failure = "--encoding: no code page named '" + name + "' on this system";
    return false;
  }
  // Each byte alone is a whole character in an 8-bit page, or none; a page where some byte
  // begins a longer sequence (or where ASCII is not itself) would have its line ends and texts
  // found inside other characters.
  for (int value = 0; value < 256; ++value) {
    char byte = static_cast<char>(value);
    char decoded[8];
    char* in = &byte;
    std::size_t inLeft = 1;
    char* out = decoded;
    std::size_t outLeft = sizeof decoded;
    iconv(decode.handle, nullptr, nullptr, nullptr, nullptr);
    const std::size_t done = iconv(decode.handle, &in, &inLeft, &out, &outLeft);
    const bool incomplete = done == static_cast<std::size_t>(-1) && errno == EINVAL;
    const bool asciiSelf =
        value >= 0x80 || (done != static_cast<std::size_t>(-1) && out - decoded == 1 && decoded[0] == byte);
    if (incomplete || !asciiSelf) {
      failure = "--encoding: '" + name + "' is no 8-bit code page with ASCII as it is";
      return false;
    }
  }
  return true;
}

bool encodeInCodePage(std::string_view utf8, const std::string& name, std::string& out, std::string& failure) {
  Converter encode(name.c_str(), "UTF-8");
  if (!encode.ok()) {
    failure = "no code page named '" + name + "'";
    return false;
  }
  out.assign(utf8.size(), '\0');
  std::string source(utf8);
  char* in = source.data();
  std::size_t inLeft = source.size();
  char* to = out.data();
  std::size_t outLeft = out.size();
  // An 8-bit page never needs more bytes than UTF-8 does.
  if (iconv(encode.handle, &in, &inLeft, &to, &outLeft) == static_cast<std::size_t>(-1)) {
    failure = (errno == EILSEQ
                   ? "the character at byte " + std::to_string(in - source.data() + 1) + " cannot be written in " + name
                   : "not valid UTF-8 at byte " + std::to_string(in - source.data() + 1));
    return false;
  }
  out.resize(out.size() - outLeft);
  return true;
}

}  // namespace tarnwick
