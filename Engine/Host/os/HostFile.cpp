/*
 * Opens, reads, writes and resizes regular files through POSIX descriptors. A handle is the
 * descriptor itself, and the caller owns it until CloseFile. Transfers repeat until the whole size
 * is moved, the end of the file is reached or an error comes; opens, transfers and resizes that a
 * signal interrupts are made again. Positions and sizes arrive as unsigned 64-bit values and are
 * checked against the signed range before they become off_t.
 */
#include "Host/os/HostFile.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace Host
{
namespace
{
bool IsRegularFile(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

int OpenRetrying(const char* path, int flags, mode_t mode)
{
    int fd;
    do
        fd = ::open(path, flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}
} // namespace

FileHandle OpenFile(const char* path, uint32_t access, int32_t disposition)
{
    if (!path || !path[0])
        return kInvalidFileHandle;
    int create;
    switch (disposition)
    {
    case eFileDisposition_CreateAlways:
        create = O_CREAT | O_TRUNC;
        break;
    case eFileDisposition_OpenAlways:
        create = O_CREAT;
        break;
    case eFileDisposition_OpenExisting:
        create = 0;
        break;
    default:
        return kInvalidFileHandle;
    }
    bool read = access & eFileAccess_Read;
    bool write = access & eFileAccess_Write;
    int flags = write ? (read ? O_RDWR : O_WRONLY) : O_RDONLY;
    // Emptying a file needs write access; a read-only opener empties it first.
    if (!write && (create & O_TRUNC))
    {
        int fd = OpenRetrying(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (fd < 0)
            return kInvalidFileHandle;
        bool regular = IsRegularFile(fd);
        ::close(fd);
        if (!regular)
            return kInvalidFileHandle;
        // The file exists and is empty by now, so the open below needs no creation flag and is a
        // plain read-only one.
        create = 0;
    }
    int fd = OpenRetrying(path, flags | create, 0666);
    if (fd < 0)
        return kInvalidFileHandle;
    // A folder opens without error for reading, so a successful open alone does not prove a
    // regular file.
    if (!IsRegularFile(fd))
    {
        ::close(fd);
        return kInvalidFileHandle;
    }
    return fd;
}

FileHandle OpenTemporaryFile()
{
    const char* dir = std::getenv("TMPDIR");
    if (!dir || !dir[0])
        dir = "/tmp";
    // Asks for a file that never has a name. Where the file system cannot do this, a named one is
    // made below and unlinked at once; the open descriptor keeps its data alive.
    int fd = OpenRetrying(dir, O_TMPFILE | O_RDWR, 0600);
    if (fd >= 0)
        return fd;
    std::string name = std::string(dir) + "/kestrune-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return kInvalidFileHandle;
    ::unlink(name.c_str());
    return fd;
}

void CloseFile(FileHandle file)
{
    if (file >= 0)
        ::close(file);
}

bool ReadFileAt(FileHandle file, void* buffer, uint32_t size, uint64_t position, uint32_t& done)
{
    done = 0;
    // No file reaches past INT64_MAX, so such a position counts as past the end: success with done
    // at 0.
    if (position > uint64_t(INT64_MAX))
        return true;
    char* out = static_cast<char*>(buffer);
    while (done < size)
    {
        uint64_t at = position + done;
        if (at > uint64_t(INT64_MAX))
            break;
        ssize_t n = ::pread(file, out + done, size - done, off_t(at));
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            break;
        done += uint32_t(n);
    }
    return true;
}

bool WriteFileAt(FileHandle file, const void* buffer, uint32_t size, uint64_t position, uint32_t& done)
{
    done = 0;
    const char* in = static_cast<const char*>(buffer);
    while (done < size)
    {
        uint64_t at = position + done;
        // Unlike a read, a write beyond the range fails; done still tells how many bytes went out
        // before.
        if (at > uint64_t(INT64_MAX))
            return false;
        ssize_t n = ::pwrite(file, in + done, size - done, off_t(at));
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        // Without progress the loop would never end, so a write of zero bytes counts as a failure.
        if (n == 0)
            return false;
        done += uint32_t(n);
    }
    return true;
}

bool GetFileSize(FileHandle file, uint64_t& size)
{
    struct stat st;
    if (fstat(file, &st) != 0)
        return false;
    size = uint64_t(st.st_size);
    return true;
}

bool SetFileSize(FileHandle file, uint64_t size)
{
    if (size > uint64_t(INT64_MAX))
        return false;
    int result;
    do
        result = ::ftruncate(file, off_t(size));
    while (result != 0 && errno == EINTR);
    return result == 0;
}
} // namespace Host
