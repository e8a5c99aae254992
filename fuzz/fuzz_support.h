// What the fuzz targets share: a folder of their own for the files a run needs, and a check
// that stops the run with both sides printed.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

namespace tarnwick::fuzz {

// One folder per process, made on first use and removed with what is in it when the run ends
// normally; a failing input leaves it for a look.
inline const std::string& workFolder() {
  // Plain bytes, since the clean-up runs after the string below is destroyed.
  static char name[] = "/tmp/tarnwick-fuzz-XXXXXX";
  static const std::string folder = [] {
    if (mkdtemp(name) == nullptr) std::abort();
    std::atexit([] { std::filesystem::remove_all(name); });
    return std::string(name) + "/";
  }();
  return folder;
}

inline void writeFile(const std::string& name, const std::string& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline bool readFile(const std::string& name, std::string& bytes) {
  std::ifstream in(name, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

inline void expectSame(const std::string& what, const std::string& expected, const std::string& actual) {
  if (expected == actual) return;
  std::fprintf(stderr, "%s differs from the model\n  expected %zu bytes: ", what.c_str(), expected.size());
  for (unsigned char c : expected.substr(0, 400)) std::fprintf(stderr, "%02x", c);
  std::fprintf(stderr, "\n  actual   %zu bytes: ", actual.size());
  for (unsigned char c : actual.substr(0, 400)) std::fprintf(stderr, "%02x", c);
  std::fprintf(stderr, "\n");
  std::abort();
}

inline void expectTrue(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "does not hold: %s\n", what);
  std::abort();
}

}  // namespace tarnwick::fuzz
