// The line reader over arbitrary bytes: any block size, read as a disk file or as a pipe that
// hands over its bytes in chunks of random sizes, lines taken with readLine or nextLine at
// random. Every line must be the model's, and no failure may be reported.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "io/line_files.h"
#include "model.h"

namespace {

using namespace tarnwick;

// A pipe's reads: each gives at most the next chunk size, and the file says it is a pipe.
struct ChunkedPipe : FileSystemWrapper {
  ChunkedPipe(FuzzedDataProvider& sizes) : FileSystemWrapper(systemFiles()), sizes(sizes) {}
  std::uint32_t read(SystemFile file, void* buffer, std::uint32_t size, std::uint32_t& bytesRead) override {
    const std::uint32_t chunk = sizes.ConsumeIntegralInRange<std::uint32_t>(1, 300);
    return target.read(file, buffer, chunk < size ? chunk : size, bytesRead);
  }
  std::uint32_t kind(SystemFile, FileKind& kind) override {
    kind = FileKind::Pipe;
    return 0;
  }
  FuzzedDataProvider& sizes;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  const std::size_t blockSize = provider.ConsumeBool() ? provider.ConsumeIntegralInRange<std::size_t>(1, 9)
                                                       : provider.ConsumeIntegralInRange<std::size_t>(1, 70000);
  const bool pipe = provider.ConsumeBool();
  const std::uint64_t choices = provider.ConsumeIntegral<std::uint64_t>();
  const std::string content = provider.ConsumeRandomLengthString(1 << 16);
  // What is left steers the pipe's chunk sizes.
  const std::string file = fuzz::workFolder() + "lines.txt";
  fuzz::writeFile(file, content);

  ChunkedPipe chunked(provider);
  TextLineReader reader(blockSize, pipe ? static_cast<FileSystem&>(chunked) : systemFiles());
  reader.bind(file);
  fuzz::expectTrue(reader.openForReading() == 0, "the file opens");
  std::vector<std::string> lines;
  std::string line;
  std::string spill;
  for (int taken = 0; !reader.atEnd(); ++taken) {
    if ((choices >> (taken % 64)) & 1) {
      reader.readLine(line);
      lines.push_back(line);
    } else {
      lines.emplace_back(reader.nextLine(spill));
    }
    fuzz::expectTrue(lines.size() <= content.size() + 1, "no more lines than bytes");
  }
  reader.close();
  fuzz::expectTrue(takeIoResult() == 0, "no failure is reported");
  const std::vector<std::string> expected = model::linesOf(content);
  fuzz::expectTrue(lines.size() == expected.size(), "as many lines as the model");
  for (std::size_t i = 0; i < lines.size(); ++i) fuzz::expectSame("line " + std::to_string(i), expected[i], lines[i]);
  return 0;
}
