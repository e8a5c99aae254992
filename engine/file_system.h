// The narrow file layer under the line files: each call is one Win32 file call, or its
// nearest POSIX equivalent with the same effects. Every call returns 0 or a Win32-style
// system error code (errno is translated in one place). Any thread; no shared state.
#pragma once

#include <cstdint>
#include <string>

namespace tarnwick {

using SystemFile = std::intptr_t;
constexpr SystemFile kNoSystemFile = -1;

enum class FileAccess { Read, Write, ReadWrite };
enum class FileCreation { OpenExisting, CreateAlways };
enum class FileKind { Unknown, Disk, Character, Pipe };
enum class SeekOrigin { Begin, End };

constexpr std::uint32_t kErrorFileNotFound = 2;
constexpr std::uint32_t kErrorPathNotFound = 3;
constexpr std::uint32_t kErrorAccessDenied = 5;
constexpr std::uint32_t kErrorSharingViolation = 32;
constexpr std::uint32_t kErrorBrokenPipe = 109;
constexpr std::uint32_t kErrorDiskFull = 112;
constexpr std::uint32_t kErrorFilenameTooLong = 206;

// Opens with share mode "others may read, nobody else may write"; a name that cannot
// be shared that way fails with kErrorSharingViolation. Never truncates before the share
// is secured, so opening the input again as output leaves it whole.
std::uint32_t openSystemFile(const std::string& name, FileAccess access, FileCreation creation, SystemFile& file);
std::uint32_t standardOutputFile(SystemFile& file);
std::uint32_t standardInputFile(SystemFile& file);
std::uint32_t readSystemFile(SystemFile file, void* buffer, std::uint32_t size, std::uint32_t& bytesRead);
// Reads at a position of a disk file, leaving no position behind that another reader relies on;
// threads may read one file this way at once.
std::uint32_t readSystemFileAt(SystemFile file, std::uint64_t offset, void* buffer, std::uint32_t size,
                               std::uint32_t& bytesRead);
// Writes at a position, for writers on several threads at once; the file's position is not used.
std::uint32_t writeSystemFileAt(SystemFile file, std::uint64_t offset, const void* data, std::uint32_t size);
// The position the next plain write of the file goes to.
std::uint32_t systemFilePosition(SystemFile file, std::uint64_t& position);
std::uint32_t writeSystemFile(SystemFile file, const void* data, std::uint32_t size);
std::uint32_t systemFileSize(SystemFile file, std::uint64_t& size);
std::uint32_t seekSystemFile(SystemFile file, std::int64_t offset, SeekOrigin origin);
std::uint32_t truncateSystemFileHere(SystemFile file);
std::uint32_t systemFileKind(SystemFile file, FileKind& kind);
std::uint32_t closeSystemFile(SystemFile file);

// True when the name's attributes can be read and do not mark a directory.
bool isPlainFile(const std::string& name);
// Size in bytes of the file the name names; 0 when there is none.
std::int64_t fileSizeByName(const std::string& name);

// The system's own words for a code, for the command line's messages.
std::string systemErrorText(std::uint32_t code);

// Test seam for error paths where nothing real fails: on the calling thread, the file call
// of the given kind made by the line files after `afterSuccessfulCalls` successful ones
// fails with `code` instead of reaching the system (a Close still releases the handle).
// One fault is pending at a time; it fires once. Counting starts when the fault is set.
enum class FileCall { None, Open, Read, Write, Size, Seek, Truncate, Kind, Close };
void injectFileFault(FileCall call, std::uint32_t code, std::uint32_t afterSuccessfulCalls = 0);
void clearFileFault();

}  // namespace tarnwick
