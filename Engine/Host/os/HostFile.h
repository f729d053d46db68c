#pragma once
#include <cstdint>

// Files with positional reads and writes over POSIX descriptors. Every transfer names its own
// position, so several threads can use one open file at once.
namespace Host
{
using FileHandle = int;
inline constexpr FileHandle kInvalidFileHandle = -1;

enum FileAccess : uint32_t
{
    eFileAccess_Read = 1,
    eFileAccess_Write = 2,
};

enum FileDisposition : int32_t
{
    eFileDisposition_CreateAlways = 0, // created, or emptied when present
    eFileDisposition_OpenAlways = 1,   // created when missing
    eFileDisposition_OpenExisting = 2,
};

// kInvalidFileHandle on failure: a missing file with OpenExisting, no permission, a path that
// names a directory or other non-regular file, or an unknown disposition.
FileHandle OpenFile(const char* path, uint32_t access, int32_t disposition);
// A read-write scratch file with no name; it disappears when closed.
FileHandle OpenTemporaryFile();
void CloseFile(FileHandle file);

// Moves up to size bytes; done tells how many. Reading at or past the end is no error (done
// is then short, possibly 0). False on an I/O error.
bool ReadFileAt(FileHandle file, void* buffer, uint32_t size, uint64_t position, uint32_t& done);
bool WriteFileAt(FileHandle file, const void* buffer, uint32_t size, uint64_t position, uint32_t& done);

bool GetFileSize(FileHandle file, uint64_t& size);
// Sets the file's length (64-bit), cutting or extending it with zeros.
bool SetFileSize(FileHandle file, uint64_t size);
} // namespace Host
