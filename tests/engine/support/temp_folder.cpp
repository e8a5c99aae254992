// Test folders under the system's temporary folder, one per test.
#include "temp_folder.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace fs = std::filesystem;

// The random number, clock reading and serial together keep names apart between processes and
// within one.
TempFolder::TempFolder() {
  static std::atomic<unsigned> serial{0};
  std::random_device seed;
  auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = fs::temp_directory_path() / ("tarnwick-test-" + std::to_string(seed()) + "-" +
                                                      std::to_string(stamp) + "-" + std::to_string(serial++));
    // create_directory returns false when the folder already exists, so a folder left by someone
    // else is never adopted and the next name is tried. Other errors throw at once.
    if (fs::create_directory(candidate)) {
      root = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot make a test folder");
}

TempFolder::~TempFolder() {
  // The error_code overload keeps a failed removal from throwing out of the destructor, which
  // would end the test program.
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

std::string TempFolder::path(const std::string& name) const { return (root / name).string(); }

void TempFolder::write(const std::string& name, const std::string& bytes) const {
  // Binary mode keeps line ends exactly as given.
  std::ofstream out(root / name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that can't be opened reads as empty, so use exists() to tell the two apart.
std::string TempFolder::read(const std::string& name) const {
  std::ifstream in(root / name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool TempFolder::exists(const std::string& name) const { return fs::exists(root / name); }
