#include "Host/os/HostSingleInstance.h"

#include "Host/os/HostFolders.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace Host
{
namespace
{
    // Lock files live in a folder with other files: only a plain name of sensible length keys one.
    bool IsPlainFileName(const std::string& name)
    {
        if (name.empty() || name == "." || name == ".." || name.size() > 200)
            return false;
        for (char c : name)
            if (c == '/' || c == '\0')
                return false;
        return true;
    }
}

HostSingleInstance::~HostSingleInstance()
{
    Release();
}

SingleInstanceResult HostSingleInstance::Acquire(const std::string& executableFileName, const std::string& runtimeFolder)
{
    if (mFd >= 0)
        return SingleInstanceResult::Acquired;
    if (!IsPlainFileName(executableFileName))
        return SingleInstanceResult::Unavailable;
    std::string folder = runtimeFolder;
    if (folder.empty() && !GetUserRuntimeFolder(folder))
        return SingleInstanceResult::Unavailable;

    std::string path = folder + "/kestrune-" + executableFileName + ".lock";
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return SingleInstanceResult::Unavailable;
    for (;;)
    {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            break;
        int error = errno;
        if (error == EINTR)
            continue;
        close(fd);
        return error == EWOULDBLOCK ? SingleInstanceResult::AlreadyRunning : SingleInstanceResult::Unavailable;
    }
    mFd = fd;
    mLockPath = path;
    return SingleInstanceResult::Acquired;
}

void HostSingleInstance::Release()
{
    if (mFd < 0)
        return;
    // The file stays: removing it would let a third process lock a fresh file while a second
    // one still holds the old, unlinked one.
    close(mFd);
    mFd = -1;
    mLockPath.clear();
}
}
